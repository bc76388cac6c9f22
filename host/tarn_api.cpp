// Stand-in for the host's tarn_api: a plain-text configuration file and an
// appending, time-stamped log.

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "host/host.h"

namespace {

constexpr char kDefaultName[] = "Tarn BBS";

void setName(TConfig& cfg, const char* name, size_t length) {
    if (length >= sizeof cfg.SystemName) length = sizeof cfg.SystemName - 1;
    std::memcpy(cfg.SystemName, name, length);
    cfg.SystemName[length] = '\0';
}

// Trims spaces and tabs at both ends of [begin, end).
void trim(const char*& begin, const char*& end) {
    while (begin < end && std::isspace(static_cast<unsigned char>(*begin))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(end[-1]))) --end;
}

}  // namespace

TConfig::TConfig() : Line(0), SystemName{} {}

TConfig::~TConfig() {}

void TConfig::Default() { setName(*this, kDefaultName, sizeof kDefaultName - 1); }

// The first text names the configuration file: lines of "key = value",
// blank lines and lines starting with # or ; ignored, unknown keys ignored.
// Keys: SystemName. The second text is not used here.
uint16_t TConfig::Load(const char* first, const char*) {
    if (first == nullptr) return 0;
    std::FILE* f = std::fopen(first, "r");
    if (f == nullptr) return 0;
    Default();
    char line[256];
    while (std::fgets(line, sizeof line, f) != nullptr) {
        const char* begin = line;
        const char* end = line + std::strlen(line);
        trim(begin, end);
        if (begin == end || *begin == '#' || *begin == ';') continue;
        const char* eq = static_cast<const char*>(std::memchr(begin, '=', static_cast<size_t>(end - begin)));
        if (eq == nullptr) continue;
        const char* keyEnd = eq;
        const char* value = eq + 1;
        trim(begin, keyEnd);
        trim(value, end);
        const size_t keyLength = static_cast<size_t>(keyEnd - begin);
        if (keyLength == 10 && std::strncmp(begin, "SystemName", 10) == 0)
            setName(*this, value, static_cast<size_t>(end - value));
    }
    std::fclose(f);
    return 1;
}

TLog::TLog() : File(nullptr) {}

TLog::~TLog() { Close(); }

uint16_t TLog::Open(const char* name) {
    Close();
    File = std::fopen(name, "a");
    return File != nullptr ? 1 : 0;
}

void TLog::Write(const char* format, ...) {
    auto* f = static_cast<std::FILE*>(File);
    if (f == nullptr) return;
    const std::time_t now = std::time(nullptr);
    char stamp[32];
    std::tm parts{};
    const std::tm* local = std::localtime(&now);
    if (local != nullptr) parts = *local;
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S ", &parts);
    std::fputs(stamp, f);
    va_list args;
    va_start(args, format);
    std::vfprintf(f, format, args);
    va_end(args);
    std::fputc('\n', f);
    std::fflush(f);
}

void TLog::Close() {
    if (File != nullptr) std::fclose(static_cast<std::FILE*>(File));
    File = nullptr;
}

TCollection::TCollection() : Items(nullptr), Count(0) {}

TCollection::~TCollection() {}
