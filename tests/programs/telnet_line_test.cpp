// tcphost's telnet line on real loopback connections, where time and a
// full socket are real: keys whose bytes come in two segments, and a door's
// connection written by two threads at once.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "programs/common/door_process.h"
#include "programs/tcphost/telnet.h"
#include "tests/support/raw_socket.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr uint8_t IAC = 255, WILL = 251, WONT = 252, DO = 253, DONT = 254;

// A connected loopback pair: the caller's end and the node's.
struct Connection {
    raw::Socket caller = raw::kNone;
    raw::Socket node = raw::kNone;

    explicit Connection(bool smallBuffers = false) {
        raw::startup();
        raw::Socket listener = socket(AF_INET, SOCK_STREAM, 0);
        const sockaddr_in a = raw::loopback(0);
        bind(listener, reinterpret_cast<const sockaddr*>(&a), sizeof a);
        listen(listener, 1);
        caller = raw::connectTo(raw::localPort(static_cast<uint32_t>(listener)), smallBuffers);
        node = accept(listener, nullptr, nullptr);
        if (smallBuffers) raw::smallBuffer(node, SO_SNDBUF);
        raw::closeSocket(listener);
    }
    ~Connection() {
        if (caller != raw::kNone) raw::closeSocket(caller);
    }
};

void sendBytes(raw::Socket s, const std::string& bytes) { raw::sendAll(s, bytes); }

// The engine's line: the node's end adopted, the opening read off.
struct EngineLine {
    Connection c;
    TTelnet line;
    explicit EngineLine(TTelnet::Charset charset = TTelnet::Charset::Cp437)
        : line(TTelnet::Bytes::ForTheEngine, charset) {
        EXPECT_EQ(line.Initialize(0, static_cast<uint16_t>(c.node)), 1);
        line.Open();
        EXPECT_EQ(raw::receive(c.caller, sizeof telnet::kOpening).size(), sizeof telnet::kOpening);
    }
};

// A key's sequence that reaches the node in two segments is one key when
// its rest comes within the console's gap, on every kind of read.
TEST(TelnetLine, KeySplitAcrossSegmentsIsOneKey) {
    EngineLine e;
    sendBytes(e.c.caller, "\x1b[");
    std::this_thread::sleep_for(milliseconds(2));
    sendBytes(e.c.caller, "B");
    EXPECT_EQ(e.line.ReadByte(), 0);
    EXPECT_EQ(e.line.ReadByte(), 80);

    // ReadBytes, and BytesReady, which says 1 only for a whole key.
    sendBytes(e.c.caller, "\x1bO");
    std::this_thread::sleep_for(milliseconds(5));
    EXPECT_EQ(e.line.BytesReady(), 0);
    sendBytes(e.c.caller, "P");
    uint8_t keys[4] = {};
    const auto until = steady_clock::now() + milliseconds(2000);
    while (e.line.BytesReady() == 0 && steady_clock::now() < until) std::this_thread::sleep_for(milliseconds(1));
    ASSERT_EQ(e.line.ReadBytes(keys, sizeof keys), 2);
    EXPECT_EQ(keys[0], 0);
    EXPECT_EQ(keys[1], 59);
}

// An Esc with nothing after it is the Esc key once the gap has passed, and
// what comes after the gap is keys of its own.
TEST(TelnetLine, EscAloneAfterTheGap) {
    EngineLine e;
    sendBytes(e.c.caller, "\x1b");
    const auto start = steady_clock::now();
    EXPECT_EQ(e.line.ReadByte(), 27);
    const auto waited = steady_clock::now() - start;
    EXPECT_GE(waited, milliseconds(45));
    EXPECT_LT(waited, milliseconds(1000));
    std::this_thread::sleep_for(milliseconds(60));
    sendBytes(e.c.caller, "[B");
    EXPECT_EQ(e.line.ReadByte(), '[');
    EXPECT_EQ(e.line.ReadByte(), 'B');
}

