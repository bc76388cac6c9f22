// The staging and flush loops of the serial, TCP and pipe lines over the
// scripted platform. The first input byte picks the line; the rest is a run
// of the owner's and the engine's operations, interleaved with what the
// platform answers: short writes, writes that take nothing, would-block and
// no-buffer-space, a broken pipe, a lost connection or carrier, and Abort
// set while a loop runs.
//
// Each operation is checked on its own: the bytes its writes took followed
// by the bytes left staged must be the bytes staged before it followed by
// the bytes it gave, less some of those it gave, in order, and never one
// twice. Bytes may go missing only when the operation met Abort or a lost
// carrier or connection. Nothing is ever stored beyond TxBuffer's 128
// bytes. Direct sends must put a prefix of their bytes on the line, all of
// them when nothing stopped them (a TCP line's SendByte may lose its byte:
// it makes one attempt).

#include <fuzzer/FuzzedDataProvider.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "transport/pipe.h"
#include "transport/platform/scripted/script.h"
#include "transport/platform/socket.h"
#include "transport/serial.h"
#include "transport/tcpip.h"

namespace {

namespace script = comm::platform::script;

// How the next write is answered.
enum class Answer : uint8_t { Take, WouldBlock, NoBufferSpace, Broken, Kinds };

// What the target needs to know of each kind of line.
struct LineKind {
    TCom* (*make)();
    size_t (*writeCount)();                  // writes made so far
    const std::string& (*written)(size_t i);  // the bytes write i took
    void (*answerNext)(uint16_t take, Answer how);
    void (*loseCarrier)(bool lost);  // the modem's carrier, where there is one
    bool (*lost)(TCom& line);        // the line's own record of a lost line
    comm::platform::script::Call write;
    bool sendByteMayLose;
};

template <class Line>
TCom* makeOpen() {
    Line* line = new Line;
    line->Initialize();
    return line;
}

// An adopted, connected socket.
TCom* makeTcpip() {
    TTcpip* line = new TTcpip;
    line->Initialize(0, 5);
    return line;
}

const LineKind kLineKinds[] = {
    {makeOpen<TSerial>, [] { return script::current().serial.writes.size(); },
     [](size_t i) -> const std::string& { return script::current().serial.writes[i]; },
     [](uint16_t take, Answer) { script::current().serial.accepts.push_back(take); },
     [](bool lost) { script::current().serial.carrier = !lost; },
     [](TCom&) { return !script::current().serial.carrier; }, script::Call::SerialWrite, false},
    {makeTcpip, [] { return script::current().socket.sent.size(); },
     [](size_t i) -> const std::string& { return script::current().socket.sent[i]; },
     [](uint16_t take, Answer how) {
         constexpr int kConnectionReset = 10054;
         const int error = how == Answer::WouldBlock      ? comm::platform::kSocketWouldBlock
                           : how == Answer::NoBufferSpace ? comm::platform::kSocketNoBufferSpace
                                                          : kConnectionReset;
         script::current().socket.sends.push_back(how == Answer::Take ? script::SocketAnswer{take}
                                                                      : script::SocketAnswer{-1, error});
     },
     [](bool) {}, [](TCom& line) { return static_cast<TTcpip&>(line).Dropped != 0; }, script::Call::SocketSend,
     true},
    {makeOpen<TPipe>, [] { return script::current().pipe.writes.size(); },
     [](size_t i) -> const std::string& { return script::current().pipe.writes[i].bytes; },
     [](uint16_t take, Answer how) {
         script::current().pipe.writeAnswers.push_back(
             {how == Answer::Take || how == Answer::Broken ? take : 0, how == Answer::Broken});
     },
     [](bool) {}, [](TCom&) { return false; }, script::Call::PipeWrite, false},
};

void fail() { std::abort(); }

uint16_t abortOf(TCom& line) { return std::atomic_ref<uint16_t>(line.Abort).load(); }

std::string staged(TCom& line) {
    if (line.TxBytes > sizeof line.TxBuffer) fail();
    return std::string(reinterpret_cast<const char*>(line.TxBuffer), line.TxBytes);
}

// `part` can be had from `whole` by leaving bytes out. The bytes of `whole`
// are distinct, so this also finds any byte taken twice.
bool isSubsequence(const std::string& part, const std::string& whole) {
    size_t at = 0;
    for (char c : part) {
        at = whole.find(c, at);
        if (at == std::string::npos) return false;
        ++at;
    }
    return true;
}

// Between the end of TxBuffer and RxNext lies only padding: marked, so that
// a store past the buffer shows.
struct Guard {
    uint8_t* from;
    size_t size;
    uint8_t* rxNext;
    explicit Guard(TCom& line)
        : from(line.TxBuffer + sizeof line.TxBuffer),
          size(static_cast<size_t>(reinterpret_cast<uint8_t*>(&line.RxNext) - from)),
          rxNext(line.RxBuffer + 1234) {
        std::memset(from, 0xA5, size);
        line.RxNext = rxNext;
    }
    void check(TCom& line) const {
        for (size_t i = 0; i < size; ++i)
            if (from[i] != 0xA5) fail();
        if (line.RxNext != rxNext) fail();
    }
};

enum Op : uint8_t {
    kBufferByte,
    kBufferBytes,
    kUnbuffer,
    kSendByte,
    kSendBytes,
    kOwnerAbort,
    kAnswers,
    kCarrier,
    kClearOutbound,
    kLater,
    kOps,
};

// What happens after a later write, as another thread or the far end does it.
enum Event : uint8_t { kSetAbort, kLoseCarrier, kCarrierBack, kEvents };

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const LineKind& kind = kLineKinds[in.ConsumeIntegralInRange<size_t>(0, std::size(kLineKinds) - 1)];
    script::reset();
    std::unique_ptr<TCom> line(kind.make());
    const Guard guard(*line);

