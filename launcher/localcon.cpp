// localcon: the local logon. Runs the host engine once for the person at
// this console, over a console transport, and tears everything down.

#include <cstdint>
#include <new>

#include "launcher/host.h"
#include "transport/stdio.h"

namespace {

// Line number when no /LINE is given, or /LINE is the last argument and so
// has no value: 0, as if the value were an empty text.
constexpr int32_t kNoLine = 0;

struct Arguments {
    int32_t line = kNoLine;
    const char* first = nullptr;
    const char* second = nullptr;
};

// Only A to Z fold; the switch must be the whole argument.
bool isLineSwitch(const char* arg) {
    static constexpr char kSwitch[] = "/LINE";
    for (int i = 0; kSwitch[i] != '\0'; ++i) {
        char c = arg[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c != kSwitch[i]) return false;
    }
    return arg[sizeof kSwitch - 1] == '\0';
}

// Decimal, modulo 2^32, no range check; anything after the digits ignored.
int32_t parseNumber(const char* text) {
    const char* p = text;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r') ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    uint32_t value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) value = value * 10u + static_cast<uint32_t>(*p - '0');
    if (negative) value = 0u - value;
    return static_cast<int32_t>(value);
}

Arguments parseArguments(int argc, char** argv) {
    Arguments args;
    int positional = 0;
    for (int i = 1; i < argc; ++i) {
        if (isLineSwitch(argv[i])) {
            // The next argument is the number, whatever it says.
            args.line = i + 1 < argc ? parseNumber(argv[++i]) : kNoLine;
        } else if (positional == 0) {
            args.first = argv[i];
            ++positional;
        } else if (positional == 1) {
            args.second = argv[i];
            ++positional;
        }
    }
    return args;
}

}  // namespace

// The loader binds these for the host, though nothing here calls them: the
// message base, the collection, and TCom's own constructor.
struct LoadTimeBindings : TCom {
    LoadTimeBindings();
};

[[gnu::used]] LoadTimeBindings::LoadTimeBindings() : TCom() {
    TMessageBase base;
    TCollection list;
}

int main(int argc, char** argv) {
    const Arguments args = parseArguments(argc, argv);

    TBbs* bbs = new (std::nothrow) TBbs;
    if (bbs == nullptr) return 0;

    bbs->Cfg = new (std::nothrow) TConfig;
    if (bbs->Cfg != nullptr) {
        bbs->Cfg->Line = static_cast<uint16_t>(args.line);
        if (bbs->Cfg->Load(args.first, args.second) == 0) bbs->Cfg->Default();
    }

    bbs->Log = new (std::nothrow) TLog;
    if (bbs->Log != nullptr) {
        bbs->Log->Open("local.log");
        bbs->Log->Write("+Connect Local");
    }

    TStdio* com = new (std::nothrow) TStdio;
    if (com != nullptr) com->Initialize();
    bbs->Com = com;

    bbs->Speed = 57600;
    bbs->Run();

    // The engine may have replaced or cleared its members: read them afresh.
    if (bbs->Com != nullptr) delete bbs->Com;
    if (bbs->Cfg != nullptr) delete bbs->Cfg;
    if (bbs->Log != nullptr) {
        bbs->Log->Close();
        delete bbs->Log;
    }
    delete bbs;
    return 0;
}
