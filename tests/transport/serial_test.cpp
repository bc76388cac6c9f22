// The serial line's logic over the scripted platform: the exact platform
// calls, and what no real port shows on demand (short writes, carrier loss,
// a port that cannot drain, reads that bring nothing for a while).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/abort.h"
#include "tests/support/bytes.h"
#include "transport/platform/scripted/script.h"
#include "transport/serial.h"

namespace {

namespace script = comm::platform::script;
using comm::platform::SerialParity;
using comm::platform::SerialSettings;
using script::Call;

using support::staged;

// These tests drive TSerial against a scripted platform. The current script both feeds the line
// (what reads bring, how much each write takes, whether carrier is up) and records what it did, in
// order. A test fills in the script, calls the line and compares the records exactly, so an extra
// or missing platform call fails it. Records and queues outlast a single call, so they are reset
// before each test and cleared between steps. The last suite runs each blocking loop on one thread
// while another sets Abort.
class ScriptedSerial : public ::testing::Test {
protected:
    void SetUp() override { script::reset(); }

    script::Script& s() { return script::current(); }

    // An open port with the set-up's calls forgotten.
    void open() {
        ASSERT_EQ(line.Initialize(), 1);
        // Initialize leaves an open, a prepare and a configure in the records. Without these two
        // clears they would head every list that a test compares whole.
        s().calls.clear();
        s().serial.settings.clear();
    }

    // Stages count consecutive values, wrapping past 255. Keep the total below 128, since the
    // 128th staged byte makes BufferByte flush by itself.
    void stage(int from, int count) {
        for (int i = 0; i < count; ++i) line.BufferByte(static_cast<uint8_t>(from + i));
    }

