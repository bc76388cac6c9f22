// The door relay in this process, with real doors (cat, wc, sh) and a real
// caller: the far end of a loopback connection that this test plays, as
// tcpnode's caller is. What every call must keep: each byte the door wrote
// reaches the caller, whenever the caller half-closes; a door that ends its
// output ends the call; nothing of a call is left behind.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>

#include "programs/door/relay.h"
#include "tests/support/bytes.h"
#include "tests/support/handles.h"
#include "tests/support/raw_socket.h"
#include "transport/tcpip.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Bounds that only make a broken relay fail fast.
constexpr auto kCallBound = std::chrono::seconds(10);

// The threads /proc lists once it lists no more than `most`, or after a
// second: a joined thread's entry goes a moment after its join returns
// (the kernel wakes the joiner before it takes the thread away), and on a
// loaded machine that moment can be seen.
long threadsDownTo(long most) {
    const auto until = steady_clock::now() + std::chrono::seconds(1);
    long n = support::threadCount();
    while (n > most && steady_clock::now() < until) {
        std::this_thread::sleep_for(milliseconds(1));
        n = support::threadCount();
    }
    return n;
}

// One call: the node's two lines on the accepted socket, the caller's end
// here. The relay runs on a thread of its own, as tcpnode's main thread.
class Call {
public:
    explicit Call(std::vector<std::string> command, bool pipes = true) : words_(std::move(command)) {
        for (auto& w : words_) argv_.push_back(w.data());
        argv_.push_back(nullptr);
        const raw::Socket listener = socket(AF_INET, SOCK_STREAM, 0);
        const sockaddr_in any = raw::loopback(0);
        bind(listener, reinterpret_cast<const sockaddr*>(&any), sizeof any);
        listen(listener, 1);
        caller = raw::connectTo(raw::localPort(static_cast<uint32_t>(listener)));
        const raw::Socket node = accept(listener, nullptr, nullptr);
        raw::closeSocket(listener);
        in_ = new TTcpip;
        out_ = new TTcpip;
        in_->Initialize(0, static_cast<uint16_t>(node));
        out_->Initialize(0, door::duplicateSocket(static_cast<uint16_t>(node)));
        door::keepOutOfChildren(node);
        setup.command = argv_.data();
        setup.pipes = pipes;
        relay_ = std::async(std::launch::async, [this] {
            door::Exit e;
            std::string reason;
            started_ = door::serveCaller(*in_, *out_, setup, e, reason);
            // The node's end of the call: its lines go, and the caller is
            // hung up.
            delete in_;
            delete out_;
            return e;
        });
    }
    ~Call() {
        ended();
        if (caller != raw::kNone) raw::closeSocket(caller);
    }

    // Whether the relay ended within the bound.
    bool ended(milliseconds bound = std::chrono::duration_cast<milliseconds>(kCallBound)) {
        if (!relay_.valid()) return true;
        if (relay_.wait_for(bound) != std::future_status::ready) return false;
        exit_ = relay_.get();
        return true;
    }
    door::Exit exit() const { return exit_; }
    bool started() const { return started_; }

    // Everything the caller is sent until the node hangs it up (or nothing
    // comes for the bound).
    std::string received() { return raw::receive(caller, SIZE_MAX, 10000); }

    raw::Socket caller = raw::kNone;
    door::DoorSetup setup;

private:
    std::vector<std::string> words_;
    std::vector<char*> argv_;
    TTcpip* in_ = nullptr;
    TTcpip* out_ = nullptr;
    std::future<door::Exit> relay_;
    door::Exit exit_;
    bool started_ = false;
};

// The caller sends `bytes` (on a thread, so that a door that echoes can be
// read meanwhile) and half-closes: before reading anything, or once the
// echo has come back whole.
enum class HalfClose { BeforeTheEcho, AfterTheEcho };
struct Transfer {
    const char* name;
    std::vector<std::string> door;
    size_t size;
    HalfClose when;
};

