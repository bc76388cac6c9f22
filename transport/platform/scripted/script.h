// The scripted platform: records every platform call a transport makes and
// answers from a script the test sets up. For what a real console, port or
// socket cannot be made to do on demand.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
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
    SocketStartup,
    SocketLocalHostAddress,
    SocketLookupHost,
    SocketParseAddress,
    SocketOpenListener,
    SocketOpenStream,
    SocketBind,
    SocketListen,
    SocketAccept,
    SocketConnect,
    SocketSetNonBlocking,
    SocketSetNoDelay,
    SocketLocalAddress,
    SocketClose,
    SocketReceive,
    SocketSend,
    SocketLastError,
    SocketWaitReadable,
    SocketWaitWritable,
    SocketLargestBacklog,
};

// One answer of a socket receive or send: a result above 0 delivers (or
// takes) that many bytes, 0 is the peer's close, -1 fails with `error`.
struct SocketAnswer {
    int result;
    int error = 0;
    std::string bytes = {};  // what a receive delivers
};

// A caller waiting on the listening socket.
struct SocketCaller {
    uint32_t number;
    uint32_t address;
};

// The handle the scripted serial port is opened with.
SerialPort serialPort();

struct Script {
    // The console: whether there is one, and the key presses it will deliver.
    struct Console {
        bool usable = true;
        std::deque<ConsoleKey> keys;
    } console;

    // Pipes. create hands out ends counting up from nextEnd; each answer
    // queue, while empty, answers as a healthy pipe would.
    struct Pipe {
        struct PeekAnswer {
            bool ok;
            uint32_t waiting;
        };
        struct WriteAnswer {
            int32_t take;  // bytes taken, at most what was offered; negative: all
            bool broken;
        };
        struct WriteCall {
            PipeEnd end;
            std::string bytes;  // what the write took
        };
        std::deque<bool> createOk;
        PipeEnd nextEnd = 100;
        std::deque<PeekAnswer> peeks;  // empty: ok, with inbound's size
        std::string inbound;           // what reads deliver; empty: broken
        std::deque<WriteAnswer> writeAnswers;
        // What was asked of it.
        std::vector<WriteCall> writes;
        std::vector<PipeEnd> peekEnds, readEnds, prepared, closed;
    } pipe;

    // The serial port: whether it opens; what each read brings, in turn
    // (none once used up); how many bytes each write takes, in turn (all
    // once used up); the carrier. After `abortAfterReads` reads, the read
    // sets *abortFlag, as an owner's other thread would.
    struct Serial {
        bool opens = true;
        std::deque<std::string> reads;
        std::deque<uint16_t> accepts;
        bool carrier = true;
        uint16_t* abortFlag = nullptr;
        size_t abortAfterReads = 0;
        // What was asked of it.
        std::string device;                     // as serialOpen got it
        std::vector<SerialSettings> settings;  // each serialConfigure
        std::vector<bool> dtr, rts;             // each serialSetDtr, serialSetRts
        std::vector<std::string> writes;        // the bytes each write took
        std::vector<uint32_t> waits;            // the ms of each waiting read
        std::vector<bool> agains;               // and whether it followed an empty one
        std::vector<SerialPort> closed;
    } serial;

    // Sockets: whether each step succeeds, and what the network answers.
    // Receives with nothing scripted would block; sends with nothing
    // scripted take every byte.
    struct Socket {
        bool starts = true;
        bool localHostNamed = true;
        uint32_t localHostAddress = 0;
        std::map<std::string, uint32_t> hosts;
        uint32_t parsedAddress = 0;
        uint32_t next = 7;  // what the next open answers
        bool bindWorks = true;
        bool listenWorks = true;
        int largestBacklog = 5;  // the platform's SOMAXCONN
        bool connectWorks = true;
        uint32_t localAddress = 0;
        std::deque<SocketCaller> callers;
        std::deque<SocketAnswer> receives;
        std::deque<SocketAnswer> sends;
        std::deque<bool> writable;  // each wait for room, in turn; true once used up
        // What was asked of it.
        std::vector<std::string> lookups;  // names looked up, this machine's included
        std::vector<std::string> parsed;   // texts converted as addresses
        std::vector<uint16_t> boundPorts;
        std::vector<int> backlogs;
        std::vector<uint32_t> connectedTo;  // address of each connect
        std::vector<uint16_t> connectedPorts;
        std::vector<uint32_t> nonBlocking;  // sockets switched to non-blocking
        std::vector<uint32_t> noDelay;
        std::vector<uint32_t> closed;
        std::vector<uint32_t> acceptedOn;  // listener of each accept
        std::vector<uint32_t> received;    // socket of each receive
        std::vector<std::string> sent;     // bytes each send took
        std::vector<uint32_t> waits;       // each wait's milliseconds
        std::vector<uint32_t> writeWaits;  // each wait for room's milliseconds
    } socket;

    // Run after each platform call is recorded, before it answers, for what
    // happens meanwhile (another thread setting Abort, for one).
    std::function<void(Call)> onCall;

    // Every call, in order; the console's output and the pauses.
    std::vector<Call> calls;
    std::string written;  // bytes given to outputWrite
    std::string flushed;  // of those, what a flush has passed on
    std::vector<uint32_t> sleeps;

    size_t count(Call c) const;
};

// Records the call `c` in the current script and runs its onCall: how every
// scripted platform call begins. The script, to answer from.
Script& record(Call c);

// The one script all platform calls answer from; reset() starts afresh.
Script& current();
void reset();

}  // namespace comm::platform::script
