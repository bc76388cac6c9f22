// localcon's command line: /LINE and its number, and up to two positional
// arguments for the configuration. Apart from the program so that a fuzzer
// can call the very parser the program uses.
#pragma once

#include <cstdint>

namespace localcon {

// Line number when no /LINE is given, or /LINE is the last argument and so
// has no value: 0, as if the value were an empty text.
inline constexpr int32_t kNoLine = 0;

struct Arguments {
    int32_t line = kNoLine;
    const char* first = nullptr;   // points into argv, or null
    const char* second = nullptr;  // points into argv, or null
};

// Reads argv[1] to argv[argc - 1] and nothing beyond them; argv[argc] need
// not exist.
Arguments parseArguments(int argc, const char* const* argv);

}  // namespace localcon