    // Bytes given count up, so that the bytes of one operation (at most
    // 255) are distinct.
    uint8_t next = 0;
    auto give = [&](size_t n) {
        std::string bytes;
        for (size_t i = 0; i < n; ++i) bytes.push_back(static_cast<char>(next++));
        return bytes;
    };

    // Trouble during the operation: Abort non-zero or the carrier gone at
    // any moment of it.
    bool trouble = false;
    int eventCountdown = 0;
    Event event = kSetAbort;
    auto troubled = [&] { return abortOf(*line) != 0 || kind.lost(*line); };
    script::current().onCall = [&](script::Call call) {
        if (call == kind.write && eventCountdown > 0 && --eventCountdown == 0) {
            if (event == kSetAbort) std::atomic_ref<uint16_t>(line->Abort).store(1);
            if (event == kLoseCarrier) kind.loseCarrier(true);
            if (event == kCarrierBack) kind.loseCarrier(false);
        }
        if (troubled()) trouble = true;
    };

    while (in.remaining_bytes() > 0) {
        const Op op = static_cast<Op>(in.ConsumeIntegralInRange<int>(0, kOps - 1));
        const std::string before = staged(*line);
        const size_t writesBefore = kind.writeCount();
        trouble = troubled();
        std::string given;
        bool staging = true;

        switch (op) {
        case kBufferByte:
            given = give(1);
            line->BufferByte(static_cast<uint8_t>(given[0]));
            break;
        case kBufferBytes:
            given = give(in.ConsumeIntegralInRange<size_t>(0, 255));
            line->BufferBytes(reinterpret_cast<uint8_t*>(given.data()), static_cast<uint16_t>(given.size()));
            break;
        case kUnbuffer:
            line->UnbufferBytes();
            break;
        case kSendByte:
            staging = false;
            given = give(1);
            line->SendByte(static_cast<uint8_t>(given[0]));
            break;
        case kSendBytes:
            staging = false;
            given = give(in.ConsumeIntegralInRange<size_t>(0, 255));
            line->SendBytes(reinterpret_cast<uint8_t*>(given.data()), static_cast<uint16_t>(given.size()));
            break;
        case kOwnerAbort:
            line->Abort = in.ConsumeBool() ? in.ConsumeIntegral<uint16_t>() : 0;
            continue;
        case kAnswers:
            for (int n = in.ConsumeIntegralInRange<int>(1, 8); n > 0; --n) {
                const uint16_t take = in.ConsumeIntegralInRange<uint16_t>(0, 130);
                // Mostly bytes taken; now and then one of the others.
                const int how = in.ConsumeIntegralInRange<int>(0, 9);
                kind.answerNext(take, how < static_cast<int>(Answer::Kinds) ? static_cast<Answer>(how) : Answer::Take);
            }
            continue;
        case kCarrier:
            kind.loseCarrier(in.ConsumeBool());
            continue;
        case kClearOutbound:
            line->ClearOutbound();
            if (line->TxBytes != 0) fail();
            if (kind.writeCount() != writesBefore) fail();
            continue;
        case kLater:
            eventCountdown = in.ConsumeIntegralInRange<int>(1, 4);
            event = static_cast<Event>(in.ConsumeIntegralInRange<int>(0, kEvents - 1));
            continue;
        case kOps:
            break;
        }
        if (troubled()) trouble = true;
        guard.check(*line);

        std::string wrote;
        for (size_t i = writesBefore; i < kind.writeCount(); ++i) {
            if (staging && kind.written(i).size() > sizeof line->TxBuffer) fail();
            wrote += kind.written(i);
        }
        const std::string after = staged(*line);
        if (staging) {
            // Staged bytes before come out first and whole; of the bytes
            // given, some may be missing, only in trouble.
            const std::string out = wrote + after;
            if (out.compare(0, before.size(), before) != 0) fail();
            const std::string taken = out.substr(before.size());
            if (!isSubsequence(taken, given)) fail();
            if (!trouble && taken != given) fail();
            if (op == kUnbuffer && !trouble && !after.empty()) fail();
        } else {
            // Direct bytes pass the staged ones by and leave them alone.
            if (after != before) fail();
            if (given.compare(0, wrote.size(), wrote) != 0 || wrote.size() > given.size()) fail();
            const bool mayLose = trouble || (op == kSendByte && kind.sendByteMayLose);
            if (!mayLose && wrote != given) fail();
        }
    }
    script::current().onCall = nullptr;
    line.reset();
    return 0;
}