std::string expected(const Transfer& t, const std::string& sent) {
    return t.door[0] == "cat" ? sent : std::to_string(sent.size()) + "\n";
}

class HalfCloseTest : public ::testing::TestWithParam<Transfer> {};

TEST_P(HalfCloseTest, EveryByteTheDoorWroteReachesTheCaller) {
    const Transfer& t = GetParam();
    const std::string sent = support::pattern(t.size);
    const std::string want = expected(t, sent);
    Call call(t.door);
    const auto t0 = steady_clock::now();
    std::string got;
    std::thread sender([&] {
        raw::sendAll(call.caller, sent);
        if (t.when == HalfClose::BeforeTheEcho) shutdown(call.caller, SHUT_WR);
    });
    if (t.when == HalfClose::AfterTheEcho && t.door[0] == "cat") {
        got = raw::receive(call.caller, sent.size(), 10000);
    }
    sender.join();
    if (t.when == HalfClose::AfterTheEcho) shutdown(call.caller, SHUT_WR);
    got += call.received();
    ASSERT_TRUE(call.ended()) << "the call did not end";
    EXPECT_LT(steady_clock::now() - t0, kCallBound);
    EXPECT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want) << "the bytes differ";
    EXPECT_EQ(call.exit().code, 0);
}

INSTANTIATE_TEST_SUITE_P(
    DoorsAndSizes, HalfCloseTest,
    ::testing::Values(Transfer{"cat_100k_before", {"cat"}, 100 * 1024, HalfClose::BeforeTheEcho},
                      Transfer{"cat_100k_after", {"cat"}, 100 * 1024, HalfClose::AfterTheEcho},
                      Transfer{"cat_1m_before", {"cat"}, 1024 * 1024, HalfClose::BeforeTheEcho},
                      Transfer{"cat_1m_after", {"cat"}, 1024 * 1024, HalfClose::AfterTheEcho},
                      Transfer{"wc_100k_before", {"wc", "-c"}, 100 * 1024, HalfClose::BeforeTheEcho},
                      Transfer{"wc_100k_after", {"wc", "-c"}, 100 * 1024, HalfClose::AfterTheEcho},
                      Transfer{"wc_1m_before", {"wc", "-c"}, 1024 * 1024, HalfClose::BeforeTheEcho},
                      Transfer{"wc_1m_after", {"wc", "-c"}, 1024 * 1024, HalfClose::AfterTheEcho}),
    [](const ::testing::TestParamInfo<Transfer>& tested) { return std::string(tested.param.name); });

// A door that closes its output and goes on: the call ends then, well
// before the 2 s after which a door that ignores its end is asked to go.
TEST(DoorRelay, ADoorThatClosesItsOutputEndsTheCall) {
    Call call({"sh", "-c", "echo bye; exec >&-; exec sleep 30"});
    const auto t0 = steady_clock::now();
    EXPECT_EQ(call.received(), "bye\n");
    ASSERT_TRUE(call.ended());
    EXPECT_LT(steady_clock::now() - t0, milliseconds(1000));
}

// The caller leaves first, 200 times: every thread and every end of every
// call is gone once its relay has returned.
TEST(DoorRelay, CallsLeaveNoThreadNorEndBehind) {
    {
        Call warm({"cat"});
    }
    const long ends = support::openHandles();
    const long before = threadsDownTo(1);  // this thread alone, once the warm call's has gone
    for (int i = 0; i < 200; ++i) {
        Call call({"sh", "-c", "echo hi; exec cat"});
        ASSERT_EQ(raw::receive(call.caller, 3), "hi\n");
        raw::closeSocket(call.caller);
        call.caller = raw::kNone;
        ASSERT_TRUE(call.ended()) << "call " << i;
    }
    EXPECT_EQ(threadsDownTo(before), before);
    EXPECT_EQ(support::openHandles(), ends);
}

}  // namespace
