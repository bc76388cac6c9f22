// The TCP/IP line against plain socket loops doing the same work, on
// loopback: the processor a waiting read costs, one and 64 lines at once,
// the 1-byte echo round trip, bulk input, and staged output with and
// without Nagle. Each figure is printed beside its baseline with their
// ratio. Built for both platforms (under Wine the baselines are the same
// loops written with Winsock calls); never run by the tests.
//
//   tcpip_bench [idle] [idle64] [echo] [load64] [bulk] [staged] [screen] [stalled16] [burst64]

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/abort.h"
#include "tests/support/cpu_time.h"
#include "tests/support/process.h"
#include "tests/support/raw_socket.h"
// After the sockets' headers, which want to come before windows.h.
#include "bench/wine_server_time.h"
#include "transport/tcpip.h"

#if !defined(_WIN32)
#  include <csignal>
#  include <sys/resource.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Processor time of the whole process, user and system, in seconds; under
// Wine with its server's, where most of a wait's cost lies.
double processorTime() { return support::processProcessorTime() + bench::wineServerTime(); }

void noDelay(raw::Socket s, bool on) {
    const int value = on ? 1 : 0;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&value), sizeof value);
}

using support::setAbort;

// One listening line for the whole run; each pair is a line accepted on it
// and the plain socket that called.
struct Listener {
    TTcpip line;
    uint16_t port = 0;

    Listener() {
        if (line.Initialize(0, 0) == 1) port = raw::localPort(line.Listener);
    }