    // Built afresh for each test, before SetUp resets the script, so nothing recorded during
    // construction reaches a test.
    TSerial line;
};

TEST_F(ScriptedSerial, Defaults) {
    EXPECT_STREQ(line.Device, "COM2");
    EXPECT_EQ(line.Baud, 19200u);
    EXPECT_EQ(line.DataBits, 8);
    EXPECT_EQ(line.StopBits, 1);
    EXPECT_EQ(line.Parity, 'N');
    EXPECT_EQ(line.PortHandle, comm::platform::kNoSerialPort);
    EXPECT_EQ(line.Abort, 0);
    EXPECT_EQ(line.RxBytes, 0);
    EXPECT_EQ(line.TxBytes, 0);
}

TEST_F(ScriptedSerial, NotOpenAnswersAtOnceAndTouchesNoPort) {
    uint8_t buf[16];
    EXPECT_EQ(line.Carrier(), 0);
    EXPECT_EQ(line.BytesReady(), 0);
    // Abort is clear here, so an open port would wait for a byte. Only the missing port makes both
    // reads return 0 at once.
    EXPECT_EQ(line.ReadByte(), 0);
    EXPECT_EQ(line.ReadBytes(buf, sizeof buf), 0);
    std::string text = "hello";
    line.SendByte('x');
    line.SendBytes(support::bytes(text), 5);
    line.SetParameters(9600, 8, 'N', 1);
    line.SetDTR(1);
    line.SetRTS(1);
    line.ClearInbound();
    // Staging still works; no flush can send.
    line.BufferBytes(support::bytes(text), 5);
    line.BufferByte('!');
    // Six bytes are staged, far too few for a flush of their own, so this call is the one attempt
    // to send them.
    line.UnbufferBytes();
    line.ClearOutbound();
    EXPECT_EQ(staged(line), "hello!") << "ClearOutbound of a port not open must leave TxBytes";
    EXPECT_TRUE(s().calls.empty());
}

TEST_F(ScriptedSerial, InitializeOpensTheAssignedDeviceAndAppliesTheSettings) {
    // Device, Baud, DataBits and Parity must be assigned before Initialize, which is when they are
    // read.
    std::strcpy(line.Device, "/dev/ttyUSB0");
    line.Baud = 57600;
    line.DataBits = 7;
    line.Parity = 'E';
    ASSERT_EQ(line.Initialize(), 1);
    EXPECT_EQ(s().serial.device, "/dev/ttyUSB0");
    EXPECT_EQ(line.PortHandle, script::serialPort());
    EXPECT_EQ(s().calls, (std::vector<Call>{Call::SerialOpen, Call::SerialPrepare, Call::SerialConfigure}));
    ASSERT_EQ(s().serial.settings.size(), 1u);
    EXPECT_EQ(s().serial.settings[0].baud, 57600u);
    EXPECT_EQ(s().serial.settings[0].byteSize, 7);
    EXPECT_EQ(s().serial.settings[0].parity, SerialParity::Even);
    EXPECT_TRUE(s().serial.settings[0].oneStopBit);

    // Settings assigned afterwards change nothing on the port.
    line.Baud = 300;
    // BytesReady does reach the platform with a read, so it would show a line that applied changed
    // settings late.
    line.BytesReady();
    EXPECT_EQ(s().serial.settings.size(), 1u);
}

TEST_F(ScriptedSerial, FailedOpenLeavesTheLineNotOpen) {
    s().serial.opens = false;
    EXPECT_EQ(line.Initialize(), 0);
    EXPECT_EQ(line.PortHandle, comm::platform::kNoSerialPort);
    // Initialize stops at the failed open: nothing is prepared or configured without a port.
    EXPECT_EQ(s().calls, std::vector<Call>{Call::SerialOpen});
    EXPECT_EQ(line.BytesReady(), 0);
    // Still one call, so BytesReady answered 0 from the missing handle and tried no read.
    EXPECT_EQ(s().calls.size(), 1u);
}

TEST_F(ScriptedSerial, DeviceOfThirtyTwoCharactersReachesThePlatformCut) {
    // Fills the array to its last byte and leaves no terminating null. Initialize must stop within
    // the array by itself, and hands on 31 of the 32 characters.
    std::memset(line.Device, 'x', sizeof line.Device);
    line.Initialize();
    EXPECT_EQ(s().serial.device, std::string(31, 'x'));
}

TEST_F(ScriptedSerial, SetParametersTable) {
    struct Case {
        uint32_t baud;
        uint16_t dataBits;
        uint8_t parity;
        uint16_t stopBits;
        SerialSettings expected;
    };
    // Parity letters count only as capitals: 'n' and the unlisted 'S' both give Keep. Data bits
    // are cut to their low byte, so 263 = 256 + 7 arrives as 7. One stop bit is set for exactly 1;
    // both 0 and 2 give false.
    const Case cases[] = {
        {19200, 8, 'N', 1, {19200, 8, SerialParity::None, true}},
        {9600, 7, 'E', 1, {9600, 7, SerialParity::Even, true}},
        {2400, 7, 'O', 1, {2400, 7, SerialParity::Odd, true}},
        {1200, 7, 'M', 1, {1200, 7, SerialParity::Mark, true}},
        {1200, 8, 'n', 1, {1200, 8, SerialParity::Keep, true}},
        {1200, 8, 'S', 1, {1200, 8, SerialParity::Keep, true}},
        {1200, 8, 'N', 2, {1200, 8, SerialParity::None, false}},
        {1200, 263, 'N', 1, {1200, 7, SerialParity::None, true}},
        {0xFFFFFFFF, 8, 'N', 0, {0xFFFFFFFF, 8, SerialParity::None, false}},
    };
    open();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.baud << " " << c.dataBits << " " << c.parity << " " << c.stopBits);
        // Emptied for each case, so that a size of 1 proves one configure per call and entry 0
        // belongs to this case.
        s().serial.settings.clear();
        line.SetParameters(c.baud, c.dataBits, c.parity, c.stopBits);
        ASSERT_EQ(s().serial.settings.size(), 1u);
        const SerialSettings& got = s().serial.settings[0];
        EXPECT_EQ(got.baud, c.expected.baud);
        EXPECT_EQ(got.byteSize, c.expected.byteSize);
        EXPECT_EQ(got.parity, c.expected.parity);
        EXPECT_EQ(got.oneStopBit, c.expected.oneStopBit);
    }
}

