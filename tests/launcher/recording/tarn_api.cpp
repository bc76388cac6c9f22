// Recording stand-in for the host's tarn_api: the configuration and the log
// record each call; the collection records too, as the launcher binds it
// but must never call it.
//
// Knob: LOCALCON_LOAD_ANSWERS, the number Load answers (1 when unset).

#include <cstdlib>

#include "host/host.h"
#include "tests/launcher/recording/record.h"

namespace {

// Not 0, so that a launcher which never stores a line number shows up.
constexpr uint16_t kUnsetLine = 0xBEEF;

}  // namespace

TConfig::TConfig() : Line(kUnsetLine), SystemName{} { recording::line("TConfig()"); }

TConfig::~TConfig() { recording::line("~TConfig"); }

uint16_t TConfig::Load(const char* first, const char* second) {
    recording::line("Load %s %s Line=%u", recording::quoted(first).c_str(), recording::quoted(second).c_str(),
                    static_cast<unsigned>(Line));
    const char* answer = std::getenv("LOCALCON_LOAD_ANSWERS");
    return answer != nullptr ? static_cast<uint16_t>(std::strtoul(answer, nullptr, 0)) : 1;
}

void TConfig::Default() { recording::line("Default"); }

TLog::TLog() : File(nullptr) { recording::line("TLog()"); }

TLog::~TLog() { recording::line("~TLog"); }

uint16_t TLog::Open(const char* name) {
    recording::line("Open %s", recording::quoted(name).c_str());
    return 1;
}

// The format as given: the launcher passes a constant text and nothing else.
void TLog::Write(const char* format, ...) { recording::line("Write %s", recording::quoted(format).c_str()); }

void TLog::Close() { recording::line("Close"); }

TCollection::TCollection() : Items(nullptr), Count(0) { recording::line("TCollection()"); }

TCollection::~TCollection() { recording::line("~TCollection"); }
