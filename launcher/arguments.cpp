#include "launcher/arguments.h"

namespace localcon {

namespace {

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

}  // namespace

Arguments parseArguments(int argc, const char* const* argv) {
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

}  // namespace localcon
