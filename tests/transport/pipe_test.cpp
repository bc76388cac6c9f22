// The pipe transport's logic over the scripted platform: the exact pipe
// calls, failed creations and peeks, short and broken writes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/bytes.h"
#include "transport/pipe.h"
#include "transport/platform/scripted/script.h"

namespace {

namespace script = comm::platform::script;
using comm::platform::PipeEnd;
using script::Call;
using Answer = script::Script::Pipe::WriteAnswer;

// pipeCreate's ends, in the order Initialize asks for them.
constexpr PipeEnd kRx = 100, kPeerTx = 101, kPeerRx = 102, kTx = 103;


// Drives TPipe against a script that records the platform calls and hands out prepared answers.
// The fixture's own pipe is built before SetUp resets the script, so anything recorded until then
// is dropped. Table tests that reset the script again for each case build a local TPipe inside the
// loop; its ends are then numbered from 100 again, and no answer or record carries over from the
// case before.
class ScriptedPipe : public ::testing::Test {
protected:
    void SetUp() override { script::reset(); }

    static script::Script& s() { return script::current(); }

    // One string per platform write, holding the bytes that write took rather than those it was
    // offered. A write that took nothing therefore shows as an empty string.
    static std::vector<std::string> written() {
        std::vector<std::string> out;
        for (const auto& w : s().pipe.writes) out.push_back(w.bytes);
        return out;
    }

    std::string staged() const { return support::staged(pipe); }

    // The write tables' writes of their "abcdef", and their start: a fresh
    // pipe of their own, initialised, whose writes get `answers` in turn.
    using Write = void (*)(TPipe&, std::string&);
    static void sendBytes(TPipe& p, std::string& d) { p.SendBytes(support::bytes(d), 6); }
    static void bufferAndFlush(TPipe& p, std::string& d) {
        p.BufferBytes(support::bytes(d), 6);
        p.UnbufferBytes();
    }
    // Answers are used up in order, and once they run out a write takes all it is offered. For
    // "abcdef" the answers 2, 0, 3 give "ab", "", "cde" and then "f".
    static void writeWith(TPipe& p, Write write, const std::vector<Answer>& answers, std::string& data) {
        p.Initialize();
        s().pipe.writeAnswers.assign(answers.begin(), answers.end());
        write(p, data);
    }

    // Initialized, with the calls of set-up forgotten.
    void open() {
        // A failed ASSERT returns from this helper only; the calling test is marked failed but
        // goes on.
        ASSERT_EQ(pipe.Initialize(), 1);
        s().calls.clear();
        s().pipe.prepared.clear();
    }

