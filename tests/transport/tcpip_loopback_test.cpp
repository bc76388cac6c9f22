// The TCP/IP line on real loopback connections, natively and under Wine:
// listening on a free port, accepting, calling out, adopting by number in
// this process and in a child that inherited the socket, the peer closing
// or resetting, Abort from another thread, and what is left open after.
// The peer is a plain socket of this test, written without the line.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/abort.h"
#include "tests/support/bytes.h"
#include "tests/support/cpu_time.h"
#include "tests/support/process.h"
#include "tests/support/raw_pipe.h"
#include "tests/support/raw_socket.h"
#include "tests/support/unchanged.h"

#include "transport/tcpip.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kBound = std::chrono::seconds(10);  // for events that come in milliseconds

// A child process of the test, with every inheritable socket handed down.
class Child : public support::Child {
public:
    explicit Child(const std::vector<std::string>& args) : started(start(TCPIP_CHILD, args)) {}
    const bool started;
};

using support::setAbort;

class Loopback : public ::testing::Test {
protected:
    // Counted before the fixture's line and ends exist, checked after all are
    // gone: an object's life leaves no descriptor or handle behind.
    support::Unchanged unchanged_;

    void SetUp() override {
        raw::startup();
        ASSERT_EQ(server.Initialize(0, 0), 1) << "no listening socket on a free port";
        port = raw::localPort(server.Listener);
        ASSERT_NE(port, 0);
    }

    void TearDown() override {
        for (raw::Socket s : peers) raw::closeSocket(s);
    }

    raw::Socket callIn(bool smallReceiveBuffer = false) {
        const raw::Socket s = raw::connectTo(port, smallReceiveBuffer);
        EXPECT_NE(s, raw::kNone) << "the peer could not connect";
        peers.push_back(s);
        return s;
    }