TEST_F(ScriptedSerial, ModemLinesRaiseOnlyForOne) {
    open();
    // The value is compared with 1, not tested for nonzero: 2 lowers the line just as 0 does.
    for (uint16_t on : {uint16_t{0}, uint16_t{1}, uint16_t{2}}) {
        line.SetDTR(on);
        line.SetRTS(on);
    }
    EXPECT_EQ(s().serial.dtr, (std::vector<bool>{false, true, false}));
    EXPECT_EQ(s().serial.rts, (std::vector<bool>{false, true, false}));
}

TEST_F(ScriptedSerial, CarrierTable) {
    struct Case {
        bool carrier;
        uint16_t abort;
        uint16_t answer;
        // How many times the platform is asked. With Abort set the answer is 0 without asking,
        // even though the script has carrier up.
        size_t asked;
    };
    const Case cases[] = {{true, 0, 1, 1}, {false, 0, 0, 1}, {true, 1, 0, 0}};
    open();
    for (const Case& c : cases) {
        s().calls.clear();
        s().serial.carrier = c.carrier;
        line.Abort = c.abort;
        EXPECT_EQ(line.Carrier(), c.answer) << c.carrier << " " << c.abort;
        EXPECT_EQ(s().count(Call::SerialCarrier), c.asked);
    }
}

TEST_F(ScriptedSerial, BytesReadyMakesOneReadAndNeverWaits) {
    open();
    EXPECT_EQ(line.BytesReady(), 0);
    EXPECT_EQ(s().calls, std::vector<Call>{Call::SerialRead});

    s().serial.reads = {"abc"};
    // The answer is a yes or no, not a count: one read brings three bytes, all of them go into the
    // receive buffer, and the result is 1.
    EXPECT_EQ(line.BytesReady(), 1);
    EXPECT_EQ(line.RxBytes, 3);

    // Bytes buffered: no read. Abort is not its business.
    line.Abort = 1;
    s().calls.clear();
    EXPECT_EQ(line.BytesReady(), 1);
    EXPECT_TRUE(s().calls.empty());
}

TEST_F(ScriptedSerial, ReadBytesReturnsWhatIsBufferedAndNoMore) {
    open();
    s().serial.reads = {support::ascending(0, 30)};
    ASSERT_EQ(line.BytesReady(), 1);
    s().calls.clear();
    uint8_t buf[100];
    // 100 bytes are asked for and 30 are buffered. Having some is enough, so the call returns them
    // without a read for the other 70.
    EXPECT_EQ(line.ReadBytes(buf, 100), 30);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 30), support::ascending(0, 30));
    EXPECT_TRUE(s().calls.empty());
    EXPECT_EQ(line.RxBytes, 0);
}

TEST_F(ScriptedSerial, ReadBytesOfZeroWaitsAndLeavesWhatArrivedBuffered) {
    open();
    // Three empty reads and then data make four reads. A length of 0 still waits for something to
    // arrive but takes none of it, so all three bytes stay buffered.
    s().serial.reads = {"", "", "", "xyz"};
    uint8_t buf[1];
    EXPECT_EQ(line.ReadBytes(buf, 0), 0);
    EXPECT_EQ(line.RxBytes, 3);
    EXPECT_EQ(s().count(Call::SerialRead) + s().count(Call::SerialReadWaiting), 4u);
    EXPECT_EQ(line.ReadByte(), 'x');
    EXPECT_EQ(line.ReadByte(), 'y');
    // Both bytes came out of the buffer, so the count has not moved from 4.
    EXPECT_EQ(s().count(Call::SerialRead) + s().count(Call::SerialReadWaiting), 4u);
}