    TPipe pipe;
};

TEST_F(ScriptedPipe, FreshTransportIsValidAndTouchesNothing) {
    EXPECT_EQ(pipe.Abort, 0);
    EXPECT_EQ(pipe.RxBytes, 0);
    EXPECT_EQ(pipe.TxBytes, 0);
    for (int32_t end : {pipe.PeerRxPipe, pipe.PeerTxPipe, pipe.RxPipe, pipe.TxPipe}) EXPECT_EQ(end, -1);

    uint8_t dest[8];
    EXPECT_EQ(pipe.ReadByte(), 0);
    EXPECT_EQ(pipe.ReadBytes(dest, sizeof dest), 0);
    // Both starting values are needed: with 0 alone, a BytesReady that cleared Abort would go
    // unnoticed, and with 1 alone, one that set it would.
    for (uint16_t before : {uint16_t{0}, uint16_t{1}}) {
        pipe.Abort = before;
        EXPECT_EQ(pipe.BytesReady(), 0);
        EXPECT_EQ(pipe.Abort, before) << "BytesReady changed Abort on a pipe that is not open";
    }
    // The loop leaves Abort at 1, which would stop the sends and the flush by itself. With 0 it
    // must be the missing write end that keeps them from the platform.
    pipe.Abort = 0;

    std::string data = "abc";
    pipe.SendByte('x');
    pipe.SendBytes(support::bytes(data), 3);
    pipe.BufferBytes(support::bytes(data), 3);
    pipe.UnbufferBytes();
    // The flush had no end to write to, so the three bytes stay staged instead of being lost.
    EXPECT_EQ(staged(), "abc");
    EXPECT_TRUE(s().calls.empty()) << s().calls.size() << " platform calls on a pipe that is not open";
}

TEST_F(ScriptedPipe, FreshTransportClosesNothing) {
    { TPipe fresh; }
    // Ends still at -1 must not be handed to the platform's close.
    EXPECT_TRUE(s().pipe.closed.empty());
}

TEST_F(ScriptedPipe, InitializeCreatesInboundThenOutbound) {
    EXPECT_EQ(pipe.Initialize(), 1);
    EXPECT_EQ(s().count(Call::PipeCreate), 2u);
    // Each creation yields a read end and then a write end. The first pair carries data towards
    // this side (100 read here, 101 for the peer to write), the second away from it (102 for the
    // peer to read, 103 written here).
    EXPECT_EQ(pipe.RxPipe, kRx);
    EXPECT_EQ(pipe.PeerTxPipe, kPeerTx);
    EXPECT_EQ(pipe.PeerRxPipe, kPeerRx);
    EXPECT_EQ(pipe.TxPipe, kTx);
    EXPECT_EQ(s().pipe.prepared, std::vector<PipeEnd>{kTx}) << "only this side's own write end is readied";
}

TEST_F(ScriptedPipe, FailedInitializeTable) {
    struct Case {
        const char* name;
        std::vector<bool> creates;
        size_t attempts;
        std::vector<PipeEnd> open;  // Rx, PeerTx, PeerRx, Tx
        std::vector<PipeEnd> closed;
    };
    const Case cases[] = {
        {"inbound fails", {false}, 1, {-1, -1, -1, -1}, {}},
        {"outbound fails", {true, false}, 2, {kRx, kPeerTx, -1, -1}, {kRx, kPeerTx}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        script::reset();
        // One answer per pipeCreate call, so {true, false} lets the inbound pair succeed and the
        // outbound one fail.
        s().pipe.createOk.assign(c.creates.begin(), c.creates.end());
        {
            TPipe p;
            EXPECT_EQ(p.Initialize(), 0);
            EXPECT_EQ(s().count(Call::PipeCreate), c.attempts);
            // Read inside the object's scope: a failed Initialize keeps the ends it did get in the
            // fields, and closing them is left to the destructor.
            EXPECT_EQ((std::vector<PipeEnd>{p.RxPipe, p.PeerTxPipe, p.PeerRxPipe, p.TxPipe}), c.open);
            EXPECT_TRUE(s().pipe.writes.empty());

            // Whatever was created still reads.
            s().pipe.inbound = "k";
            EXPECT_EQ(p.ReadByte(), c.open[0] == -1 ? 0 : 'k');
            std::string data = "abc";
            p.SendBytes(support::bytes(data), 3);
            // TxPipe is -1 in both cases, so the direct send must give up without a platform write
            // even though the inbound pipe may work.
            EXPECT_TRUE(s().pipe.writes.empty());
        }
        // Checked after the block because the destructor does the closing; ends that stayed -1 are
        // absent from the list.
        EXPECT_EQ(s().pipe.closed, c.closed);
    }
}

// A second Initialize first closes every end the object holds, whatever
// set it up before; the ends it then holds are the only ones its
// destruction closes.
TEST_F(ScriptedPipe, SecondInitializeClosesWhatItHolds) {
    struct Case {
        const char* name;
        bool connectFirst;
        std::vector<bool> creates;         // both Initialize calls' pipeCreate answers
        // In closing order, which differs from the order of creation: a complete set 100 to 103 is
        // closed as 100, 103, 102, 101, that is Rx, Tx, PeerRx, PeerTx.
        std::vector<PipeEnd> closedBySecond;
        uint16_t secondResult;
        std::vector<PipeEnd> open;         // Rx, PeerTx, PeerRx, Tx after the second
    };
    const Case cases[] = {
        {"after a half failure", false, {true, false, true, true}, {100, 101}, 1, {102, 103, 104, 105}},
        {"after a half failure, failing half-way again", false, {true, false, true, false}, {100, 101}, 0,
         {102, 103, -1, -1}},
        {"after a success", false, {true, true, true, true}, {100, 103, 102, 101}, 1, {104, 105, 106, 107}},
        {"after ConnectServer", true, {true, true}, {7, 8}, 1, {100, 101, 102, 103}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        script::reset();
        s().pipe.createOk.assign(c.creates.begin(), c.creates.end());
        std::vector<PipeEnd> closedBySecond;
        {
            TPipe p;
            // ConnectServer creates no pipe and so uses up no creation answer, which is why its
            // case lists two answers where the others list four.
            if (c.connectFirst)
                p.ConnectServer(reinterpret_cast<void*>(intptr_t{7}), reinterpret_cast<void*>(intptr_t{8}));
            else
                p.Initialize();
            EXPECT_TRUE(s().pipe.closed.empty());
            EXPECT_EQ(p.Initialize(), c.secondResult);
            EXPECT_EQ(s().pipe.closed, c.closedBySecond);
            EXPECT_EQ((std::vector<PipeEnd>{p.RxPipe, p.PeerTxPipe, p.PeerRxPipe, p.TxPipe}), c.open);
            // The first pipe of a half failure still reads.
            s().pipe.inbound = "k";
            EXPECT_EQ(p.ReadByte(), 'k');
            // Forgets the closes made by the second Initialize, so that the list read after the
            // block holds the destructor's alone.
            s().pipe.closed.clear();
        }
        std::vector<PipeEnd> stillOpen;
        // The table keeps ends as Rx, PeerTx, PeerRx, Tx, while they are closed as Rx, Tx, PeerRx,
        // PeerTx, hence the indexes 0, 3, 2, 1. For {104, 105, 106, 107} the expected closes are
        // 104, 107, 106, 105.
        for (PipeEnd e : {c.open[0], c.open[3], c.open[2], c.open[1]})
            if (e != -1) stillOpen.push_back(e);
        EXPECT_EQ(s().pipe.closed, stillOpen) << "destruction closes the ends of the second set-up only";
    }
}

TEST_F(ScriptedPipe, BytesReadyRefreshesAbort) {
    struct Case {
        const char* name;
        script::Script::Pipe::PeekAnswer peek;
        uint16_t abortBefore;
        uint16_t ready, abortAfter;
    };
    const Case cases[] = {
        {"healthy and empty", {true, 0}, 0, 0, 0},
        {"healthy and empty, Abort was set", {true, 0}, 1, 0, 0},
        {"the engine's own Abort value is replaced", {true, 0}, 7, 0, 0},
        {"bytes waiting", {true, 5}, 1, 1, 0},
        {"peek fails: broken", {false, 0}, 0, 0, 1},
    };
    open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One peek answer per case, used up by the single BytesReady below. The same open pipe
        // serves the whole table, so Abort has to be set afresh each time.
        s().pipe.peeks.push_back(c.peek);
        pipe.Abort = c.abortBefore;
        EXPECT_EQ(pipe.BytesReady(), c.ready);
        EXPECT_EQ(pipe.Abort, c.abortAfter);
        EXPECT_EQ(s().pipe.peekEnds.back(), kRx);
    }
}

TEST_F(ScriptedPipe, ReadsTakeWhatOneReadBrings) {
    open();
    // The length is given because the text holds a 0 byte, at which a plain literal would be cut
    // off.
    s().pipe.inbound = std::string("he\0llo", 6);
    EXPECT_EQ(pipe.ReadByte(), 'h');
    EXPECT_EQ(pipe.ReadByte(), 'e');
    // ReadByte returns 0 for a received 0 and for a failed read alike; that this one was received
    // shows in the next read going on with "ll".
    EXPECT_EQ(pipe.ReadByte(), 0) << "a received 0 byte";
    uint8_t dest[16] = {};
    EXPECT_EQ(pipe.ReadBytes(dest, 2), 2);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(dest), 2), "ll");
    EXPECT_EQ(pipe.ReadBytes(dest, sizeof dest), 1);
    EXPECT_EQ(dest[0], 'o');
    // Three ReadByte and two ReadBytes calls so far. The second ReadBytes asked for 16 bytes and
    // got 1, and did not read again to fill up.
    EXPECT_EQ(s().count(Call::PipeRead), 5u) << "one platform read per call";
    EXPECT_EQ(pipe.ReadBytes(dest, sizeof dest), 0) << "broken pipe";
    EXPECT_EQ(pipe.ReadByte(), 0);
    for (PipeEnd end : s().pipe.readEnds) EXPECT_EQ(end, kRx);
    // Pipe input is not staged in the object, so the receive counter stays 0.
    EXPECT_EQ(pipe.RxBytes, 0);
}

