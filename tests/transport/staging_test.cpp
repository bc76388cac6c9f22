// What every staging line does alike, TSerial, TTcpip and TPipe each over
// the scripted platform: the staging rule through the line's own flush,
// a block of 300, direct output overtaking what is staged, Abort stopping
// the staging, and a flush that makes no room never hanging the caller.
// Each line comes with a small adapter that opens it, reads back its
// platform writes and makes it unable to drain; what only one line does
// stays in that line's own tests.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "tests/support/bytes.h"
#include "transport/pipe.h"
#include "transport/platform/scripted/script.h"
#include "transport/serial.h"
#include "transport/tcpip.h"

namespace {

namespace script = comm::platform::script;

script::Script& the() { return script::current(); }

// A state in which the line's flush can make no room, and the platform
// writes it makes meanwhile: after BufferBytes of 300, and after one more
// BufferByte on the full buffer.
template <typename Line>
struct Undrained {
    const char* name;
    std::function<void(Line&)> setUp;
    size_t writes;
    size_t writesAfterByte;
};

struct SerialAdapter {
    using Line = TSerial;
    static void open(TSerial& line) {
        ASSERT_EQ(line.Initialize(), 1);
        the().calls.clear();
    }
    // The bytes each platform write took, in order.
    static std::vector<std::string> writes() { return the().serial.writes; }
    static std::vector<Undrained<TSerial>> undrained() {
        auto carrierLost = [] {
            the().serial.accepts = {0, 0};
            the().serial.carrier = false;
        };
        return {
            {"port not open", [carrierLost](TSerial&) { carrierLost(); }, 0, 0},
            {"carrier lost before anything was written",
             [carrierLost](TSerial& line) {
                 line.Initialize();
                 carrierLost();
             },
             1, 2},
        };
    }
};

struct TcpipAdapter {
    using Line = TTcpip;
    static void open(TTcpip& line) {
        line.Sock = 9;  // as after an accept
        the().calls.clear();
    }
    static std::vector<std::string> writes() { return the().socket.sent; }
    static std::vector<Undrained<TTcpip>> undrained() {
        return {
            {"no data socket", [](TTcpip&) {}, 0, 0},
            {"the line dropped",
             [](TTcpip& line) {
                 line.Sock = 9;
                 line.Dropped = 1;
             },
             0, 0},
        };
    }
};

struct PipeAdapter {
    using Line = TPipe;
    static void open(TPipe& line) {
        ASSERT_EQ(line.Initialize(), 1);
        the().calls.clear();
    }
    static std::vector<std::string> writes() {
        std::vector<std::string> out;
        for (const auto& w : the().pipe.writes) out.push_back(w.bytes);
        return out;
    }
    static std::vector<Undrained<TPipe>> undrained() {
        return {
            // A broken pipe sets Abort, and nothing is written after.
            {"broken pipe",
             [](TPipe& line) {
                 line.Initialize();
                 the().pipe.writeAnswers = {{0, true}};
             },
             1, 1},
        };
    }
};

template <typename Adapter>
class Staging : public ::testing::Test {
protected:
    void SetUp() override { script::reset(); }
    void TearDown() override { script::reset(); }
};

using Lines = ::testing::Types<SerialAdapter, TcpipAdapter, PipeAdapter>;

class LineNames {
public:
    template <typename T>
    static std::string GetName(int) {
        if (std::is_same_v<T, SerialAdapter>) return "TSerial";
        if (std::is_same_v<T, TcpipAdapter>) return "TTcpip";
        return "TPipe";
    }
};

TYPED_TEST_SUITE(Staging, Lines, LineNames);

// The 128th staged byte flushes the buffer through the line's own
// UnbufferBytes in one write; UnbufferBytes sends what is staged.
TYPED_TEST(Staging, The128thByteFlushesInOneWrite) {
    typename TypeParam::Line line;
    TypeParam::open(line);
    for (int i = 0; i < 127; ++i) line.BufferByte(static_cast<uint8_t>(i));
    EXPECT_TRUE(TypeParam::writes().empty());
    EXPECT_EQ(line.TxBytes, 127);

    line.BufferByte(127);
    EXPECT_EQ(TypeParam::writes(), std::vector<std::string>{support::ascending(0, 128)});
    EXPECT_EQ(line.TxBytes, 0);

    for (int i = 0; i < 3; ++i) line.BufferByte(static_cast<uint8_t>(200 + i));
    line.UnbufferBytes();
    EXPECT_EQ(TypeParam::writes(), (std::vector<std::string>{support::ascending(0, 128), support::ascending(200, 3)}));
    EXPECT_EQ(line.TxBytes, 0);
}

TYPED_TEST(Staging, BufferBytesOf300GiveTwoWritesAnd44Staged) {
    typename TypeParam::Line line;
    TypeParam::open(line);
    std::string data = support::ascending(0, 300);
    line.BufferBytes(support::bytes(data), 300);
    EXPECT_EQ(TypeParam::writes(), (std::vector<std::string>{support::ascending(0, 128), support::ascending(128, 128)}));
    EXPECT_EQ(support::staged(line), support::ascending(256, 44));

    line.UnbufferBytes();
    EXPECT_EQ(TypeParam::writes(), (std::vector<std::string>{support::ascending(0, 128), support::ascending(128, 128), support::ascending(256, 44)}));
    EXPECT_EQ(line.TxBytes, 0);
}

TYPED_TEST(Staging, DirectOutputOvertakesStaged) {
    typename TypeParam::Line line;
    TypeParam::open(line);
    line.BufferByte(1);
    line.BufferByte(2);
    line.SendByte(3);
    std::string more = "\4\5";
    line.SendBytes(support::bytes(more), 2);
    line.UnbufferBytes();
    EXPECT_EQ(TypeParam::writes(), (std::vector<std::string>{"\3", "\4\5", "\1\2"}));
}

// With Abort set, BufferBytes stages nothing and no output path writes;
// what was staged before stays.
TYPED_TEST(Staging, AbortStopsStagingAndWrites) {
    typename TypeParam::Line line;
    TypeParam::open(line);
    for (int i = 0; i < 10; ++i) line.BufferByte(static_cast<uint8_t>(i));
    line.Abort = 1;
    std::string data = support::ascending(0, 300);
    line.BufferBytes(support::bytes(data), 300);
    line.UnbufferBytes();
    line.SendBytes(support::bytes(data), 300);
    line.SendByte(1);
    EXPECT_EQ(support::staged(line), support::ascending(0, 10));
    EXPECT_TRUE(TypeParam::writes().empty());
}

// Mends: a flush that makes no room ends BufferBytes, which would call it
// without end, and BufferByte drops the byte that finds the buffer still
// full.
TYPED_TEST(Staging, FlushThatMakesNoRoomNeverHangsTheCaller) {
    for (const auto& c : TypeParam::undrained()) {
        SCOPED_TRACE(c.name);
        script::reset();
        typename TypeParam::Line line;
        c.setUp(line);
        std::string data = support::ascending(0, 300);
        line.BufferBytes(support::bytes(data), 300);
        EXPECT_EQ(support::staged(line), support::ascending(0, 128));
        EXPECT_EQ(TypeParam::writes().size(), c.writes);

        line.BufferByte(0xEE);
        EXPECT_EQ(support::staged(line), support::ascending(0, 128)) << "a byte that finds the buffer full is dropped";
        EXPECT_EQ(TypeParam::writes().size(), c.writesAfterByte) << "after at most one more try at a flush";
    }
}

}  // namespace