    // WaitClient never waits: ask until the caller is seen.
    uint16_t accept(TTcpip& line) {
        const auto until = Clock::now() + kBound;
        for (;;) {
            if (const uint16_t n = line.WaitClient()) return n;
            if (Clock::now() > until) return 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // A caller accepted by another line, on the server's listening socket.
    uint16_t acceptOn(TTcpip& line) {
        line.Listener = server.Listener;
        const uint16_t n = accept(line);
        line.Listener = 0;
        return n;
    }

    // A caller accepted by the server: the peer's socket.
    raw::Socket connected(bool smallReceiveBuffer = false) {
        const raw::Socket s = callIn(smallReceiveBuffer);
        EXPECT_NE(accept(server), 0) << "no caller accepted";
        return s;
    }

    TTcpip server;
    uint16_t port = 0;
    std::vector<raw::Socket> peers;
};

using support::text;

TEST_F(Loopback, ListeningAnswersAtOnceWithNobodyWaiting) {
    EXPECT_STREQ(server.ClientIP, "0.0.0.0");
    EXPECT_EQ(server.Sock, 0u);
    const auto before = Clock::now();
    EXPECT_EQ(server.WaitClient(), 0);
    EXPECT_LT(Clock::now() - before, std::chrono::seconds(1)) << "WaitClient waited";
    EXPECT_EQ(server.Sock, 0u);
}

TEST_F(Loopback, AcceptsACallerAndTalksBothWays) {
    const raw::Socket peer = callIn();
    const uint16_t number = accept(server);
    ASSERT_NE(number, 0);
    EXPECT_EQ(server.Sock, number);
    EXPECT_STREQ(server.ClientIP, "127.0.0.1");
    EXPECT_STREQ(server.ClientName, "127.0.0.1");

    raw::sendAll(peer, "hello");
    std::string got;
    for (int i = 0; i < 5; ++i) got.push_back(static_cast<char>(server.ReadByte()));
    EXPECT_EQ(got, "hello");
    EXPECT_EQ(server.BytesReady(), 0);

    uint8_t out[] = {'w', 'o', 'r', 'l', 'd'};
    server.SendBytes(out, 5);
    server.SendByte('!');
    EXPECT_EQ(raw::receive(peer, 6), "world!");

    // Staged: two full blocks go out at once, the rest with the flush.
    std::string block(300, 's');
    server.BufferBytes(support::bytes(block), 300);
    EXPECT_EQ(server.TxBytes, 44);
    EXPECT_EQ(raw::receive(peer, 256).size(), 256u);
    server.UnbufferBytes();
    EXPECT_EQ(raw::receive(peer, 44), std::string(44, 's'));
    EXPECT_EQ(server.Carrier(), 1);
}

TEST_F(Loopback, ARefillTakes2048Bytes) {
    const raw::Socket peer = connected();
    std::string bytes;
    for (int i = 0; i < 5000; ++i) bytes.push_back(static_cast<char>(i * 7));
    raw::sendAll(peer, bytes);

    // Each ReadByte that finds the buffer empty refills it; what the refill
    // brought is that byte and what stays buffered.
    std::string got;
    int largest = 0;
    while (got.size() < bytes.size() && server.Carrier() == 1) {
        got.push_back(static_cast<char>(server.ReadByte()));
        largest = std::max(largest, server.RxBytes + 1);
        uint8_t dest[4096];
        got += text(dest, server.ReadBytes(dest, server.RxBytes));
    }
    EXPECT_EQ(got, bytes);
    EXPECT_EQ(largest, 2048);
}

TEST_F(Loopback, ThePeersEndSetsDropped) {
    for (bool viaReset : {false, true}) {
        SCOPED_TRACE(viaReset ? "reset" : "orderly close");
        TTcpip line;
        ASSERT_EQ(line.Initialize(0, 0), 1);
        const raw::Socket peer = raw::connectTo(raw::localPort(line.Listener));
        ASSERT_NE(accept(line), 0);
        raw::sendAll(peer, "x");
        EXPECT_EQ(line.ReadByte(), 'x');
        if (viaReset)
            raw::reset(peer);
        else
            raw::closeSocket(peer);
        EXPECT_EQ(line.ReadByte(), 0);
        EXPECT_EQ(line.Dropped, 1);
        EXPECT_EQ(line.Carrier(), 0);
        EXPECT_EQ(line.BytesReady(), 0);
    }
}

// On POSIX a send into a connection the peer has ended raises SIGPIPE,
// which would end the host with every caller on it.
TEST_F(Loopback, SendingToAGonePeerNeverKillsTheProcess) {
    // After an orderly close the first send still goes; the peer answers it
    // with a reset, and the next send is the one that would raise it.
    raw::Socket peer = connected();
    raw::closeSocket(peer);
    peers.clear();
    uint8_t out[64] = {};
    for (int i = 0; i < 100 && server.Carrier() == 1; ++i) server.SendBytes(out, sizeof out);
    EXPECT_EQ(server.Carrier(), 0) << "sends to a reset connection kept succeeding";
    server.BufferBytes(out, 64);
    server.UnbufferBytes();
}

// A send loop's pause after bytes went out is paced: each pause ends a
// millisecond after the previous one was due, and never before it is due,
// on either platform. So sends of nothing back to back, each one pause,
// have taken at least a millisecond each, counted from the first.
TEST_F(Loopback, PacedPausesNeverEndBeforeTheyAreDue) {
    connected();
    // Long after this thread's last pause: the first is a whole millisecond.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    uint8_t none = 0;
    constexpr int kPauses = 200;
    int early = 0;
    std::string first;
    const auto start = Clock::now();
    for (int k = 1; k <= kPauses; ++k) {
        server.SendBytes(&none, 0);
        const auto elapsed = Clock::now() - start;
        if (elapsed < std::chrono::milliseconds(k)) {
            if (early++ == 0)
                first = "pause " + std::to_string(k) + " ended after " +
                        std::to_string(std::chrono::duration<double, std::milli>(elapsed).count()) + " ms";
        }
    }
    EXPECT_EQ(early, 0) << early << " of " << kPauses << " pauses ended before they were due; the first: " << first;
}

TEST_F(Loopback, AbortFromAnotherThreadEndsAWaitingRead) {
    connected();
    std::atomic<bool> reading{false};
    std::thread owner([&] {
        while (!reading.load()) std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        setAbort(server);
    });
    reading.store(true);
    uint8_t dest[8];
    const auto before = Clock::now();
    EXPECT_EQ(server.ReadBytes(dest, 8), 0);
    owner.join();
    EXPECT_LT(Clock::now() - before, kBound);
    EXPECT_EQ(server.Carrier(), 1) << "an aborted read is no lost line";
}

TEST_F(Loopback, AbortFromAnotherThreadEndsRetriesToAReaderThatNeverReads) {
    connected(true);
    raw::smallBuffer(static_cast<raw::Socket>(server.Sock), SO_SNDBUF);
    std::thread owner([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        setAbort(server);
    });
    std::vector<uint8_t> lots(60000, 'n');
    server.SendBytes(lots.data(), static_cast<uint16_t>(lots.size()));
    owner.join();
    EXPECT_EQ(server.Carrier(), 1) << "a full send buffer is no lost line";
    server.ClosePort();
    const size_t arrived = raw::receive(peers.back(), lots.size()).size();
    EXPECT_LT(arrived, lots.size()) << "everything was taken: the retries never waited";
}

// Processor time of the calling thread (under Windows of the whole
// process: the test's other threads sleep meanwhile).
using support::threadProcessorTime;

// A caller who stops reading: the send sleeps until the socket has room,
// so the stall costs next to no processor (retrying every millisecond cost
// 2.5% of a core here, 5% under Wine), and it goes on at once when the
// caller reads again, with every byte delivered once.
TEST_F(Loopback, AFullSocketWaitsForRoomWithoutSpinning) {
    const raw::Socket peer = connected(true);
    raw::smallBuffer(static_cast<raw::Socket>(server.Sock), SO_SNDBUF);
    std::vector<uint8_t> lots(60000);
    for (size_t i = 0; i < lots.size(); ++i) lots[i] = static_cast<uint8_t>(i * 7);
    std::atomic<double> stalledShare{-1};
    std::atomic<bool> done{false};
    std::thread sender([&] {
        const auto t0 = Clock::now();
        const double cpu0 = threadProcessorTime();
        // Fills the buffers within milliseconds, then stalls until the
        // peer reads; the share is taken over the whole call.
        server.SendBytes(lots.data(), static_cast<uint16_t>(lots.size()));
        const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
        stalledShare = (threadProcessorTime() - cpu0) / wall;
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_FALSE(done) << "the send finished although nobody read";
    const std::string got = raw::receive(peer, lots.size());
    sender.join();
    EXPECT_EQ(got, text(lots.data(), lots.size()));
    EXPECT_EQ(server.Carrier(), 1);
    std::printf("a stalled send: %.2f%% of a core\n", stalledShare.load() * 100);
    // Mostly stalled time; a bound with room for a loaded machine, and for
    // Wine's process time, which moves in steps of about 16 ms.
#if defined(_WIN32)
    constexpr double kMost = 0.03;
#else
    constexpr double kMost = 0.012;
#endif
    EXPECT_LT(stalledShare.load(), kMost) << "the stalled send took " << stalledShare.load() * 100 << "% of a core";
}

// 64 callers at once all reach the accept queue. With a small backlog the
// handshakes past it were dropped, to be retried after a second, or, with
// SYN cookies, left callers "connected" to nobody; either way not accepted
// within the bound, which leaves a loaded machine ample room.
TEST_F(Loopback, ABurstOfCallersIsAllAccepted) {
    constexpr int kCallers = 64;
    for (int i = 0; i < kCallers; ++i) peers.push_back(raw::startConnect(port));
    int accepted = 0;
    const auto until = Clock::now() + std::chrono::milliseconds(900);
    while (accepted < kCallers && Clock::now() < until) {
        if (const uint16_t n = server.WaitClient()) {
            ++accepted;
            raw::closeSocket(static_cast<raw::Socket>(n));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    server.Sock = 0;
    EXPECT_EQ(accepted, kCallers);
}

// An owner that serves callers one after another on the listening object
// itself: caller B gets neither caller A's unread input nor what was staged
// for A.
TEST_F(Loopback, NothingCrossesFromOneCallerToTheNext) {
    const raw::Socket a = callIn();
    const uint16_t first = accept(server);
    ASSERT_NE(first, 0);
    raw::sendAll(a, "from A");
    ASSERT_EQ(server.ReadByte(), 'f');
    server.BufferByte('a');
    const raw::Socket b = callIn();
    raw::sendAll(b, "B");
    ASSERT_NE(accept(server), 0);
    raw::closeSocket(static_cast<raw::Socket>(first));
    EXPECT_EQ(server.ReadByte(), 'B');
    EXPECT_EQ(server.BytesReady(), 0) << "caller A's input reached caller B";
    server.BufferByte('b');
    server.UnbufferBytes();
    EXPECT_EQ(raw::receive(b, 2, 300), "b");
}

TEST_F(Loopback, ConnectServer) {
    for (const char* host : {"127.0.0.1", "localhost"}) {
        SCOPED_TRACE(host);
        TTcpip caller;
        EXPECT_EQ(caller.ConnectServer(host, raw::closedPort()), 0);
        EXPECT_EQ(caller.Dropped, 1);
        EXPECT_EQ(caller.Carrier(), 0);
        // The failed socket stays in Sock and the next set-up overwrites it
        // without closing it: it is the owner's to close.
        const uint32_t failed = caller.Sock;

        // A later success does not clear Dropped: the line stays down.
        EXPECT_EQ(caller.ConnectServer(host, port), 1);
        if (failed != 0) raw::closeSocket(static_cast<raw::Socket>(failed));
        EXPECT_EQ(caller.Dropped, 1);
        EXPECT_EQ(caller.HostAddr >> 24, 127u);
        TTcpip answering;
        ASSERT_NE(acceptOn(answering), 0);
        uint8_t b = 'c';
        caller.SendBytes(&b, 1);
        caller.ClosePort();
        EXPECT_EQ(answering.ReadByte(), 0) << "a dropped line sent";

        TTcpip fresh;
        ASSERT_EQ(fresh.ConnectServer(host, port), 1);
        EXPECT_EQ(fresh.Dropped, 0);
        EXPECT_EQ(fresh.HostAddr, 0x7F000001u);
        // WaitClient forgets the socket it held: the owner's to close.
        const uint32_t forgotten = server.Sock;
        ASSERT_NE(accept(server), 0);
        if (forgotten != 0) raw::closeSocket(static_cast<raw::Socket>(forgotten));
        fresh.SendBytes(&b, 1);
        EXPECT_EQ(server.ReadByte(), 'c');
        server.SendByte('s');
        EXPECT_EQ(fresh.ReadByte(), 's');
    }
}

TEST_F(Loopback, AdoptsASocketByNumberInThisProcess) {
    const raw::Socket peer = connected();
    const uint32_t number = server.Sock;
    server.Sock = 0;  // handed on
    TTcpip node;
    ASSERT_EQ(node.Initialize(0, static_cast<uint16_t>(number)), 1);
    EXPECT_EQ(node.Sock, number);
    EXPECT_EQ(node.Listener, 0u);
    raw::sendAll(peer, "a");
    EXPECT_EQ(node.ReadByte(), 'a');
    node.SendByte('b');
    EXPECT_EQ(raw::receive(peer, 1), "b");
}

bool underWine() {
#if defined(_WIN32)
    return GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr;
#else
    return false;
#endif
}

// A number that is no socket is taken all the same; the first read finds
// the error and sets Dropped, and a waiting read does not wait for it: not
// for a number that is no open descriptor, nor for an open pipe end whose
// writer is open and silent (which never polls readable), nor for an open
// file. Abort from another thread only ends a read that failed to see it.
TEST_F(Loopback, AdoptingANumberThatIsNoSocket) {
    int32_t pipeRead = -1, pipeWrite = -1;
    ASSERT_TRUE(raw::makePipe(pipeRead, pipeWrite));
    raw::keepOutOfChildren(pipeRead);
    raw::keepOutOfChildren(pipeWrite);
    const std::string path = ::testing::TempDir() + "tcpip_adopts_a_file";
    const int32_t file = raw::openScratchFile(path.c_str());
    ASSERT_GE(file, 0) << path;
    struct Kind {
        const char* name;
        uint32_t number;
    };
    const Kind kinds[] = {
        {"no open descriptor", 0xFFF0},
        {"a pipe's silent read end", static_cast<uint32_t>(pipeRead)},
        {"an open file", static_cast<uint32_t>(file)},
    };
    struct Read {
        const char* name;
        uint16_t (*answer)(TTcpip&);
    };
    const Read reads[] = {
        {"ReadByte", [](TTcpip& l) -> uint16_t { return l.ReadByte(); }},
        {"ReadBytes", [](TTcpip& l) -> uint16_t {
             uint8_t b[8];
             return l.ReadBytes(b, sizeof b);
         }},
        {"BytesReady", [](TTcpip& l) -> uint16_t { return l.BytesReady(); }},
    };
    for (const Kind& k : kinds) {
        for (const Read& r : reads) {
            SCOPED_TRACE(std::string(k.name) + ", " + r.name);
            ASSERT_LE(k.number, 0xFFFFu);
            TTcpip line;
            ASSERT_EQ(line.Initialize(0, static_cast<uint16_t>(k.number)), 1);
            EXPECT_EQ(line.Sock, k.number);
            EXPECT_EQ(line.Carrier(), 1);
            std::atomic<bool> done{false};
            std::thread owner([&] {
                for (auto until = Clock::now() + std::chrono::seconds(3); !done.load() && Clock::now() < until;)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                setAbort(line);
            });
            EXPECT_EQ(r.answer(line), 0);
            done.store(true);
            owner.join();
            EXPECT_EQ(line.Dropped, 1) << "the read waited until Abort instead of finding the error";
            EXPECT_EQ(line.Carrier(), 0);
            line.Sock = 0;  // not ours to close
        }
    }
    raw::close(file);
    raw::close(pipeRead);
    raw::close(pipeWrite);
}

TEST_F(Loopback, AChildAdoptsTheSocketItInherited) {
    // Wine 8 hands the handle down, but only recv works on it in the child:
    // send and getsockopt answer 10038 (not a socket) there.
    if (underWine()) GTEST_SKIP() << "Wine cannot send on a socket a child inherited (error 10038)";
    const raw::Socket peer = connected();
    Child child({"adopt", std::to_string(server.Sock)});
    ASSERT_TRUE(child.started);
    raw::sendAll(peer, "k");
    EXPECT_EQ(raw::receive(peer, 9), "adopted:k");
    EXPECT_EQ(child.wait(), 0);
}

// A node that held the listening socket would keep the port bound after
// the host has gone.
TEST_F(Loopback, AChildDoesNotInheritTheListeningSocket) {
    Child child({"hold"});
    ASSERT_TRUE(child.started);
    server.ClosePort();
    TTcpip again;
    EXPECT_EQ(again.Initialize(port, 0), 1) << "the port is still held, by the child";
}

// The fixture's count sees every descriptor and handle the test leaves.
TEST_F(Loopback, NothingIsLeftOpen) {
    std::vector<uint32_t> held;
    {
        TTcpip listener;
        ASSERT_EQ(listener.Initialize(0, 0), 1);
        TTcpip caller;
        ASSERT_EQ(caller.ConnectServer("127.0.0.1", raw::localPort(listener.Listener)), 1);
        ASSERT_NE(accept(listener), 0);
        held = {listener.Sock, listener.Listener, caller.Sock};
        caller.SendByte('x');
        EXPECT_EQ(listener.ReadByte(), 'x');
        for (uint32_t s : held) EXPECT_TRUE(raw::isOpen(s)) << s;
        listener.ClosePort();
        EXPECT_FALSE(raw::isOpen(held[0])) << "data socket";
        EXPECT_FALSE(raw::isOpen(held[1])) << "listening socket";
        EXPECT_EQ(listener.Sock, 0u);
        EXPECT_EQ(listener.Listener, 0u);
    }
    EXPECT_FALSE(raw::isOpen(held[2])) << "the destructor left the caller's socket open";
}

#if !defined(_WIN32)
// A process started with its standard input closed gets its first socket
// as descriptor 0, which the line would take for "no socket".
TEST_F(Loopback, NoSocketIsHeldAsDescriptorZero) {
    const int savedInput = dup(0);
    ASSERT_GE(savedInput, 0);
    close(0);
    TTcpip listener, caller;
    const uint16_t listened = listener.Initialize(0, 0);
    close(0);  // and once more for the socket that calls out
    const uint16_t called = caller.ConnectServer("127.0.0.1", port);
    const bool zeroOpen = fcntl(0, F_GETFD) != -1;
    dup2(savedInput, 0);
    close(savedInput);
    EXPECT_EQ(listened, 1);
    EXPECT_EQ(called, 1);
    EXPECT_NE(listener.Listener, 0u);
    EXPECT_NE(caller.Sock, 0u);
    EXPECT_FALSE(zeroOpen) << "descriptor 0 was kept open";
    EXPECT_NE(accept(server), 0);
    caller.SendByte('z');
    EXPECT_EQ(server.ReadByte(), 'z');
}
#endif

// A line derived in another module than comm, as an owner's may be: the
// inherited staging reaches its override of the flush.
class CountingLine : public TTcpip {
public:
    int flushes = 0;
    void UnbufferBytes() override {
        ++flushes;
        TTcpip::UnbufferBytes();
    }
};

TEST_F(Loopback, InheritedStagingFlushesThroughTheOverride) {
    const raw::Socket peer = callIn();
    CountingLine line;
    ASSERT_NE(acceptOn(line), 0);
    for (int i = 0; i < 128; ++i) line.BufferByte('a');
    EXPECT_EQ(line.flushes, 1);
    std::string more(300, 'b');
    line.BufferBytes(support::bytes(more), 300);
    EXPECT_EQ(line.flushes, 3);
    EXPECT_EQ(raw::receive(peer, 384).size(), 384u);
}

}  // namespace
