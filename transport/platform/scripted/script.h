// The scripted platform: records every platform call a transport makes and
// answers from a script the test sets up. For what a real console, port or
// socket cannot be made to do on demand.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "transport/platform/console.h"

namespace comm::platform::script {

enum class Call {
    ConsoleAttach,
    ConsoleUsable,
    ConsoleKeyWaiting,
    ConsoleReadKey,
    ConsoleDiscardInput,
    OutputWrite,
    OutputFlush,
    Sleep,
};

struct Script {
    // Console: whether there is one, and the key presses it will deliver.
    bool consoleUsable = true;
    std::deque<ConsoleKey> keys;

    // Everything recorded, in order.
    std::vector<Call> calls;
    std::string written;  // bytes given to outputWrite
    std::string flushed;  // of those, what a flush has passed on
    std::vector<uint32_t> sleeps;

    size_t count(Call c) const;
};

// The one script all platform calls answer from; reset() starts afresh.
Script& current();
void reset();

}  // namespace comm::platform::script
