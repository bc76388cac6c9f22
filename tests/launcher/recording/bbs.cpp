// Recording stand-in for the host engine. Run records what the launcher
// handed over and returns at once; it never touches the keyboard.
//
// Knobs:
//   LOCALCON_RUN: comma-separated things Run does to its members before it
//     returns, so the tests see whether teardown reads them afresh:
//     replace-com (deletes the transport, puts a RecordedCom in its place),
//     clear-cfg, clear-log (set the member to null, keeping the object).
//   LOCALCON_FAIL_NEW=N: the Nth nothrow operator new called from the
//     program itself answers null (fail_new_elf.cpp), or where that cannot
//     be done, the record says why (fail_new_pe.cpp).

#include "host/host.h"
#include "tests/support/idle_line.h"
#include "tests/launcher/recording/record.h"
#include "transport/stdio.h"

namespace {

// What the constructor leaves in the members the launcher must write, so a
// launcher that skips one is seen (and crashes deleting it).
char unwrittenMark;
template <typename T>
T* unwritten() {
    return reinterpret_cast<T*>(&unwrittenMark);
}

template <typename T>
const char* describe(T* p) {
    if (p == nullptr) return "null";
    if (p == unwritten<T>()) return "unwritten";
    return "set";
}

const char* describeCom(TCom* com) {
    if (com == nullptr) return "null";
    if (com == unwritten<TCom>()) return "unwritten";
    return dynamic_cast<TStdio*>(com) != nullptr ? "TStdio" : "other";
}

// The transport an engine might put in place of the one it was given.
class RecordedCom final : public IdleLine {
public:
    ~RecordedCom() override { recording::line("~RecordedCom"); }
    uint16_t Carrier() override { return 0; }
};

// Objects Run took out of the members: still reachable, so a leak checker
// does not count them against the launcher, and never destroyed, so their
// destructors cannot be mistaken for the launcher's.
TConfig* keptCfg = nullptr;
TLog* keptLog = nullptr;

}  // namespace

TBbs::TBbs() : Speed(0), Com(unwritten<TCom>()), Log(unwritten<TLog>()), Cfg(unwritten<TConfig>()) {
    recording::line("TBbs()");
}

TBbs::~TBbs() { recording::line("~TBbs"); }

void TBbs::Run() {
    recording::line("Run Speed=%u Com=%s Cfg=%s Log=%s", static_cast<unsigned>(Speed), describeCom(Com),
                    describe(Cfg), describe(Log));
    if (recording::knob("LOCALCON_RUN", "replace-com")) {
        // Made before the old one goes, so it cannot take the old one's
        // memory and pass for it.
        TCom* replacement = new RecordedCom;
        if (Com != nullptr && Com != unwritten<TCom>()) delete Com;
        Com = replacement;
        recording::line("Run replaces Com");
    }
    if (recording::knob("LOCALCON_RUN", "clear-cfg")) {
        keptCfg = Cfg;
        Cfg = nullptr;
        recording::line("Run clears Cfg");
    }
    if (recording::knob("LOCALCON_RUN", "clear-log")) {
        keptLog = Log;
        Log = nullptr;
        recording::line("Run clears Log");
    }
}