// Staged and direct output alike goes to the line's own write end.
TEST_F(ScriptedPipe, EveryWriteGoesToTheOwnWriteEnd) {
    open();
    std::string data = support::ascending(0, 300);
    pipe.BufferBytes(support::bytes(data), 300);
    pipe.SendByte(1);
    pipe.SendBytes(support::bytes(data), 10);
    pipe.UnbufferBytes();
    // Staging holds 128 bytes, so 300 cause two flushes on the way (256 bytes) and leave 44. The
    // two direct sends add one write each and the last flush one more, which makes 5.
    ASSERT_EQ(written().size(), 5u);
    for (const auto& w : s().pipe.writes) EXPECT_EQ(w.end, kTx);
}

TEST_F(ScriptedPipe, ClearOutboundDropsStagedClearInboundKeepsWaiting) {
    open();
    std::string data = "abc";
    pipe.BufferBytes(support::bytes(data), 3);
    pipe.ClearOutbound();
    EXPECT_EQ(pipe.TxBytes, 0);
    pipe.UnbufferBytes();
    EXPECT_TRUE(s().pipe.writes.empty());

    s().pipe.inbound = "z";
    // Waiting bytes stay in the pipe: unlike ClearOutbound, this call discards nothing.
    pipe.ClearInbound();
    EXPECT_EQ(pipe.BytesReady(), 1);
    EXPECT_EQ(pipe.ReadByte(), 'z');
}