TEST_F(ScriptedSerial, AbortSetOnEntryMakesExactlyOneRead) {
    struct Case {
        std::string arrives;
        uint8_t answer;
    };
    const Case cases[] = {{"", 0}, {"q", 'q'}};
    open();
    for (const Case& c : cases) {
        s().calls.clear();
        s().serial.reads = {c.arrives};
        line.Abort = 1;
        EXPECT_EQ(line.ReadByte(), c.answer);
        // With Abort already set the read is the plain kind, not the waiting one. A byte that is
        // there is still delivered; an empty read ends the call with 0.
        EXPECT_EQ(s().calls, std::vector<Call>{Call::SerialRead});
    }
}

TEST_F(ScriptedSerial, WaitingReadWaitsInGrowingSlicesUntilAbort) {
    open();
    // The owner's other thread sets Abort during the 10th read.
    s().serial.abortFlag = &line.Abort;
    s().serial.abortAfterReads = 10;
    EXPECT_EQ(line.ReadByte(), 0);
    EXPECT_EQ(s().count(Call::SerialRead), 0u) << "with Abort clear on entry every read may wait";
    // The wait doubles from 1 to 32 and is then held at 50 instead of going to 64. Ten entries
    // match the ten reads before Abort is seen.
    EXPECT_EQ(s().serial.waits, (std::vector<uint32_t>{1, 2, 4, 8, 16, 32, 50, 50, 50, 50}));
    // Only the first may find bytes already there without its wait.
    EXPECT_EQ(s().serial.agains, (std::vector<bool>{false, true, true, true, true, true, true, true, true, true}));
    EXPECT_EQ(s().sleeps.size(), 0u) << "the wait is the platform's, not a pause between reads";
}

TEST_F(ScriptedSerial, ByteThatArrivesEndsTheWait) {
    open();
    // The "l" is there to catch a read too many: the third wait brings "k", and a fourth would
    // appear in the list below.
    s().serial.reads = {"", "", "k", "l"};
    EXPECT_EQ(line.ReadByte(), 'k');
    EXPECT_EQ(s().serial.waits, (std::vector<uint32_t>{1, 2, 4}));
    EXPECT_EQ(s().count(Call::SerialRead), 0u) << "an empty read before the first wait";
}

TEST_F(ScriptedSerial, SendBytesOfZeroSendsNothing) {
    open();
    uint8_t none = 0;
    line.SendBytes(&none, 0);
    EXPECT_EQ(s().count(Call::SerialWrite), 0u);
}

