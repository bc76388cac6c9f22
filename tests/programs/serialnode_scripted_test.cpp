// serialnode's calls over the scripted platform, for what a pseudo-terminal
// cannot show: a port with carrier detect (present, lost mid-call, dropped
// by the modem when DTR goes low, followed by a direct cable), DTR itself on
// the hang-up, and NO CARRIER arriving in pieces among the caller's keys,
// which the console's key assembly then makes key codes of. The NO CARRIER
// filter alone, with the times its pieces arrive.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "programs/serialnode/node.h"
#include "programs/serialnode/port.h"
#include "programs/serialnode/result_filter.h"
#include "transport/platform/scripted/script.h"

// The scripted port never closes.
bool portClosed(int32_t) { return false; }

namespace {

namespace script = comm::platform::script;
using script::Call;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The far end of a scripted port moves on (`step`) at each read and carrier
// look of the port's.
void stepOnPortCalls(std::function<void()> step) {
    script::current().onCall = [step = std::move(step)](Call c) {
        if (c != Call::SerialRead && c != Call::SerialReadWaiting && c != Call::SerialCarrier) return;
        step();
        // A real port's wait takes time; so does this one's.
        if (c == Call::SerialReadWaiting) std::this_thread::sleep_for(1ms);
    };
}

// A Hayes modem behind the scripted port: it answers what the node wrote
// by the node's next read. After the init it rings; ATA connects.
class ScriptedModem {
public:
    explicit ScriptedModem(bool carrierFollowsDtr) : followsDtr_(carrierFollowsDtr) {
        stepOnPortCalls([this] { step(); });
    }
    ~ScriptedModem() { script::current().onCall = nullptr; }

    // Chunks the caller sends once greeted, one read each, and one more
    // (`later`) 300 ms after the last of them, past the node's hold time.
    std::vector<std::string> keys;
    std::string later;
    // The keys end with the modem's NO CARRIER: the node's next AT command
    // finds the modem in command mode.
    bool dropsCall = false;
    // Run each time the caller is sent more, and at each read.
    std::function<void(ScriptedModem&)> onOutput;
    std::function<void()> onRead;

    std::string callerSaw;
    std::vector<std::string> trace;  // commands, "dtr 0", "dtr 1", "escape"

    size_t position(const std::string& event, size_t from = 0) const {
        for (size_t i = from; i < trace.size(); ++i)
            if (trace[i] == event) return i;
        return std::string::npos;
    }

private:
    void reply(const char* text) { script::current().serial.reads.push_back(std::string("\r\n") + text + "\r\n"); }

    void command(const std::string& text) {
        trace.push_back(text);
        if (text == "ATA") {
            online_ = true;
            reply("CONNECT 57600");
            return;
        }
        reply("OK");
        if (text.rfind("ATE0", 0) == 0 && !rang_) {
            rang_ = true;
            reply("RING");
        }
    }

    void written(const std::string& w) {
        script::Script& s = script::current();
        if (online_ && w == "+++") {
            online_ = false;
            trace.push_back("escape");
            reply("OK");
        } else if (online_ && !(dropsCall && greeted_ && w.rfind("AT", 0) == 0)) {
            callerSaw += w;
            if (!greeted_ && callerSaw.find("Q ends.\n") != std::string::npos) {
                greeted_ = true;
                for (const std::string& k : keys) s.serial.reads.push_back(k);
                laterAt_ = Clock::now() + 300ms;
            }
            if (onOutput) onOutput(*this);
        } else {
            online_ = false;
            for (char c : w) {
                if (c != '\r') {
                    line_ += c;
                    continue;
                }
                command(line_);
                line_.clear();
            }
        }
    }

    // The calls before the one now being made, in their order.
    void step() {
        script::Script& s = script::current();
        for (; callsSeen_ + 1 < s.calls.size(); ++callsSeen_) {
            if (s.calls[callsSeen_] == Call::SerialWrite) {
                written(s.serial.writes[writesSeen_++]);
            } else if (s.calls[callsSeen_] == Call::SerialSetDtr) {
                const bool on = s.serial.dtr[dtrSeen_++];
                trace.push_back(on ? "dtr 1" : "dtr 0");
                if (followsDtr_ && !on) {
                    s.serial.carrier = false;
                    online_ = false;
                }
            }
        }
        if (onRead) onRead();
        if (greeted_ && !later.empty() && Clock::now() >= laterAt_) {
            s.serial.reads.push_back(later);
            later.clear();
        }
    }