TEST_F(ScriptedPipe, CarrierWaitClientConnectServerInEveryState) {
    enum State { Fresh, Initialized, Connected };
    for (State state : {Fresh, Initialized, Connected}) {
        SCOPED_TRACE(state);
        script::reset();
        TPipe p;
        if (state == Initialized) p.Initialize();
        if (state == Connected) p.ConnectServer(reinterpret_cast<void*>(7), reinterpret_cast<void*>(8));
        EXPECT_EQ(p.Carrier(), 1);
        EXPECT_EQ(p.WaitClient(), 0);
    }
    // Null, -1 and an arbitrary value are all accepted with result 1: ConnectServer does not judge
    // the handles it is given.
    for (void* given : {static_cast<void*>(nullptr), reinterpret_cast<void*>(intptr_t{-1}), reinterpret_cast<void*>(5)}) {
        TPipe p;
        EXPECT_EQ(p.ConnectServer(given, given), 1);
    }
}

TEST_F(ScriptedPipe, ConnectServerAdoptsReadThenWriteEnd) {
    // The peer's ends are passed as a second process would receive them: its reading end becomes
    // RxPipe and its writing end TxPipe.
    EXPECT_EQ(pipe.ConnectServer(reinterpret_cast<void*>(intptr_t{kPeerRx}), reinterpret_cast<void*>(intptr_t{kPeerTx})), 1);
    EXPECT_EQ(pipe.RxPipe, kPeerRx);
    EXPECT_EQ(pipe.TxPipe, kPeerTx);
    EXPECT_EQ(pipe.PeerRxPipe, -1);
    EXPECT_EQ(pipe.PeerTxPipe, -1);
    EXPECT_EQ(s().count(Call::PipeCreate), 0u);
    EXPECT_TRUE(s().pipe.closed.empty());
    EXPECT_EQ(s().pipe.prepared, std::vector<PipeEnd>{kPeerTx});

    s().pipe.inbound = "q";
    EXPECT_EQ(pipe.ReadByte(), 'q');
    EXPECT_EQ(s().pipe.readEnds.back(), kPeerRx);
    pipe.SendByte('r');
    EXPECT_EQ(s().pipe.writes.back().end, kPeerTx);
}