TEST_F(ScriptedSerial, WriteLoopsTable) {
    // accepts: bytes each write takes; carrier as answered after a short
    // write. Expected: the writes, sleeps, and what stays staged (flush).
    struct Case {
        const char* name;
        bool direct;  // SendBytes, else a flush of the same bytes
        // Each write uses up one entry; once the queue is empty a write takes everything offered.
        std::deque<uint16_t> accepts;
        bool carrier;
        // The bytes each write took, not those it was offered, so a write that took nothing shows
        // as an empty string.
        std::vector<std::string> writes;
        size_t sleeps;
        // The two paths differ when carrier is lost: SendBytes gives up its unsent rest and stages
        // none of it, while a flush keeps it for the next try.
        std::string left;
    };
    const std::string text = support::ascending(1, 100);
    // With {40, 0, 60}, the first write takes 40 of 100, the second none of the remaining 60, the
    // third all 60. Each of the two short writes is followed by one sleep. Carrier loss also comes
    // after a sleep, hence 1 in those rows.
    const Case cases[] = {
        {"send, all at once", true, {}, true, {text}, 0, ""},
        {"send, short writes", true, {40, 0, 60}, true, {text.substr(0, 40), "", text.substr(40)}, 2, ""},
        {"send, short write then carrier lost", true, {50}, false, {text.substr(0, 50)}, 1, ""},
        {"flush, all at once", false, {}, true, {text}, 0, ""},
        {"flush, short writes", false, {40, 0, 60}, true, {text.substr(0, 40), "", text.substr(40)}, 2, ""},
        {"flush, short write then carrier lost", false, {30}, false, {text.substr(0, 30)}, 1, text.substr(30)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case needs an empty script and a new line, or leftover accepts and the previous
        // port's close would carry over.
        script::reset();
        TSerial port;
        ASSERT_EQ(port.Initialize(), 1);
        s().serial.accepts = c.accepts;
        s().serial.carrier = c.carrier;
        std::string copy = text;
        if (c.direct) {
            port.SendBytes(support::bytes(copy), static_cast<uint16_t>(copy.size()));
        } else {
            // Filling TxBuffer and TxBytes directly puts the same 100 bytes in place without going
            // through the staging calls, so the explicit flush alone is measured.
            std::memcpy(port.TxBuffer, copy.data(), copy.size());
            port.TxBytes = static_cast<uint16_t>(copy.size());
            port.UnbufferBytes();
        }
        EXPECT_EQ(s().serial.writes, c.writes);
        EXPECT_EQ(s().sleeps, std::vector<uint32_t>(c.sleeps, 1));
        EXPECT_EQ(staged(port), c.left);
    }
}

TEST_F(ScriptedSerial, FlushStoppedByCarrierLossSendsTheRestFirstNextTime) {
    open();
    s().serial.accepts = {30};
    s().serial.carrier = false;
    stage(0, 100);
    line.UnbufferBytes();
    // 30 of the 100 bytes went out, so the 70 that remain start at value 30 and must now stand at
    // the front of the buffer.
    EXPECT_EQ(staged(line), support::ascending(30, 70));
    s().serial.carrier = true;
    s().serial.writes.clear();
    line.UnbufferBytes();
    EXPECT_EQ(s().serial.writes, std::vector<std::string>{support::ascending(30, 70)});
    EXPECT_EQ(line.TxBytes, 0);
}

TEST_F(ScriptedSerial, SendByteRetriesUntilTakenOrCarrierLost) {
    open();
    s().serial.accepts = {0, 0, 1};
    line.SendByte('a');
    EXPECT_EQ(s().serial.writes, (std::vector<std::string>{"", "", "a"}));
    EXPECT_EQ(s().sleeps, (std::vector<uint32_t>{1, 1}));

    s().serial.writes.clear();
    s().serial.accepts = {0, 0, 1};
    s().serial.carrier = false;
    line.SendByte('b');
    // Carrier is looked at after the first refusal, so the two further accepts are never used.
    EXPECT_EQ(s().serial.writes, std::vector<std::string>{""});
}

TEST_F(ScriptedSerial, ClearsDropBufferedBytesAndPurgeTheDriver) {
    open();
    s().serial.reads = {"abc"};
    // Called only to move "abc" into the receive buffer, so that ClearInbound has something to
    // drop besides the driver's input.
    line.BytesReady();
    stage(0, 5);
    line.ClearInbound();
    line.ClearOutbound();
    EXPECT_EQ(line.RxBytes, 0);
    EXPECT_EQ(line.TxBytes, 0);
    EXPECT_EQ(s().count(Call::SerialPurgeInput), 1u);
    EXPECT_EQ(s().count(Call::SerialPurgeOutput), 1u);
}

TEST_F(ScriptedSerial, DestructorClosesWithoutSending) {
    {
        TSerial port;
        ASSERT_EQ(port.Initialize(), 1);
        // Left staged on purpose: a destructor that flushed would show up as a write.
        port.BufferByte('a');
    }
    EXPECT_EQ(s().count(Call::SerialWrite), 0u);
    EXPECT_EQ(s().serial.closed, std::vector<comm::platform::SerialPort>{script::serialPort()});

    script::reset();
    // Held through the base pointer, so the delete also depends on TCom having a virtual
    // destructor.
    TCom* never = new TSerial;
    delete never;
    EXPECT_TRUE(s().calls.empty()) << "a port never opened is not closed";
}

// ---------------------------------------------------------------------------
// Abort set by the owner's other thread ends every wait and retry loop: the
// port never takes a byte and never brings one, and the owner thread sets
// Abort once the loop has made a few attempts. Run by the ThreadSanitizer
// build too.

// Generous: a loop that sees Abort ends within a few of its passes.
constexpr auto kAbortBound = std::chrono::seconds(5);
// As long as the largest request below, 300 bytes. The read case also uses it as its destination.
uint8_t block[300];

struct SerialLoop {
    const char* name;
    std::function<void(TSerial&)> run;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in SerialLoop's namespace.
// Without it a failure would print the parameter as raw bytes.
void PrintTo(const SerialLoop& l, std::ostream* os) { *os << l.name; }

class SerialAbort : public testing::TestWithParam<SerialLoop> {};

TEST_P(SerialAbort, FromAnotherThreadEndsTheLoop) {
    script::reset();
    TSerial line;
    ASSERT_EQ(line.Initialize(), 1);
    // 100 bytes stay under the 128 that flush, so nothing is written before the hook is in place.
    // BufferBytesFlush then needs only 28 more to fill the buffer and get caught in its flush.
    line.BufferBytes(block, 100);  // staged for the flush

    // Atomic because the owner thread polls it while the loop under test is still adding to it.
    std::atomic<int> attempts{0};
    const auto giveUp = std::chrono::steady_clock::now() + kAbortBound;
    bool stuck = true;
    script::current().onCall = [&](script::Call c) {
        // Only reads and writes count as attempts; carrier queries and other calls would let Abort
        // come before the loop had really retried.
        if (c != script::Call::SerialWrite && c != script::Call::SerialRead &&
            c != script::Call::SerialReadWaiting)
            return;
        ++attempts;
        // Past the bound the port gives way, so that a loop deaf to Abort
        // fails the test instead of hanging it.
        if (stuck && std::chrono::steady_clock::now() > giveUp) stuck = false;
        // One refusal is queued for each write, ahead of its use. Once stuck is false no more are
        // added, and the empty queue lets the write take everything.
        if (c == script::Call::SerialWrite && stuck) script::current().serial.accepts.push_back(0);
        if (c != script::Call::SerialWrite && !stuck) script::current().serial.reads.push_back("x");
    };
    // Waiting for three attempts puts Abort in the middle of the loop rather than on entry, where
    // a single check would be enough to pass.
    std::thread owner([&] {
        while (attempts.load() < 3) std::this_thread::yield();
        support::setAbort(line);
    });
    GetParam().run(line);
    owner.join();
    // The hook refers to locals of this test, and line's destructor still makes a platform call
    // after they are gone, so it must be removed first.
    script::current().onCall = nullptr;
    EXPECT_TRUE(stuck) << "the loop did not see Abort";
}

// The names become part of the test names, so they must be unique and hold only letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Loops, SerialAbort,
    testing::Values(SerialLoop{"SendByte", [](TSerial& l) { l.SendByte(1); }},
                    SerialLoop{"SendBytes", [](TSerial& l) { l.SendBytes(block, 200); }},
                    SerialLoop{"UnbufferBytes", [](TSerial& l) { l.UnbufferBytes(); }},
                    SerialLoop{"BufferBytesFlush", [](TSerial& l) { l.BufferBytes(block, 300); }},
                    SerialLoop{"ReadByte", [](TSerial& l) { EXPECT_EQ(l.ReadByte(), 0); }},
                    SerialLoop{"ReadBytes", [](TSerial& l) { EXPECT_EQ(l.ReadBytes(block, 10), 0); }}),
    [](const testing::TestParamInfo<SerialLoop>& p) { return std::string(p.param.name); });

}  // namespace
