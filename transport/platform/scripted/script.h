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
#include "transport/platform/serial.h"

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
    SerialOpen,
    SerialPrepare,
    SerialConfigure,
    SerialSetDtr,
    SerialSetRts,
    SerialCarrier,
    SerialPurgeInput,
    SerialPurgeOutput,
    SerialRead,
    SerialReadWaiting,
    SerialWrite,
    SerialClose,
};

// The handle the scripted serial port is opened with.
SerialPort serialPort();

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
    // Serial port: whether it opens; what each read brings, in turn (none
    // once used up); how many bytes each write takes, in turn (all once used
    // up); the carrier. After `abortAfterReads` reads, the read sets
    // *abortFlag, as an owner's other thread would.
    bool serialOpens = true;
    std::deque<std::string> serialReads;
    std::deque<uint16_t> serialAccepts;
    bool serialCarrier = true;
    uint16_t* abortFlag = nullptr;
    size_t abortAfterReads = 0;

    // Everything recorded, in order.
    std::vector<Call> calls;
    std::string written;  // bytes given to outputWrite
    std::string flushed;  // of those, what a flush has passed on
    std::vector<uint32_t> sleeps;
    std::string serialDevice;                     // as serialOpen got it
    std::vector<SerialSettings> serialSettings;  // each serialConfigure
    std::vector<bool> dtr, rts;                   // each serialSetDtr, serialSetRts
    std::vector<std::string> serialWrites;        // the bytes each write took
    std::vector<uint32_t> serialWaits;            // the ms of each waiting read
    std::vector<SerialPort> serialClosed;

    size_t count(Call c) const;
};

// The one script all platform calls answer from; reset() starts afresh.
Script& current();
void reset();

}  // namespace comm::platform::script
