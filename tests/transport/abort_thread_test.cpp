// Abort set by the owner's other thread ends every wait and retry loop of
// the pipe and TCP lines, on real pipes and loopback: tables of the loops,
// each run while an owner thread sets Abort. The ThreadSanitizer build runs
// these to see that the flag crosses threads without a race. (The serial
// line's table is in serial_test, on the scripted platform: a
// pseudo-terminal has no carrier to keep a write loop going.)

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/abort.h"
#include "tests/support/raw_pipe.h"
#include "tests/support/raw_socket.h"
#include "transport/pipe.h"
#include "transport/tcpip.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Generous: a loop that sees Abort ends within a few of its passes.
constexpr auto kBound = 5s;

using support::setAbort;

uint8_t block[300];


// ---------------------------------------------------------------------------
// Real pipes and loopback: the owner thread sets Abort once the loop has
// had time to retry; the loop must end within the bound. `unstick` lets a
// loop deaf to Abort finish, so that the test fails instead of hanging.

void runAborted(TCom& line, const std::function<void()>& loop, const std::function<void()>& unstick) {
    std::atomic<bool> started{false};
    auto running = std::async(std::launch::async, [&] {
        started = true;
        loop();
    });
    while (!started) std::this_thread::yield();
    std::this_thread::sleep_for(30ms);  // let it retry a few times
    setAbort(line);
    const bool ended = running.wait_for(kBound) == std::future_status::ready;
    EXPECT_TRUE(ended) << "the loop did not see Abort";
    while (running.wait_for(0s) != std::future_status::ready) unstick();
}

#if !defined(_WIN32)
struct PipeLoop {
    const char* name;
    std::function<void(TPipe&)> run;
};

void PrintTo(const PipeLoop& l, std::ostream* os) { *os << l.name; }

class PipeAbort : public testing::TestWithParam<PipeLoop> {};

// A full pipe that nobody reads.
TEST_P(PipeAbort, FromAnotherThreadEndsTheRetries) {
    TPipe line;
    ASSERT_EQ(line.Initialize(), 1);
    line.BufferBytes(block, 100);
    raw::fill(line.TxPipe);  // until not one more byte fits
    runAborted(line, [&] { GetParam().run(line); },
               [&] {
                   char drain[4096];
                   if (raw::read(line.PeerRxPipe, drain, sizeof drain) == 0) std::this_thread::sleep_for(1ms);
               });
}

INSTANTIATE_TEST_SUITE_P(
    Loops, PipeAbort,
    testing::Values(PipeLoop{"SendByte", [](TPipe& l) { l.SendByte(1); }},
                    PipeLoop{"SendBytes", [](TPipe& l) { l.SendBytes(block, 200); }},
                    PipeLoop{"BufferBytesFlush", [](TPipe& l) { l.BufferBytes(block, 300); }}),
    [](const testing::TestParamInfo<PipeLoop>& p) { return std::string(p.param.name); });
#endif

// ---------------------------------------------------------------------------
// TCP on loopback: a caller that never reads, with small buffers filled
// before the loop starts; and a read that waits for bytes that never come.

struct TcpLoop {
    const char* name;
    bool fill;  // fill the send buffers first
    std::function<void(TTcpip&)> run;
};

void PrintTo(const TcpLoop& l, std::ostream* os) { *os << l.name; }

class TcpAbort : public testing::TestWithParam<TcpLoop> {};

TEST_P(TcpAbort, FromAnotherThreadEndsTheLoop) {
    raw::startup();
    TTcpip line;
    ASSERT_EQ(line.Initialize(0, 0), 1);
    const raw::Socket peer = raw::connectTo(raw::localPort(line.Listener), true);
    ASSERT_NE(peer, raw::kNone);
    const auto until = Clock::now() + kBound;
    while (line.WaitClient() == 0 && Clock::now() < until) std::this_thread::sleep_for(1ms);
    ASSERT_NE(line.Sock, 0u) << "no caller accepted";
    line.BufferBytes(block, 100);
    if (GetParam().fill) {
        raw::smallBuffer(static_cast<raw::Socket>(line.Sock), SO_SNDBUF);
        // The line's socket does not block: send until it takes no more.
        while (send(static_cast<raw::Socket>(line.Sock), reinterpret_cast<const char*>(block), sizeof block, 0) > 0) {
        }
    }
    runAborted(line, [&] { GetParam().run(line); },
               [&] {
                   if (GetParam().fill) {
                       raw::receive(peer, 4096, 1);
                   } else {
                       raw::sendAll(peer, "x");
                   }
               });
    EXPECT_EQ(line.Carrier(), 1) << "an aborted loop is no lost line";
    raw::closeSocket(peer);
}

INSTANTIATE_TEST_SUITE_P(
    Loops, TcpAbort,
    testing::Values(TcpLoop{"SendBytes", true, [](TTcpip& l) { l.SendBytes(block, 200); }},
                    TcpLoop{"UnbufferBytes", true, [](TTcpip& l) { l.UnbufferBytes(); }},
                    TcpLoop{"BufferBytesFlush", true, [](TTcpip& l) { l.BufferBytes(block, 300); }},
                    TcpLoop{"ReadByte", false, [](TTcpip& l) { EXPECT_EQ(l.ReadByte(), 0); }},
                    TcpLoop{"ReadBytes", false, [](TTcpip& l) { EXPECT_EQ(l.ReadBytes(block, 10), 0); }}),
    [](const testing::TestParamInfo<TcpLoop>& p) { return std::string(p.param.name); });

}  // namespace