    std::unique_ptr<TTcpip> accept() {
        auto accepted = std::make_unique<TTcpip>();
        accepted->Listener = line.Listener;
        while (accepted->WaitClient() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        accepted->Listener = 0;
        return accepted;
    }
};

struct Pair {
    std::unique_ptr<TTcpip> line;
    raw::Socket peer;
};

Pair pair(Listener& l) {
    const raw::Socket peer = raw::connectTo(l.port);
    noDelay(peer, true);
    return {l.accept(), peer};
}

// A plain connected pair with the same options as the line's sockets.
struct RawPair {
    raw::Socket a, b;
};

RawPair rawPair(Listener& l) {
    Pair p = pair(l);
    const raw::Socket a = static_cast<raw::Socket>(p.line->Sock);
    p.line->Sock = 0;  // taken over
    return {a, p.peer};
}

#if defined(_WIN32)
void setBlocking(raw::Socket s) {
    u_long off = 0;
    ioctlsocket(s, FIONBIO, &off);
}
void setNonBlocking(raw::Socket s) {
    u_long on = 1;
    ioctlsocket(s, FIONBIO, &on);
}
#else
void setBlocking(raw::Socket s) { fcntl(s, F_SETFL, fcntl(s, F_GETFL) & ~O_NONBLOCK); }
void setNonBlocking(raw::Socket s) { fcntl(s, F_SETFL, fcntl(s, F_GETFL) | O_NONBLOCK); }
#endif

void report(const char* what, double ours, double baseline, const char* unit, const char* baselineName) {
    std::printf("%-34s %12.4f %-8s %-40s %12.4f  ratio %.3f\n", what, ours, unit, baselineName, baseline,
                baseline != 0 ? ours / baseline : 0.0);
    std::fflush(stdout);
}

// The processor share of `lines` threads that wait in ReadByte on silent
// connections for `wait`, against the same threads in a plain loop.
double waitingShare(Listener& l, int lines, Clock::duration wait) {
    std::vector<Pair> pairs;
    for (int i = 0; i < lines; ++i) pairs.push_back(pair(l));
    std::vector<std::thread> readers;
    std::atomic<int> started{0};
    for (auto& p : pairs)
        readers.emplace_back([&p, &started] {
            ++started;
            p.line->ReadByte();
        });
    while (started.load() < lines) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // into the longest slices
    const double cpu0 = processorTime();
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(wait);
    const double share = (processorTime() - cpu0) / seconds(Clock::now() - t0);
    for (auto& p : pairs) setAbort(*p.line);
    for (auto& t : readers) t.join();
    for (auto& p : pairs) raw::closeSocket(p.peer);
    return share;
}

// Baselines of the wait: a plain wait in the platform with the longest
// slice, and the receive loop back to back that the wait replaces.
double rawWaitingShare(Listener& l, int lines, Clock::duration wait, int sliceMs) {
    std::vector<RawPair> pairs;
    for (int i = 0; i < lines; ++i) pairs.push_back(rawPair(l));
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    for (auto& p : pairs)
        readers.emplace_back([&p, &stop, sliceMs] {
            setNonBlocking(p.a);
            char b[2048];
            while (!stop.load(std::memory_order_relaxed)) {
                if (recv(p.a, b, sizeof b, 0) > 0) return;
                if (sliceMs > 0) raw::readable(p.a, sliceMs);
            }
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const double cpu0 = processorTime();
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(wait);
    const double share = (processorTime() - cpu0) / seconds(Clock::now() - t0);
    stop = true;
    for (auto& t : readers) t.join();
    for (auto& p : pairs) {
        raw::closeSocket(p.a);
        raw::closeSocket(p.b);
    }
    return share;
}

// Two seconds rather than one: Wine counts process time in coarse steps.
void idle(Listener& l) {
    const auto wait = std::chrono::seconds(2);
    const double ours = waitingShare(l, 1, wait);
    report("idle: 1 ReadByte waiting", ours * 100, rawWaitingShare(l, 1, wait, 0) * 100, "% core",
           "recv back to back (what it replaces)");
    report("", ours * 100, rawWaitingShare(l, 1, wait, 50) * 100, "% core", "plain wait, 50 ms slices");
}

void idle64(Listener& l) {
    const auto wait = std::chrono::seconds(2);
    const double ours = waitingShare(l, 64, wait);
    report("idle64: 64 ReadBytes waiting", ours * 100, rawWaitingShare(l, 64, wait, 50) * 100, "% core",
           "64 plain waits, 50 ms slices");
}

struct Latencies {
    std::vector<double> us;
    double mean() const {
        double sum = 0;
        for (double v : us) sum += v;
        return us.empty() ? 0 : sum / static_cast<double>(us.size());
    }
    double percentile(double p) {
        if (us.empty()) return 0;
        std::sort(us.begin(), us.end());
        return us[std::min(us.size() - 1, static_cast<size_t>(p * static_cast<double>(us.size())))];
    }
};

// Round trips of one byte: the client line sends, a node line echoes.
Latencies lineEcho(Listener& l, int count, Clock::duration think) {
    Pair p = pair(l);
    TTcpip client;
    client.Sock = static_cast<uint32_t>(p.peer);  // adopted, as a node would
    setNonBlocking(p.peer);
    TCom& node = *p.line;
    std::thread echo([&node, count] {
        for (int i = 0; i < count; ++i) node.SendByte(node.ReadByte());
    });
    Latencies l2;
    TCom& c = client;
    for (int i = 0; i < count; ++i) {
        const auto t0 = Clock::now();
        c.SendByte(static_cast<uint8_t>(i));
        c.ReadByte();
        l2.us.push_back(seconds(Clock::now() - t0) * 1e6);
        if (think.count() > 0) std::this_thread::sleep_for(think);
    }
    echo.join();
    return l2;
}

Latencies rawEcho(Listener& l, int count, Clock::duration think) {
    RawPair p = rawPair(l);
    setBlocking(p.a);
    std::thread echo([&p, count] {
        char b;
        for (int i = 0; i < count; ++i) {
            if (recv(p.a, &b, 1, 0) != 1) return;
            send(p.a, &b, 1, 0);
        }
    });
    Latencies l2;
    for (int i = 0; i < count; ++i) {
        char b = static_cast<char>(i);
        const auto t0 = Clock::now();
        send(p.b, &b, 1, 0);
        recv(p.b, &b, 1, 0);
        l2.us.push_back(seconds(Clock::now() - t0) * 1e6);
        if (think.count() > 0) std::this_thread::sleep_for(think);
    }
    echo.join();
    raw::closeSocket(p.a);
    raw::closeSocket(p.b);
    return l2;
}

void echo(Listener& l) {
    const int n = 20000;
    Latencies ours = lineEcho(l, n, {});
    Latencies plain = rawEcho(l, n, {});
    report("echo: 1-byte round trip, mean", ours.mean(), plain.mean(), "us", "blocking recv/send, TCP_NODELAY");
    report("echo: p99", ours.percentile(0.99), plain.percentile(0.99), "us", "blocking recv/send, TCP_NODELAY");
}

// 64 callers typing: each sends a byte, waits for its echo, pauses 1 ms.
// The same with plain blocking sockets shows what the machine itself adds.
template <typename Node, typename Caller>
Latencies typing(int lines, int count, Node node, Caller caller) {
    std::vector<Latencies> each(static_cast<size_t>(lines));
    std::vector<std::thread> threads;
    for (int i = 0; i < lines; ++i) {
        threads.emplace_back([=] { node(i, count); });
        threads.emplace_back([=, &each] {
            for (int k = 0; k < count; ++k) {
                const auto t0 = Clock::now();
                caller(i, static_cast<uint8_t>(k));
                each[static_cast<size_t>(i)].us.push_back(seconds(Clock::now() - t0) * 1e6);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    for (auto& t : threads) t.join();
    Latencies all;
    for (auto& e : each) all.us.insert(all.us.end(), e.us.begin(), e.us.end());
    return all;
}

void load64(Listener& l) {
    const int lines = 64, count = 300;
    Latencies one = lineEcho(l, count * 4, std::chrono::milliseconds(1));

    // Pairs are made up front, on this thread, as the listener is one line.
    std::vector<Pair> pairs;
    std::vector<std::unique_ptr<TTcpip>> clients;
    for (int i = 0; i < lines; ++i) {
        pairs.push_back(pair(l));
        clients.push_back(std::make_unique<TTcpip>());
        clients.back()->Sock = static_cast<uint32_t>(pairs.back().peer);
        setNonBlocking(pairs.back().peer);
    }
    Latencies ours = typing(
        lines, count,
        [&pairs](int i, int n) {
            TCom& node = *pairs[static_cast<size_t>(i)].line;
            for (int k = 0; k < n; ++k) node.SendByte(node.ReadByte());
        },
        [&clients](int i, uint8_t b) {
            TCom& c = *clients[static_cast<size_t>(i)];
            c.SendByte(b);
            c.ReadByte();
        });

    std::vector<RawPair> raws;
    for (int i = 0; i < lines; ++i) {
        raws.push_back(rawPair(l));
        setBlocking(raws.back().a);
    }
    Latencies plain = typing(
        lines, count,
        [&raws](int i, int n) {
            char b;
            for (int k = 0; k < n; ++k) {
                if (recv(raws[static_cast<size_t>(i)].a, &b, 1, 0) != 1) return;
                send(raws[static_cast<size_t>(i)].a, &b, 1, 0);
            }
        },
        [&raws](int i, uint8_t b) {
            char c = static_cast<char>(b);
            send(raws[static_cast<size_t>(i)].b, &c, 1, 0);
            recv(raws[static_cast<size_t>(i)].b, &c, 1, 0);
        });
    for (auto& p : raws) {
        raw::closeSocket(p.a);
        raw::closeSocket(p.b);
    }
    report("load64: p99 round trip, 64 lines", ours.percentile(0.99), one.percentile(0.99), "us",
           "one line alone, same 1 ms pauses");
    report("", ours.percentile(0.99), plain.percentile(0.99), "us", "64 plain blocking echoes");
}

// What a consumer does with each byte it takes: kept out of line, so that
// the baseline's byte loop hands bytes over one at a time as ReadByte does,
// instead of being folded into a vector sum.
#if defined(__GNUC__)
__attribute__((noinline))
#endif
void consume(uint32_t& sum, uint8_t b) {
    sum += b;
    asm volatile("" ::: "memory");
}

// Bytes from a plain sender, as fast as it can, taken with ReadByte one at
// a time, against 2048-byte receives and a byte loop.
void bulk(Listener& l) {
    constexpr size_t total = 32u << 20;
    const auto sender = [](raw::Socket s) {
        std::vector<char> chunk(65536, 'b');
        for (size_t sent = 0; sent < total;) {
            const int n = static_cast<int>(send(s, chunk.data(), static_cast<int>(chunk.size()), 0));
            if (n <= 0) return;
            sent += static_cast<size_t>(n);
        }
    };
    double ours = 0, plainSum = 0, plainCall = 0;
    uint32_t sum = 0;
    {
        Pair p = pair(l);
        std::thread feed(sender, p.peer);
        TCom& c = *p.line;
        const auto t0 = Clock::now();
        for (size_t i = 0; i < total; ++i) consume(sum, c.ReadByte());
        ours = static_cast<double>(total) / seconds(Clock::now() - t0) / 1e6;
        feed.join();
        raw::closeSocket(p.peer);
    }
    for (bool call : {false, true}) {
        RawPair p = rawPair(l);
        setBlocking(p.a);
        std::thread feed(sender, p.b);
        char b[2048];
        const auto t0 = Clock::now();
        for (size_t got = 0; got < total;) {
            const int n = static_cast<int>(recv(p.a, b, sizeof b, 0));
            if (n <= 0) break;
            if (call) {
                for (int i = 0; i < n; ++i) consume(sum, static_cast<uint8_t>(b[i]));
            } else {
                for (int i = 0; i < n; ++i) sum += static_cast<uint8_t>(b[i]);
            }
            got += static_cast<size_t>(n);
        }
        (call ? plainCall : plainSum) = static_cast<double>(total) / seconds(Clock::now() - t0) / 1e6;
        feed.join();
        raw::closeSocket(p.a);
        raw::closeSocket(p.b);
    }
    if (sum == 1) std::puts("");
    report("bulk: ReadByte input", ours, plainCall, "MB/s", "recv 2048 + the same per-byte call");
    report("", ours, plainSum, "MB/s", "recv 2048 + an inlined byte sum");
}

// Staged output: 128 bytes per 1 ms pause is the most the line may send,
// so the baseline is that ceiling, not a measured loop.
double stagedRate(Listener& l, bool nagleOff, size_t total) {
    Pair p = pair(l);
    if (!nagleOff) noDelay(static_cast<raw::Socket>(p.line->Sock), false);
    std::atomic<size_t> received{0};
    std::thread drain([&p, &received, total] {
        char b[4096];
        while (received.load() < total) {
            const int n = static_cast<int>(recv(p.peer, b, sizeof b, 0));
            if (n <= 0) return;
            received += static_cast<size_t>(n);
        }
    });
    std::vector<uint8_t> text(1000, 't');
    const auto t0 = Clock::now();
    for (size_t staged = 0; staged < total; staged += text.size())
        p.line->BufferBytes(text.data(), static_cast<uint16_t>(text.size()));
    p.line->UnbufferBytes();
    drain.join();
    const double rate = static_cast<double>(received.load()) / seconds(Clock::now() - t0);
    raw::closeSocket(p.peer);
    return rate;
}

void staged(Listener& l) {
    const size_t total = 128 * 1000;  // a second at the limit
    report("staged: BufferBytes, TCP_NODELAY", stagedRate(l, true, total) / 1000, 128.0, "KB/s",
           "ceiling: 128 bytes per ms");
    report("staged: BufferBytes, Nagle on", stagedRate(l, false, total) / 1000, 128.0, "KB/s",
           "ceiling: 128 bytes per ms");
}

// A screenful for a caller who answers with a key once it has all arrived:
// the pattern where Nagle and delayed acknowledgements meet.
double screenTime(Listener& l, bool nagleOff, int screens) {
    Pair p = pair(l);
    if (!nagleOff) noDelay(static_cast<raw::Socket>(p.line->Sock), false);
    constexpr size_t size = 2000;
    std::thread caller([&p, screens] {
        for (int i = 0; i < screens; ++i) {
            if (raw::receive(p.peer, size).size() < size) return;
            send(p.peer, "k", 1, 0);
        }
    });
    std::vector<uint8_t> screen(size, 's');
    TCom& c = *p.line;
    const auto t0 = Clock::now();
    for (int i = 0; i < screens; ++i) {
        c.BufferBytes(screen.data(), static_cast<uint16_t>(size));
        c.UnbufferBytes();
        c.ReadByte();
    }
    const double each = seconds(Clock::now() - t0) / screens * 1000;
    caller.join();
    raw::closeSocket(p.peer);
    return each;
}

void screen(Listener& l) {
    const int screens = 50;
    report("screen: 2000 bytes, then a key", screenTime(l, true, screens), screenTime(l, false, screens), "ms",
           "the same with Nagle on");
}

// 16 lines whose callers never read, each in a send that waits for room,
// against 16 plain loops waiting for writing in 50 ms slices, and against
// the retry every millisecond that the line did before.
double stalledShare(Listener& l, int lines, Clock::duration wait, int mode) {
    std::vector<Pair> pairs;
    for (int i = 0; i < lines; ++i) {
        const raw::Socket peer = raw::connectTo(l.port, true);
        pairs.push_back({l.accept(), peer});
        raw::smallBuffer(static_cast<raw::Socket>(pairs.back().line->Sock), SO_SNDBUF);
    }
    std::atomic<bool> stop{false};
    std::vector<std::thread> senders;
    for (auto& p : pairs)
        senders.emplace_back([&p, &stop, mode] {
            std::vector<uint8_t> lots(60000, 's');
            if (mode == 0) {
                p.line->SendBytes(lots.data(), static_cast<uint16_t>(lots.size()));
                return;
            }
            const auto s = static_cast<raw::Socket>(p.line->Sock);
            size_t done = 0;
            while (!stop.load(std::memory_order_relaxed) && done < lots.size()) {
                const int n = static_cast<int>(send(s, reinterpret_cast<const char*>(lots.data()) + done,
                                                    static_cast<int>(lots.size() - done), 0));
                if (n > 0) done += static_cast<size_t>(n);
                if (mode == 1) {
#if defined(_WIN32)
                    fd_set set;
                    FD_ZERO(&set);
                    FD_SET(s, &set);
                    timeval limit{0, 50000};
                    select(0, nullptr, &set, nullptr, &limit);
#else
                    pollfd w{s, POLLOUT, 0};
                    poll(&w, 1, 50);
#endif
                } else {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            }
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // full, and into the longest slices
    const double cpu0 = processorTime();
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(wait);
    const double share = (processorTime() - cpu0) / seconds(Clock::now() - t0);
    stop = true;
    for (auto& p : pairs) setAbort(*p.line);
    for (auto& t : senders) t.join();
    for (auto& p : pairs) raw::closeSocket(p.peer);
    return share;
}

void stalled16(Listener& l) {
    const auto wait = std::chrono::seconds(2);
    const double ours = stalledShare(l, 16, wait, 0);
    report("stalled16: 16 SendBytes, no reader", ours * 100, stalledShare(l, 16, wait, 1) * 100, "% core",
           "16 plain waits for writing, 50 ms");
    report("", ours * 100, stalledShare(l, 16, wait, 2) * 100, "% core", "16 retries every 1 ms (the former send loop)");
}

#if !defined(_WIN32) && defined(TCPHOST)
// 64 callers at once: the time until every one has its greeting, from
// tcphost (a node process each), against a plain loop in this process that
// accepts with the same backlog and greets.
double burstTime(uint16_t port, const char* until) {
    std::vector<raw::Socket> callers;
    std::vector<std::string> heard(64);
    const auto t0 = Clock::now();
    for (int i = 0; i < 64; ++i) callers.push_back(raw::startConnect(port));
    size_t greeted = 0;
    std::vector<bool> done(64, false);
    while (greeted < 64 && Clock::now() - t0 < std::chrono::seconds(10)) {
        for (size_t i = 0; i < 64; ++i) {
            if (done[i] || !raw::readable(callers[i], 0)) continue;
            char b[512];
            const int n = static_cast<int>(recv(callers[i], b, sizeof b, 0));
            if (n > 0) heard[i].append(b, static_cast<size_t>(n));
            if (heard[i].find(until) != std::string::npos) {
                done[i] = true;
                ++greeted;
            }
        }
    }
    const double ms = seconds(Clock::now() - t0) * 1000;
    for (raw::Socket c : callers) raw::closeSocket(c);
    return greeted == 64 ? ms : -1;
}

double plainBurst() {
    const raw::Socket listener = socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in a = raw::loopback(0);
    bind(listener, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    listen(listener, SOMAXCONN > 64 ? SOMAXCONN : 64);
    const uint16_t port = raw::localPort(static_cast<uint32_t>(listener));
    std::thread host([listener] {
        const char greeting[] = "Welcome, line n.\r\nPress keys to see what they send; Q ends.\r\n";
        for (int i = 0; i < 64; ++i) {
            const raw::Socket s = accept(listener, nullptr, nullptr);
            send(s, greeting, sizeof greeting - 1, 0);
            raw::closeSocket(s);
        }
    });
    const double ms = burstTime(port, "Q ends.");
    host.join();
    raw::closeSocket(listener);
    return ms;
}
#endif

void burst64(Listener&) {
#if defined(_WIN32) || !defined(TCPHOST)
    std::printf("burst64: natively only (it starts and watches tcphost with POSIX calls)\n");
#else
    const std::string log = "/tmp/tcpip_bench_tcphost_" + std::to_string(getpid());
    support::ChildSetup setup;
    setup.outputFile = log;
    support::Child host;
    host.start(TCPHOST, {"0"}, setup);
    uint16_t port = 0;
    for (int i = 0; i < 1000 && port == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        char text[256] = {};
        if (FILE* f = std::fopen(log.c_str(), "r")) {
            const size_t n = std::fread(text, 1, sizeof text - 1, f);
            std::fclose(f);
            text[n] = 0;
            if (const char* at = std::strstr(text, "listening on port ")) port = static_cast<uint16_t>(std::atoi(at + 18));
        }
    }
    const double ours = port != 0 ? burstTime(port, "Q ends.") : -1;
    host.stop();
    host.wait();
    std::remove(log.c_str());
    report("burst64: 64 callers greeted", ours, plainBurst(), "ms", "plain accept loop, same backlog");
#endif
}

}  // namespace

int main(int argc, char** argv) {
    raw::startup();
    Listener l;
    if (l.port == 0) {
        std::fprintf(stderr, "no listening socket\n");
        return 1;
    }
    struct Bench {
        const char* name;
        void (*run)(Listener&);
    };
    const Bench benches[] = {{"idle", idle}, {"idle64", idle64}, {"echo", echo},     {"load64", load64},
                             {"bulk", bulk}, {"staged", staged}, {"screen", screen}, {"stalled16", stalled16},
                             {"burst64", burst64}};
    for (int i = 1; i < argc; ++i) {
        bool known = false;
        for (const Bench& b : benches) known = known || std::strcmp(argv[i], b.name) == 0;
        if (!known) {
            std::fprintf(stderr, "usage: %s [idle] [idle64] [echo] [load64] [bulk] [staged] [screen]\n"
                                 "       [stalled16] [burst64]\n"
                                 "  runs the benchmarks named, all of them when none is\n", argv[0]);
            return 2;
        }
    }
    for (const Bench& b : benches) {
        bool wanted = argc == 1;
        for (int i = 1; i < argc; ++i) wanted = wanted || std::strcmp(argv[i], b.name) == 0;
        if (wanted) b.run(l);
    }
    return 0;
}