// The bytes a door's caller reads back, telnet undone: the data, and every
// command counted; false at the first byte after IAC that no command starts.
struct CallerView {
    std::string data;
    size_t commands = 0;
    bool broken = false;
    int state = 0;  // 0 data, 1 after IAC, 2 the option of a command

    void take(const char* bytes, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            const auto b = static_cast<uint8_t>(bytes[i]);
            if (state == 0) {
                if (b == IAC)
                    state = 1;
                else
                    data.push_back(static_cast<char>(b));
            } else if (state == 1) {
                if (b == IAC) {
                    data.push_back(static_cast<char>(IAC));
                    state = 0;
                } else if (b >= WILL && b <= DONT) {
                    state = 2;
                } else {
                    broken = true;
                    state = 0;
                }
            } else {
                ++commands;
                state = 0;
            }
        }
    }
};

// A door's connection: one line reads the caller (and answers its
// requests) while the other writes the door's 0xFF-rich bytes. With the
// caller asking for an option every half millisecond, and socket buffers
// small enough that most sends take only part of what they are offered,
// everything the door wrote arrives exactly, and no answer cuts an escaped
// pair. (Two lines answering and writing each on their own corrupt this
// stream within some 30 ms.)
TEST(TelnetLine, DoorOutputAndAnswersShareOneWriter) {
    Connection c(true);
    const uint16_t second = door::duplicateSocket(static_cast<uint16_t>(c.node));
    ASSERT_NE(second, 0);
    TTelnet in(TTelnet::Bytes::AsTheyAre), out(TTelnet::Bytes::AsTheyAre);
    telnet::Link link;
    in.ShareOutput(link);
    out.ShareOutput(link);
    ASSERT_EQ(in.Initialize(0, static_cast<uint16_t>(c.node)), 1);
    ASSERT_EQ(out.Initialize(0, second), 1);
    in.Open();

    constexpr size_t kTotal = 2u << 20;
    std::string door(kTotal, '\xff');
    for (size_t i = 0; i < kTotal; i += 3) door[i] = static_cast<char>(i / 3);

    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (size_t at = 0; at < kTotal; at += 65535) {
            const size_t n = kTotal - at < 65535 ? kTotal - at : 65535;
            out.SendBytes(reinterpret_cast<uint8_t*>(door.data()) + at, static_cast<uint16_t>(n));
        }
    });
    std::thread reader([&] {
        uint8_t bytes[2048];
        while (!done.load()) in.ReadBytes(bytes, sizeof bytes);
    });
    std::thread asker([&] {
        // Alternately offered and withdrawn: each offer is a change, and
        // is refused anew.
        const char ask[] = {char(IAC), char(WILL), 5, char(IAC), char(WONT), 5};
        while (!done.load()) {
            sendBytes(c.caller, std::string(ask, sizeof ask));
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });

    CallerView view;
    char buffer[65536];
    const size_t opening = sizeof telnet::kOpening / 3;
    const auto until = steady_clock::now() + std::chrono::seconds(60);
    while (view.data.size() < kTotal && !view.broken && steady_clock::now() < until && raw::readable(c.caller, 5000)) {
        const int n = static_cast<int>(recv(c.caller, buffer, sizeof buffer, 0));
        if (n <= 0) break;
        view.take(buffer, static_cast<size_t>(n));
    }
    done.store(true);
    std::atomic_ref<uint16_t>(in.Abort).store(1);
    std::atomic_ref<uint16_t>(out.Abort).store(1);
    writer.join();
    reader.join();
    asker.join();
    EXPECT_FALSE(view.broken) << "an answer landed inside an escaped pair";
    EXPECT_EQ(view.data.size(), kTotal);
    EXPECT_TRUE(view.data == door) << "the door's bytes arrived changed";
    EXPECT_GT(view.commands, opening + 100) << "too few answers to show anything";
    in.ClosePort();
    out.ClosePort();
}

}  // namespace
