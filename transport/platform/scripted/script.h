// The scripted platform: records every platform call a transport makes and
// answers from a script the test sets up. For what a real console, port or
// socket cannot be made to do on demand.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "transport/platform/console.h"
#include "transport/platform/pipe.h"

namespace comm::platform::script {

enum class Call {
    ConsoleAttach,
    ConsoleUsable,
    ConsoleKeyWaiting,
    ConsoleReadKey,
    ConsoleDiscardInput,
    OutputWrite,
    OutputFlush,
    PipeCreate,
    PipePeek,
    PipeRead,
    PipeWrite,
    PipePrepareWriteEnd,
    PipeClose,
    Sleep,
};

struct Script {
    // Console: whether there is one, and the key presses it will deliver.
    bool consoleUsable = true;
    std::deque<ConsoleKey> keys;

    // Pipes. pipeCreate hands out ends counting up from nextPipeEnd; each
    // answer queue, while empty, answers as a healthy pipe would.
    struct PipePeekAnswer {
        bool ok;
        uint32_t waiting;
    };
    struct PipeWriteAnswer {
        int32_t take;  // bytes taken, at most what was offered; negative: all
        bool broken;
    };
    struct PipeWriteCall {
        PipeEnd end;
        std::string bytes;  // what the write took
    };
    std::deque<bool> pipeCreateOk;
    PipeEnd nextPipeEnd = 100;
    std::deque<PipePeekAnswer> pipePeeks;  // empty: ok, with inbound's size
    std::string inbound;                   // what reads deliver; empty: broken
    std::deque<PipeWriteAnswer> pipeWriteAnswers;
    std::vector<PipeWriteCall> pipeWrites;
    std::vector<PipeEnd> pipePeekEnds, pipeReadEnds, pipePrepared, pipeClosed;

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
