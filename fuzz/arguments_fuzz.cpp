// localcon's command-line parser against a second, plain reading of the
// grammar. The input is the argument vector, its arguments separated by NUL
// bytes; an empty input is an empty vector. Each argument and the vector
// itself are allocated to their exact size, with no null pointer after the
// last argument, so that any read past them is caught.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "launcher/arguments.h"

namespace {

// The switch: exactly five characters, each the same letter as in "/LINE"
// or, for the letters, its lower-case form.
bool isSwitch(const std::string& arg) {
    const std::string upper = "/LINE";
    if (arg.size() != upper.size()) return false;
    for (size_t i = 0; i < upper.size(); ++i) {
        const bool letter = upper[i] >= 'A' && upper[i] <= 'Z';
        if (arg[i] != upper[i] && !(letter && arg[i] == upper[i] + ('a' - 'A'))) return false;
    }
    return true;
}

// The number: white space, a sign, digits; the value modulo 2^32 in
// wide arithmetic, then as signed 32 bits.
int32_t number(const std::string& text) {
    size_t i = text.find_first_not_of(" \t\n\v\f\r");
    if (i == std::string::npos) return 0;
    bool minus = false;
    if (text[i] == '+' || text[i] == '-') minus = text[i++] == '-';
    const uint64_t modulus = uint64_t{1} << 32;
    uint64_t value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9')
        value = (value * 10 + static_cast<uint64_t>(text[i++] - '0')) % modulus;
    if (minus) value = (modulus - value) % modulus;
    return static_cast<int32_t>(static_cast<uint32_t>(value));
}

struct Expected {
    int32_t line = localcon::kNoLine;  // also for a /LINE with no value after it
    int first = -1;                    // index into the vector, -1 for none
    int second = -1;
};

Expected expected(const std::vector<std::string>& args) {
    Expected e;
    std::vector<int> positional;
    size_t i = 1;
    while (i < args.size()) {
        if (!isSwitch(args[i])) {
            positional.push_back(static_cast<int>(i));
            i += 1;
        } else if (i + 1 == args.size()) {
            e.line = localcon::kNoLine;
            i += 1;
        } else {
            e.line = number(args[i + 1]);
            i += 2;
        }
    }
    if (positional.size() > 0) e.first = positional[0];
    if (positional.size() > 1) e.second = positional[1];
    return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> args;
    if (size > 0) {
        args.emplace_back();
        for (size_t i = 0; i < size; ++i) {
            if (data[i] == 0)
                args.emplace_back();
            else
                args.back().push_back(static_cast<char>(data[i]));
        }
    }

    const int argc = static_cast<int>(args.size());
    std::vector<std::unique_ptr<char[]>> storage;
    std::unique_ptr<const char*[]> argv(new const char*[argc]);
    for (int i = 0; i < argc; ++i) {
        storage.emplace_back(new char[args[i].size() + 1]);
        args[i].copy(storage.back().get(), args[i].size());
        storage.back()[args[i].size()] = '\0';
        argv[i] = storage.back().get();
    }

    const localcon::Arguments got = localcon::parseArguments(argc, argv.get());
    const Expected want = expected(args);
    if (got.line != want.line) std::abort();
    if (got.first != (want.first < 0 ? nullptr : argv[want.first])) std::abort();
    if (got.second != (want.second < 0 ? nullptr : argv[want.second])) std::abort();
    return 0;
}