    bool followsDtr_;
    bool online_ = false, rang_ = false, greeted_ = false;
    size_t callsSeen_ = 0, dtrSeen_ = 0, writesSeen_ = 0;
    std::string line_;
    Clock::time_point laterAt_{};
};

class ScriptedNode : public ::testing::Test {
protected:
    // The node's log in a file of the test's own: tests run side by side,
    // and so do the builds' suites (a random number tells them apart).
    void SetUp() override {
        script::reset();
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string("serialnode_") + test->test_suite_name() + "_" + test->name() + "_" +
                           std::to_string(std::random_device{}()) + ".log";
        for (char& c : name)
            if (c == '/') c = '_';
        path_ = (std::filesystem::temp_directory_path() / name).string();
        std::filesystem::remove(path_);
        std::string why;
        ASSERT_TRUE(log_.toFile(path_, why)) << why;
        ASSERT_EQ(line.Initialize(), 1);
        options.once = true;
        options.okWait = 500ms;
        options.connectWait = 2s;
        options.dtrLow = 20ms;
    }
    void TearDown() override {
        log_.toStandardError();
        std::filesystem::remove(path_);
    }

    int serve() { return serveCalls(line, options, log_); }

    std::string log() {
        std::ifstream in(path_, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    TModemLine line;
    NodeOptions options;
    common::Log log_;
    std::string path_;
};

TEST_F(ScriptedNode, CarrierPresentUntilTheCallerLeavesThenDtrDropsTheCall) {
    line.ModemLines = true;
    ScriptedModem modem(true);
    modem.keys = {"a", "Q"};
    EXPECT_EQ(serve(), 0);
    EXPECT_NE(modem.callerSaw.find("Welcome to Tarn BBS, line 1."), std::string::npos);
    EXPECT_NE(modem.callerSaw.find("\n97\nGoodbye.\n"), std::string::npos) << modem.callerSaw;
    EXPECT_NE(log().find("call ended after 0 s: the caller left"), std::string::npos) << log();
    // The engine's Carrier is the port's carrier detect.
    EXPECT_GT(script::current().count(Call::SerialCarrier), 0u);
    // DTR low, then high, then ATH0; the modem dropped the call with DTR,
    // so no escape.
    const size_t low = modem.position("dtr 0");
    ASSERT_NE(low, std::string::npos);
    EXPECT_EQ(modem.position("dtr 1"), low + 1);
    EXPECT_NE(modem.position("ATH0", low), std::string::npos);
    EXPECT_EQ(modem.position("escape"), std::string::npos);
    EXPECT_EQ(script::current().serial.dtr, (std::vector<bool>{false, true}));
}

TEST_F(ScriptedNode, AModemThatKeepsTheCallOnLowDtrIsEscapedBeforeAth0) {
    line.ModemLines = true;
    ScriptedModem modem(false);
    modem.keys = {"Q"};
    EXPECT_EQ(serve(), 0);
    const size_t high = modem.position("dtr 1");
    ASSERT_NE(high, std::string::npos);
    const size_t escape = modem.position("escape", high);
    ASSERT_NE(escape, std::string::npos);
    EXPECT_NE(modem.position("ATH0", escape), std::string::npos);
    EXPECT_NE(log().find("ATH0 OK"), std::string::npos) << log();
}

// A modem caller who types nothing: the notice, then the hang-up of a
// modem that still holds the call (no carrier detect here to say so).
TEST_F(ScriptedNode, ASilentModemCallerIsHungUpAfterTheNotice) {
    line.ModemLines = false;
    options.idle = 1s;
    ScriptedModem modem(false);
    modem.later = "a";  // 300 ms after the greeting: the second counts from it
    Clock::time_point greeted{}, noticed{};
    modem.onOutput = [&](ScriptedModem& m) {
        if (greeted == Clock::time_point{}) greeted = Clock::now();
        if (noticed == Clock::time_point{} && m.callerSaw.find("Nothing typed") != std::string::npos)
            noticed = Clock::now();
    };
    EXPECT_EQ(serve(), 0);
    EXPECT_NE(modem.callerSaw.find("\n97\n\r\nNothing typed for 1 s: hanging up.\r\n"), std::string::npos)
        << modem.callerSaw;
    EXPECT_NE(log().find("s: idle"), std::string::npos) << log();
    const size_t escape = modem.position("escape");
    ASSERT_NE(escape, std::string::npos);
    EXPECT_NE(modem.position("ATH0", escape), std::string::npos);
    ASSERT_NE(noticed, Clock::time_point{});
    EXPECT_GE(noticed - greeted, 1250ms);
    EXPECT_LT(noticed - greeted, 1300ms + TModemLine::kCheck);
}

TEST_F(ScriptedNode, CarrierLostWhileTheEngineWaitsIsSeenWhenTheAlarmsAbortEndsTheWait) {
    line.ModemLines = true;
    ScriptedModem modem(true);
    modem.keys = {"a"};
    size_t sawBeforeLoss = 0;
    Clock::time_point shown{}, lost{};
    modem.onOutput = [&](ScriptedModem& m) {
        if (sawBeforeLoss == 0 && m.callerSaw.find("\n97\n") != std::string::npos) {
            sawBeforeLoss = m.callerSaw.size();
            shown = Clock::now();
        }
    };
    // Lost a while after the key, while the engine waits for the next one.
    modem.onRead = [&] {
        if (sawBeforeLoss > 0 && lost == Clock::time_point{} && Clock::now() - shown > 200ms) {
            lost = Clock::now();
            script::current().serial.carrier = false;
        }
    };
    EXPECT_EQ(serve(), 0);
    const Clock::time_point ended = Clock::now();
    EXPECT_NE(log().find(": carrier lost"), std::string::npos) << log();
    EXPECT_EQ(modem.callerSaw.size(), sawBeforeLoss) << modem.callerSaw;
    EXPECT_EQ(modem.position("escape"), std::string::npos);
    const size_t low = modem.position("dtr 0");
    ASSERT_NE(low, std::string::npos);
    EXPECT_NE(modem.position("ATH0", low), std::string::npos);
    // Seen at the waiting read's next look at the line, not at a next key
    // (none comes): the hang-up's own waits come on top.
    ASSERT_NE(lost, Clock::time_point{});
    EXPECT_LT(ended - lost, TModemLine::kCheck + 3s);
}

// On a port without carrier detect, what arrives during a call: the keys
// the engine is to see, and whether it ends the call.
struct Arrival {
    const char* name;
    std::vector<std::string> chunks;
    const char* shown;  // the engine's lines for the keys
    bool noCarrier;
};

void PrintTo(const Arrival& a, std::ostream* os) { *os << a.name; }

const Arrival kArrivals[] = {
    {"KeyAlone", {"a"}, "97\n", false},
    {"NoCarrierWhole", {"\r\nNO CARRIER\r\n"}, "", true},
    {"NoCarrierInTwoReads", {"\r\nNO CA", "RRIER\r\n"}, "", true},
    {"NoCarrierByteByByte", {"\r", "\n", "N", "O", " ", "C", "A", "R", "R", "I", "E", "R", "\r", "\n"}, "", true},
    {"KeyThenNoCarrier", {"b\r\nNO CARRIER\r\n"}, "98\n", true},
    // The engine asks Carrier after each key: the call is over before the LF.
    {"BlankLineThenNoCarrier", {"\r\n\r\nNO CARRIER\r\n"}, "13\n", true},
    {"LoneCrReleasedAfterTheHold", {"\r"}, "13\n", false},
    {"BeginningOnlyReleasedAfterTheHold", {"\r\nNO"}, "13\n10\n78\n79\n", false},
    {"TypedWithoutItsLineStartIsKeys", {"NO CARRIER"}, "78\n79\n32\n67\n65\n82\n82\n73\n69\n82\n", false},
    // Past the filter, the console's key assembly: a key's sequence across
    // reads is one key, an Esc alone is 27 once its gap has passed.
    {"UpAcrossReads", {"\x1b[", "A"}, "0 72\n", false},
    {"EscAlone", {"\x1b"}, "27\n", false},
    {"BackspaceAsTerminalsSendIt", {"\x7f"}, "8\n", false},
    // The keypad's Enter and slash in application mode are the console's
    // enhanced keys: 0 and their scan codes, as TStdio gives them.
    {"KeypadEnter", {"\x1bOM"}, "0 28\n", false},
    {"KeypadSlash", {"\x1bOo"}, "0 53\n", false},
    {"FunctionKeyThenNoCarrier", {"\x1bOP", "\r\nNO CARRIER\r\n"}, "0 59\n", true},
};

class NoCarrierFilter : public ScriptedNode, public ::testing::WithParamInterface<Arrival> {};

TEST_P(NoCarrierFilter, OnAPortWithoutModemLines) {
    const Arrival& a = GetParam();
    line.ModemLines = false;
    ScriptedModem modem(false);
    modem.keys = a.chunks;
    modem.dropsCall = a.noCarrier;
    // Ends the call if nothing else has: a NO CARRIER missed fails here
    // rather than hanging.
    modem.later = "Q";
    EXPECT_EQ(serve(), 0);
    const std::string greeting = "Q ends.\n";
    const size_t start = modem.callerSaw.find(greeting);
    ASSERT_NE(start, std::string::npos) << modem.callerSaw;
    const std::string shown = modem.callerSaw.substr(start + greeting.size());
    EXPECT_EQ(shown, std::string(a.shown) + (a.noCarrier ? "" : "Goodbye.\n"));
    EXPECT_EQ(log().find("NO CARRIER") != std::string::npos, a.noCarrier) << log();
    // A modem that has dropped the call is not escaped; one that still holds
    // it (the caller left) is.
    EXPECT_EQ(modem.position("escape") != std::string::npos, !a.noCarrier);
    EXPECT_NE(modem.position("ATH0"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Arrivals, NoCarrierFilter, ::testing::ValuesIn(kArrivals),
                         [](const ::testing::TestParamInfo<Arrival>& tested) { return std::string(tested.param.name); });

// The filter alone, with the times the bytes arrive: before each piece the
// line lets out what has been held past its time, as its key test does,
// and at the end everything held comes out.
struct Timed {
    int64_t ms;
    std::string bytes;
};

struct FilterCase {
    const char* name;
    std::vector<Timed> pieces;
    std::string keys;
    bool noCarrier;
};

void PrintTo(const FilterCase& c, std::ostream* os) { *os << c.name; }

const FilterCase kFilterCases[] = {
    {"Whole", {{0, "ab\r\nNO CARRIER\r\nxyz"}}, "ab", true},
    {"SplitWithinTheHold", {{0, "\r\nNO CA"}, {99, "RRIER\r\n"}}, "", true},
    {"SplitPastTheHold", {{0, "\r\nNO CA"}, {100, "RRIER\r\n"}}, "\r\nNO CARRIER\r\n", false},
    // A CR held at 0 becomes a key when the next CR comes: the result that
    // this one begins has its own hold time from 90.
    {"ANewBeginningHoldsFromItsOwnArrival", {{0, "\r"}, {90, "\r\nNO CA"}, {140, "RRIER\r\n"}}, "\r", true},
    {"CrBeforeTheResult", {{0, "\r\r\nNO CARRIER"}}, "\r", true},
    {"TypedMidLine", {{0, "xNO CARRIER"}}, "xNO CARRIER", false},
    {"LoneCr", {{0, "\r"}}, "\r", false},
    {"BeginningThenOther", {{0, "\r\nNO CAT"}}, "\r\nNO CAT", false},
    {"NothingAfterIt", {{0, "\r\nNO CARRIER"}, {1, "more"}}, "", true},
};

class ResultFilterTimes : public ::testing::TestWithParam<FilterCase> {};

TEST_P(ResultFilterTimes, KeysAndTheEnd) {
    const FilterCase& c = GetParam();
    modem::ResultFilter filter;
    std::string keys;
    uint8_t out[64];
    int64_t last = 0;
    for (const Timed& p : c.pieces) {
        keys.append(reinterpret_cast<char*>(out), filter.expire(p.ms, out));
        keys.append(reinterpret_cast<char*>(out),
                    filter.take(reinterpret_cast<const uint8_t*>(p.bytes.data()), p.bytes.size(), p.ms, out));
        last = p.ms;
    }
    keys.append(reinterpret_cast<char*>(out), filter.expire(last + modem::kHoldMs, out));
    EXPECT_EQ(keys, c.keys);
    EXPECT_EQ(filter.noCarrier(), c.noCarrier);
    EXPECT_EQ(filter.held(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Pieces, ResultFilterTimes, ::testing::ValuesIn(kFilterCases),
                         [](const ::testing::TestParamInfo<FilterCase>& tested) { return std::string(tested.param.name); });

// A door relay ends its reading side by setting Abort: the line's waiting
// read ends at once and stays ended (TSerial's reads answer at once while
// Abort is set, so a wait that went on would spin until its next look at
// the line), the call ends as the owner's, and the owner's value stays.
TEST_F(ScriptedNode, TheOwnersAbortEndsADoorsWaitingReadAtOnce) {
    line.BeginCall(false, TModemLine::Input::Bytes);
    script::Script& s = script::current();
    const auto reads = [&] { return s.count(Call::SerialRead) + s.count(Call::SerialReadWaiting); };
    s.serial.abortFlag = &line.Abort;
    s.serial.abortAfterReads = reads() + 3;
    uint8_t bytes[16];
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(line.ReadBytes(bytes, sizeof bytes), 0);
    EXPECT_LT(Clock::now() - start, 500ms);
    EXPECT_LE(reads(), s.serial.abortAfterReads + 2);
    EXPECT_EQ(line.Ended(), TModemLine::End::Aborted);
    EXPECT_EQ(line.Carrier(), 0);
    EXPECT_EQ(std::atomic_ref<uint16_t>(line.Abort).load(), 1);
    line.EndCall();
    EXPECT_EQ(std::atomic_ref<uint16_t>(line.Abort).load(), 0);
}

// A terminal on a direct cable behind the scripted port: its first byte
// starts the call; once greeted it types its keys, one read each, and
// `later` 300 ms after them.
class ScriptedTerminal {
public:
    ScriptedTerminal() {
        script::current().serial.reads.push_back("x");
        stepOnPortCalls([this] { step(); });
    }
    ~ScriptedTerminal() { script::current().onCall = nullptr; }

    std::vector<std::string> keys;
    std::string later;
    std::function<void(ScriptedTerminal&)> onOutput;
    std::string callerSaw;

    // Also takes what was written after the last read.
    void step() {
        script::Script& s = script::current();
        for (; writesSeen_ < s.serial.writes.size(); ++writesSeen_) {
            callerSaw += s.serial.writes[writesSeen_];
            if (!greeted_ && callerSaw.find("Q ends.\n") != std::string::npos) {
                greeted_ = true;
                for (const std::string& k : keys) s.serial.reads.push_back(k);
                laterAt_ = Clock::now() + 300ms;
            }
            if (onOutput) onOutput(*this);
        }
        if (greeted_ && !later.empty() && Clock::now() >= laterAt_) {
            s.serial.reads.push_back(later);
            later.clear();
        }
    }

private:
    bool greeted_ = false;
    size_t writesSeen_ = 0;
    Clock::time_point laterAt_{};
};

// On a full null-modem cable carrier detect follows the terminal's DTR:
// the terminal's program ends, and so does the call, also while the engine
// waits for a key. A cable without it leaves carrier detect off, and the
// call stays until Q.
TEST_F(ScriptedNode, ADirectCallEndsWhenCarrierDetectDrops) {
    line.ModemLines = true;
    options.direct = true;
    ScriptedTerminal terminal;
    terminal.keys = {"a"};
    terminal.later = "Q";  // ends the call if the lost carrier did not
    size_t sawBeforeLoss = 0;
    terminal.onOutput = [&](ScriptedTerminal& t) {
        if (sawBeforeLoss == 0 && t.callerSaw.find("\n97\n") != std::string::npos) {
            sawBeforeLoss = t.callerSaw.size();
            script::current().serial.carrier = false;
        }
    };
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(serve(), 0);
    EXPECT_NE(log().find(": carrier lost"), std::string::npos) << log();
    EXPECT_EQ(terminal.callerSaw.size(), sawBeforeLoss) << terminal.callerSaw;
    EXPECT_LT(Clock::now() - start, TModemLine::kCheck + 2s);
}

TEST_F(ScriptedNode, ADirectCallWithoutCarrierDetectAtItsStartIgnoresIt) {
    line.ModemLines = true;
    options.direct = true;
    script::current().serial.carrier = false;
    ScriptedTerminal terminal;
    terminal.keys = {"a"};
    terminal.later = "Q";
    EXPECT_EQ(serve(), 0);
    terminal.step();
    EXPECT_NE(log().find(": the caller left"), std::string::npos) << log();
    EXPECT_NE(terminal.callerSaw.find("\n97\nGoodbye.\n"), std::string::npos) << terminal.callerSaw;
}

}  // namespace
