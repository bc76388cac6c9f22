// tcphost under the loads a sysop's host meets, on real loopback with real
// node processes: a burst of callers all greeted and the one too many told
// so, a long connect-and-close loop, callers that stop reading and then
// reset, the limits per line count and per address, binding one address,
// the log, and the command line. POSIX only, as it starts and watches the
// host with POSIX calls; under Wine, tcphost_test.sh and
// tcphost_telnet_test.sh try tcphost.exe, the busy message included.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "tests/support/handles.h"
#include "tests/support/process.h"
#include "tests/support/raw_socket.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

std::string slurp(const std::string& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

size_t occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Runs tcphost with `args`, its standard output and error in a file.
class Host {
public:
    explicit Host(std::vector<std::string> args) {
        static int serial = 0;
        logPath = ::testing::TempDir() + "tcphost_load_" + std::to_string(getpid()) + "_" + std::to_string(++serial);
        support::ChildSetup setup;
        setup.outputFile = logPath;
        started = process.start(TCPHOST, args, setup);
    }

    ~Host() {
        process.stop();
        process.wait();
        std::remove(logPath.c_str());
    }

    // Until the log holds `what` `times` times; false after 10 s.
    bool logs(const std::string& what, size_t times = 1) const {
        const auto until = Clock::now() + std::chrono::seconds(10);
        while (occurrences(log(), what) < times) {
            if (Clock::now() > until) return false;
            std::this_thread::sleep_for(milliseconds(5));
        }
        return true;
    }

    uint16_t port() const {
        if (!logs("listening on port ")) return 0;
        const std::string l = log();
        return static_cast<uint16_t>(std::atoi(l.c_str() + l.find("listening on port ") + 18));
    }

    std::string log() const { return slurp(logPath); }

    long wait() { return process.wait(); }

    long descriptors() const { return support::openHandlesOf(static_cast<long>(process.id())); }

    support::Child process;
    bool started = false;
    std::string logPath;
};

// Caller sockets, closed at the end; a reset where asked for.
class Callers {
public:
    ~Callers() {
        for (raw::Socket s : all) raw::closeSocket(s);
    }
    raw::Socket add(raw::Socket s) {
        all.push_back(s);
        return s;
    }
    std::vector<raw::Socket> all;
};

void resetOnClose(raw::Socket s) {
    const linger hard{1, 0};
    setsockopt(s, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
}

// What a caller hears until `text` has come, the host closes, or 5 s pass.
bool hears(raw::Socket s, const std::string& text, std::string* got = nullptr) {
    std::string all;
    char buffer[4096];
    const auto until = Clock::now() + std::chrono::seconds(5);
    while (all.find(text) == std::string::npos && Clock::now() < until) {
        if (!raw::readable(s, 100)) continue;
        const int n = static_cast<int>(recv(s, buffer, sizeof buffer, 0));
        if (n <= 0) break;
        all.append(buffer, static_cast<size_t>(n));
    }
    if (got != nullptr) *got = all;
    return all.find(text) != std::string::npos;
}

// Calls served, and callers turned away: one by one while they come a few
// a second, and past that as one line a second with their count.
size_t served(const std::string& log) { return occurrences(log, ": call from "); }
size_t turnedAway(const std::string& log) {
    size_t n = occurrences(log, " turned away: ") + occurrences(log, " gone before being served");
    const std::string summary = " more turned away in a second: ";
    for (size_t at = log.find(summary); at != std::string::npos; at = log.find(summary, at + 1)) {
        size_t start = log.rfind(' ', at - 1) + 1;
        n += static_cast<size_t>(std::atol(log.c_str() + start));
    }
    return n;
}

const char kWelcome[] = "Welcome to Tarn BBS, line ";
const char kBusy[] = "All lines are busy; please call again later.";

// 64 callers at once, as many as there are lines: every one greeted (with a
// small backlog only 4 to 9 were; the others sat "connected" for ever), and
// the 65th told the lines are busy.
TEST(TcphostLoad, ABurstOfCallersIsAllGreetedAndTheNextOneToldTheLinesAreBusy) {
    Host host({"0"});
    const uint16_t port = host.port();
    ASSERT_NE(port, 0) << host.log();
    Callers callers;
    const auto t0 = Clock::now();
    for (int i = 0; i < 64; ++i) callers.add(raw::startConnect(port));
    std::vector<std::string> heard(64);
    std::vector<bool> greeted(64, false);
    size_t count = 0;
    const auto until = t0 + std::chrono::seconds(10);  // a lost caller waits for ever
    while (count < 64 && Clock::now() < until) {
        for (size_t i = 0; i < 64; ++i) {
            if (greeted[i]) continue;
            char buffer[512];
            const int n = static_cast<int>(recv(callers.all[i], buffer, sizeof buffer, 0));
            if (n > 0) heard[i].append(buffer, static_cast<size_t>(n));
            if (heard[i].find("Q ends.") != std::string::npos) {
                greeted[i] = true;
                ++count;
            }
        }
        std::this_thread::sleep_for(milliseconds(2));
    }
    const double took = seconds(Clock::now() - t0);
    EXPECT_EQ(count, 64u) << "greeted within 3 s";
    RecordProperty("greeted", static_cast<int>(count));
    RecordProperty("greeted_ms", static_cast<int>(took * 1000));
    std::printf("64 callers at once: %zu greeted in %.0f ms\n", count, took * 1000);

    const raw::Socket extra = callers.add(raw::connectTo(port));
    std::string got;
    EXPECT_TRUE(hears(extra, kBusy, &got)) << got;
    EXPECT_TRUE(host.logs("turned away: every line busy")) << host.log();
}

// Connect and close, 2,000 times: no connect waits for a retried
// handshake (with a small backlog nearly half waited 1 s, 950 s in all),
// the host keeps no descriptor from it, and serves the next caller.
TEST(TcphostLoad, AConnectAndCloseLoop) {
    Host host({"0", "--raw"});
    const uint16_t port = host.port();
    ASSERT_NE(port, 0) << host.log();
    const long before = host.descriptors();
    const auto t0 = Clock::now();
    for (int i = 0; i < 2000; ++i) {
        const raw::Socket s = raw::connectTo(port);
        ASSERT_NE(s, raw::kNone) << "call " << i;
        raw::closeSocket(s);
    }
    const double took = seconds(Clock::now() - t0);
    std::printf("2000 connect-and-close calls: %.2f s\n", took);
    RecordProperty("loop_ms", static_cast<int>(took * 1000));
    EXPECT_LT(took, 20.0);

    // Every call is logged once, served or turned away, however slowly
    // nodes start (under sanitizers, for one); then the host holds what it
    // held before, once the turned-away calls' sockets are let go.
    const auto until = Clock::now() + std::chrono::seconds(60);
    const auto dealtWith = [&host] { return served(host.log()) + turnedAway(host.log()); };
    while (dealtWith() < 2000 && Clock::now() < until) std::this_thread::sleep_for(milliseconds(20));
    EXPECT_EQ(dealtWith(), 2000u);
    while (host.descriptors() > before && Clock::now() < until) std::this_thread::sleep_for(milliseconds(20));
    EXPECT_EQ(host.descriptors(), before);
    Callers callers;
    EXPECT_TRUE(hears(callers.add(raw::connectTo(port)), kWelcome)) << host.log().substr(0, 2000);
}

// 16 callers that type and never read, then reset: each node ends at once
// (a node waiting for room in a full socket sees the reset), and the host
// logs the end.
TEST(TcphostLoad, CallersWhoStopReadingAndResetEndTheirNodes) {
    Host host({"0"});
    const uint16_t port = host.port();
    ASSERT_NE(port, 0) << host.log();
    Callers callers;
    const std::string keys(4096, 'a');
    for (int i = 0; i < 16; ++i) {
        const raw::Socket s = callers.add(raw::connectTo(port, true));
        ASSERT_NE(s, raw::kNone);
        raw::sendAll(s, keys);
    }
    ASSERT_TRUE(host.logs("call from", 16)) << host.log();
    std::this_thread::sleep_for(milliseconds(300));
    const auto t0 = Clock::now();
    for (raw::Socket s : callers.all) {
        resetOnClose(s);
        raw::closeSocket(s);
    }
    callers.all.clear();
    EXPECT_TRUE(host.logs(" ended ", 16)) << host.log();
    const double took = seconds(Clock::now() - t0);
    std::printf("16 nodes of reset callers ended within %.0f ms\n", took * 1000);
    // About 0.2 s alone, but the 16 nodes' ends (each a leak check under
    // the sanitizers) share two cores with the suite's other tests: 3.6 s
    // seen there. A node that missed the reset would wait for minutes.
    EXPECT_LT(took, 6.0);
}

// A caller from another loopback address: 127.0.0.N.
raw::Socket connectFrom(uint8_t n, uint16_t port) {
    const raw::Socket s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(0x7F000000u | n);
    sockaddr_in a = raw::loopback(port);
    if (bind(s, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        raw::closeSocket(s);
        return raw::kNone;
    }
    return s;
}

// 2,000 connections reset at once by one machine (0.08 s of an attacker's
// time): a reset caller gets no node, the flood's node starts are bounded
// by its address's rate, a real caller from another address is greeted at
// once meanwhile, refusals are summarised, and SIGTERM is obeyed at once.
TEST(TcphostLoad, AFloodOfResetsNeitherStartsNodesNorDelaysACaller) {
    Host host({"0", "--raw"});
    const uint16_t port = host.port();
    ASSERT_NE(port, 0) << host.log();
    std::atomic<int> made{0};
    std::thread flood([&] {
        for (int i = 0; i < 2000; ++i) {
            const raw::Socket s = raw::connectTo(port);
            if (s == raw::kNone) continue;
            resetOnClose(s);
            raw::closeSocket(s);
            ++made;
        }
    });
    while (made < 200) std::this_thread::sleep_for(milliseconds(1));
    const auto t0 = Clock::now();
    Callers callers;
    const raw::Socket caller = callers.add(connectFrom(2, port));
    ASSERT_NE(caller, raw::kNone);
    std::string got;
    EXPECT_TRUE(hears(caller, kWelcome, &got)) << got;
    const double greetedMs = seconds(Clock::now() - t0) * 1000;
    const int during = made;
    flood.join();
    std::printf("a caller greeted %.1f ms after it called, %d connect-and-resets into a flood of 2000\n", greetedMs,
                during);
    RecordProperty("greeted_in_flood_us", static_cast<int>(greetedMs * 1000));
    // The goal is 100 ms (the benchmark's to show); this bound only fails a
    // host that serves nobody while the flood lasts.
    EXPECT_LT(greetedMs, 2000.0);

    const auto until = Clock::now() + std::chrono::seconds(30);
    // Every connection is dealt with: served, turned away or seen gone (a
    // connect that failed on the caller's side may have reached the host).
    const size_t calls = static_cast<size_t>(made) + 1;
    while (served(host.log()) + turnedAway(host.log()) < calls && Clock::now() < until)
        std::this_thread::sleep_for(milliseconds(20));
    const std::string log = host.log();
    EXPECT_GE(served(log) + turnedAway(log), calls) << log.substr(0, 3000);
    // The flood's burst from its address, and its rate after: far fewer
    // than the 2,000 the host once started.
    EXPECT_LT(served(log), 200u);
    EXPECT_GT(occurrences(log, " more turned away in a second: "), 0u);
    EXPECT_LT(occurrences(log, "\n"), 200u) << "the refusals were not summarised";

    const auto stopAt = Clock::now();
    host.process.stop();
    EXPECT_NE(host.process.wait(std::chrono::seconds(12)), -1);
    const double stopMs = seconds(Clock::now() - stopAt) * 1000;
    std::printf("stopped %.0f ms after SIGTERM; %zu nodes started for the flood\n", stopMs, served(log) - 1);
    EXPECT_TRUE(host.logs("tcphost: stopped (SIGTERM)")) << host.log();
}

// The limits: lines and calls per address, each told why.
TEST(TcphostLoad, CallersOverALimitHearWhy) {
    struct Case {
        std::vector<std::string> args;
        int served;
        const char* told;
        const char* logged;
    };
    const Case cases[] = {
        {{"--lines", "2"}, 2, kBusy, "turned away: every line busy"},
        {{"--per-address", "3"}, 3, "Too many calls from your address; please call again later.",
         "turned away: 3 calls from that address already"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"0"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Host host(args);
        const uint16_t port = host.port();
        ASSERT_NE(port, 0) << host.log();
        Callers callers;
        for (int i = 1; i <= c.served; ++i) {
            EXPECT_TRUE(hears(callers.add(raw::connectTo(port)), kWelcome + std::to_string(i)))
                << c.args[0] << " " << i;
        }
        std::string got;
        EXPECT_TRUE(hears(callers.add(raw::connectTo(port)), c.told, &got)) << c.args[0] << ": " << got;
        EXPECT_TRUE(host.logs(c.logged)) << host.log();
    }
}

// --per-address N/BITS counts a whole prefix: 127.0.0.1 and 127.0.0.2 are
// one caller for /24, two for the exact address.
TEST(TcphostLoad, PerAddressCountsAPrefix) {
    struct Case {
        const char* limit;
        bool secondServed;
    };
    for (const Case& c : {Case{"1/24", false}, Case{"1", true}, Case{"1/31", true}, Case{"1/30", false}}) {
        Host host({"0", "--per-address", c.limit});
        const uint16_t port = host.port();
        ASSERT_NE(port, 0) << host.log();
        Callers callers;
        EXPECT_TRUE(hears(callers.add(connectFrom(1, port)), kWelcome + std::string("1"))) << c.limit;
        std::string got;
        const raw::Socket second = callers.add(connectFrom(2, port));
        EXPECT_TRUE(hears(second, c.secondServed ? kWelcome + std::string("2") : "Too many calls from your address", &got))
            << c.limit << ": " << got;
    }
}

// One address only: a caller on another address of this machine finds no
// listener there.
TEST(TcphostLoad, BindsOneAddress) {
    Host host({"0", "--bind", "127.0.0.2"});
    const uint16_t port = host.port();
    ASSERT_NE(port, 0) << host.log();
    EXPECT_EQ(raw::connectTo(port), raw::kNone) << "127.0.0.1 answered";
    const raw::Socket s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = raw::loopback(port);
    a.sin_addr.s_addr = htonl(0x7F000002);
    ASSERT_EQ(connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_TRUE(hears(s, kWelcome));
    raw::closeSocket(s);
}

// Every log line starts with a time stamp; a call shows the caller's
// address and port and the line; an end, the call's length and how the
// node ended.
TEST(TcphostLoad, TheLog) {
    Host host({"0"});
    const uint16_t port = host.port();
    ASSERT_NE(port, 0) << host.log();
    Callers callers;
    const raw::Socket s = callers.add(raw::connectTo(port));
    ASSERT_TRUE(hears(s, kWelcome));
    const uint16_t callerPort = raw::localPort(static_cast<uint32_t>(s));
    const std::string call = "line 1: call from 127.0.0.1 port " + std::to_string(callerPort) + ", telnet (node ";
    ASSERT_TRUE(host.logs(call)) << host.log();
    const std::string l = host.log();
    const pid_t node = std::atoi(l.c_str() + l.find(call) + call.size());
    ASSERT_GT(node, 0);
    kill(node, SIGKILL);
    EXPECT_TRUE(host.logs("line 1: 127.0.0.1 ended (port " + std::to_string(callerPort) + ") after 0 s, killed by signal 9"))
        << host.log();
    raw::sendAll(s, "Q");
    const raw::Socket second = callers.add(raw::connectTo(port));
    ASSERT_TRUE(hears(second, kWelcome));
    raw::sendAll(second, "Q");
    EXPECT_TRUE(host.logs(", exit status 0")) << host.log();
    std::istringstream lines(host.log());
    for (std::string line; std::getline(lines, line);) {
        int y, mo, d, h, mi, se;
        EXPECT_EQ(std::sscanf(line.c_str(), "%4d-%2d-%2d %2d:%2d:%2d ", &y, &mo, &d, &h, &mi, &se), 6) << line;
    }
}

TEST(TcphostLoad, CommandLine) {
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* says;
    };
    const Case cases[] = {
        {{"--help"}, 0, "usage: tcphost"},
        {{"--lines", "0"}, 2, "usage: tcphost"},
        {{"--lines"}, 2, "usage: tcphost"},
        {{"--per-address", "x"}, 2, "usage: tcphost"},
        {{"--bind", "999.1.1.1"}, 2, "usage: tcphost"},
        {{"--frobnicate"}, 2, "bad option: --frobnicate"},
        {{"70000"}, 2, "usage: tcphost"},
        {{"--lines", "1025"}, 2, "--lines takes a number from 1 to 1024, not \"1025\""},
        {{"--per-address", "2/33"}, 2, "usage: tcphost"},
        {{"--idle", "-1"}, 2, "--idle takes a number from 0 to 86400"},
        {{"--keep-calls"}, 2, "--keep-calls needs --run-dir"},
    };
    for (const Case& c : cases) {
        Host host(c.args);
        EXPECT_EQ(host.wait(), c.status) << c.args[0];
        EXPECT_NE(host.log().find(c.says), std::string::npos) << c.args[0] << ": " << host.log();
    }
}

}  // namespace