// A pipe that takes part: the direct writes retry at once, the flush after
// a 10 ms pause.
TEST_F(ScriptedPipe, ShortWritesPauseInTheFlushOnly) {
    struct Case {
        const char* name;
        Write write;
        std::vector<Answer> answers;
        std::vector<std::string> writes;
        std::vector<uint32_t> sleeps;
    };
    const Case cases[] = {
        {"SendByte", [](TPipe& p, std::string&) { p.SendByte('a'); }, {{0, false}, {0, false}}, {"", "", "a"}, {}},
        {"SendBytes", sendBytes, {{2, false}, {0, false}, {3, false}}, {"ab", "", "cde", "f"}, {}},
        {"UnbufferBytes", bufferAndFlush, {{2, false}, {0, false}, {3, false}}, {"ab", "", "cde", "f"}, {10, 10, 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        script::reset();
        TPipe p;
        std::string data = "abcdef";
        writeWith(p, c.write, c.answers, data);
        EXPECT_EQ(written(), c.writes);
        // The flush pauses after each of its three short writes, including the one that took 0
        // bytes, and not after the fourth, which finishes the data.
        EXPECT_EQ(s().sleeps, c.sleeps);
        EXPECT_EQ(p.TxBytes, 0);
        EXPECT_EQ(p.Abort, 0);
    }
}

// A broken pipe ends every write loop at once with Abort 1, instead of
// retrying until somebody else sets it.
TEST_F(ScriptedPipe, BrokenWriteSetsAbortAndEndsTheLoop) {
    struct Case {
        const char* name;
        Write write;
        std::vector<Answer> answers;
        size_t writes;
        // What the flush could not write stays staged: after "ab" is taken, "cdef" is left. In the
        // BufferBytes case the full 128 bytes remain and the other 72 of the 200 are dropped.
        std::string staged;
        size_t pauses;  // after short writes into a healthy pipe only
    };
    const Case cases[] = {
        {"SendByte", [](TPipe& p, std::string&) { p.SendByte('a'); }, {{0, true}}, 1, "", 0},
        {"SendBytes", sendBytes, {{2, false}, {0, true}}, 2, "", 0},
        {"UnbufferBytes", bufferAndFlush, {{2, false}, {0, true}}, 2, "cdef", 1},
        {"BufferBytes' own flush, then nothing more is staged",
         [](TPipe& p, std::string&) {
             std::string many = support::ascending(0, 200);
             p.BufferBytes(support::bytes(many), 200);
         },
         {{0, true}},
         1,
         support::ascending(0, 128),
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        script::reset();
        TPipe p;
        std::string data = "abcdef";
        writeWith(p, c.write, c.answers, data);
        // The write that reports the broken pipe is itself recorded, so it counts here although it
        // took nothing.
        EXPECT_EQ(s().pipe.writes.size(), c.writes);
        EXPECT_EQ(p.Abort, 1);
        EXPECT_EQ(support::staged(p), c.staged);
        EXPECT_EQ(s().sleeps.size(), c.pauses) << "no pause once the pipe is known broken";

        // Everything after returns at once, until a healthy BytesReady.
        p.SendBytes(support::bytes(data), 6);
        // In the last two cases bytes are still staged, so it is Abort, not an empty buffer, that
        // keeps this flush from writing.
        p.UnbufferBytes();
        EXPECT_EQ(s().pipe.writes.size(), c.writes);
    }
}

TEST_F(ScriptedPipe, DestructorClosesOpenEndsInOrderAndWritesNothing) {
    struct Case {
        const char* name;
        bool initialize;
        std::vector<PipeEnd> closed;
    };
    const Case cases[] = {
        {"creating side", true, {kRx, kTx, kPeerRx, kPeerTx}},
        {"attaching side", false, {kPeerRx, kPeerTx}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        script::reset();
        {
            // Deleted through the base pointer, so the closes below also show that TPipe's
            // destructor is reached from a TCom.
            TCom* com;
            TPipe* p = new TPipe;
            if (c.initialize)
                p->Initialize();
            else
                p->ConnectServer(reinterpret_cast<void*>(intptr_t{kPeerRx}), reinterpret_cast<void*>(intptr_t{kPeerTx}));
            std::string data = "staged";
            p->BufferBytes(support::bytes(data), 6);
            com = p;
            delete com;
        }
        EXPECT_EQ(s().pipe.closed, c.closed);
        // Six bytes were staged and never flushed; destruction discards them rather than writing
        // to a peer that may be gone.
        EXPECT_TRUE(s().pipe.writes.empty());
    }
}

}  // namespace
