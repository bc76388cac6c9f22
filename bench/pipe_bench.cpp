// The pipe line against the platform's own pipe calls, each as a ratio
// measured in one run:
//   staged output   BufferBytes into the line vs raw 128-byte writes into a
//                   plain pipe                                     (goal >= 0.9)
//   bulk input      ReadBytes vs raw reads of the same sizes       (no goal)
//   round trip      1 byte there and back between two processes, the line
//                   on both sides vs raw reads and writes on two plain
//                   pipes                                          (goal <= 1.1 in time)
// A reader or writer thread plays the peer for the first two; the bench
// starts itself again as the peer process for the third.
//
// "vs guarded" sets the staged output against raw writes that take the care
// a POSIX writer into a plain pipe must take to survive a reader that left:
// SIGPIPE blocked around each write (on Windows it is the raw loop again).
// It shows what the line saves, and has no goal.
//
// The ratios depend on where the threads run: a raw writer slows when its
// reader shares its core. Run it on all cores, and pinned (taskset -c A,B)
// beside that when the machine is busy.
//
//   pipe_bench [seconds per round, default 0.2]

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#  define WIN32_LEAN_AND_MEAN
#  include <windows.h>
#else
#  include <fcntl.h>
#  include <csignal>
#  include <pthread.h>
#  include <unistd.h>
#endif

#include "tests/support/process.h"
#include "tests/support/raw_pipe.h"
#include "transport/pipe.h"

namespace {

using Clock = std::chrono::steady_clock;

// The echoing peer: this program again, with the ends it inherits.
struct Peer {
    support::Child process;
    bool start(const char* self, const std::string& args) {
        std::vector<std::string> words;
        for (size_t at = 0; at <= args.size();) {
            const size_t space = std::min(args.find(' ', at), args.size());
            words.push_back(args.substr(at, space - at));
            at = space + 1;
        }
        return process.start(self, words);
    }
    void wait() { process.wait(std::chrono::minutes(5)); }
};

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Best of `rounds` alternating runs of each side, so that both meet the same
// machine.
struct Pair {
    double ours = 0, raw = 0;
};

template <typename Ours, typename Raw>
Pair bestOf(int rounds, Ours ours, Raw raw, bool higherIsBetter) {
    Pair best{higherIsBetter ? 0 : 1e300, higherIsBetter ? 0 : 1e300};
    for (int i = 0; i < rounds; ++i) {
        const double o = ours(), r = raw();
        best.ours = higherIsBetter ? std::max(best.ours, o) : std::min(best.ours, o);
        best.raw = higherIsBetter ? std::max(best.raw, r) : std::min(best.raw, r);
    }
    return best;
}

// A thread that reads from `end` until end of file, adding what it takes
// to `total`.
void drain(int32_t end, std::atomic<size_t>& total) {
    char buffer[65536];
    for (size_t n; (n = raw::read(end, buffer, sizeof buffer)) > 0;) total += n;
}

// Staged output, in MB/s: the engine's pieces of 80 bytes (a text line).
double stagedOurs(double budget) {
    TPipe line;
    if (line.Initialize() != 1) return 0;
    std::atomic<size_t> total{0};
    std::thread reader(drain, line.PeerRxPipe, std::ref(total));
    uint8_t piece[80];
    std::memset(piece, 'x', sizeof piece);
    size_t sent = 0;
    const auto start = Clock::now();
    while (seconds(Clock::now() - start) < budget) {
        for (int i = 0; i < 1000; ++i) line.BufferBytes(piece, sizeof piece);
        sent += 1000 * sizeof piece;
    }
    line.UnbufferBytes();
    const double took = seconds(Clock::now() - start);
    raw::close(line.TxPipe);  // the reader ends at end of file
    line.TxPipe = -1;
    reader.join();
    return static_cast<double>(sent) / took / 1e6;
}

#if defined(_WIN32)
size_t guardedWrite(int32_t end, const void* data, size_t count) { return raw::write(end, data, count); }
#else
// What a write must do on POSIX to survive a reader that left: SIGPIPE
// blocked around it.
size_t guardedWrite(int32_t end, const void* data, size_t count) {
    sigset_t pipeOnly, previous;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeOnly, &previous);
    const size_t n = raw::write(end, data, count);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return n;
}
#endif

template <size_t (*Write)(int32_t, const void*, size_t)>
double stagedRaw(double budget) {
    int32_t r, w;
    if (!raw::makePipe(r, w)) return 0;
    std::atomic<size_t> total{0};
    std::thread reader(drain, r, std::ref(total));
    uint8_t block[128];
    std::memset(block, 'x', sizeof block);
    size_t sent = 0;
    const auto start = Clock::now();
    while (seconds(Clock::now() - start) < budget) {
        for (int i = 0; i < 625; ++i) sent += Write(w, block, sizeof block);  // 80000 bytes, as above
    }
    const double took = seconds(Clock::now() - start);
    raw::close(w);
    reader.join();
    raw::close(r);
    return static_cast<double>(sent) / took / 1e6;
}

// Bulk input, in MB/s: a writer thread keeps the pipe full; reads of 2048.
template <typename Read>
double bulkInput(int32_t writeEnd, double budget, Read read) {
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        static char block[16384];
        while (!stop && raw::write(writeEnd, block, sizeof block) > 0) {
        }
        raw::close(writeEnd);
    });
    uint8_t buffer[2048];
    size_t got = 0;
    const auto start = Clock::now();
    while (seconds(Clock::now() - start) < budget) got += read(buffer, sizeof buffer);
    const double took = seconds(Clock::now() - start);
    stop = true;
    while (read(buffer, sizeof buffer) > 0) {
    }
    writer.join();
    return static_cast<double>(got) / took / 1e6;
}

double bulkOurs(double budget) {
    TPipe line;
    if (line.Initialize() != 1) return 0;
    const int32_t w = line.PeerTxPipe;
    line.PeerTxPipe = -1;  // the writer closes it
    return bulkInput(w, budget, [&](uint8_t* b, uint16_t n) { return line.ReadBytes(b, n); });
}

double bulkRaw(double budget) {
    int32_t r, w;
    if (!raw::makePipe(r, w)) return 0;
    const double rate =
        bulkInput(w, budget, [&](uint8_t* b, uint16_t n) { return static_cast<uint16_t>(raw::read(r, b, n)); });
    raw::close(r);
    return rate;
}

// Round trip, in microseconds: the peer echoes each byte; 0 ends it.
constexpr int kTrips = 5000;

// The line's own pair for the line; two plain pipes for the raw loop, so
// that it is the platform's pipe that sets the pace.
bool roundTripEnds(bool ours, TPipe& line) {
    if (ours) return line.Initialize() == 1;
    return raw::makePipe(line.RxPipe, line.PeerTxPipe) && raw::makePipe(line.PeerRxPipe, line.TxPipe);
}

double roundTrip(const char* self, bool ours) {
    TPipe line;
    if (!roundTripEnds(ours, line)) return 0;
    raw::keepOutOfChildren(line.RxPipe);
    raw::keepOutOfChildren(line.TxPipe);
    Peer peer;
    if (!peer.start(self, std::string(ours ? "--echo-ours " : "--echo-raw ") + std::to_string(line.PeerRxPipe) + " " +
                              std::to_string(line.PeerTxPipe)))
        return 0;
    raw::close(line.PeerRxPipe);
    raw::close(line.PeerTxPipe);
    line.PeerRxPipe = line.PeerTxPipe = -1;

    uint8_t b = 1;
    if (ours) {  // one trip first: the peer's start is not measured
        line.SendByte(b);
        line.ReadByte();
    } else {
        raw::write(line.TxPipe, &b, 1);
        raw::read(line.RxPipe, &b, 1);
    }
    const auto start = Clock::now();
    for (int i = 0; i < kTrips; ++i) {
        b = static_cast<uint8_t>(1 + i % 200);
        if (ours) {
            line.SendByte(b);
            b = line.ReadByte();
        } else {
            raw::write(line.TxPipe, &b, 1);
            raw::read(line.RxPipe, &b, 1);
        }
    }
    const double took = seconds(Clock::now() - start);
    b = 0;
    raw::write(line.TxPipe, &b, 1);
    peer.wait();
    return took / kTrips * 1e6;
}

int echo(bool ours, const char* rx, const char* tx) {
    const int32_t r = static_cast<int32_t>(std::strtol(rx, nullptr, 10));
    const int32_t w = static_cast<int32_t>(std::strtol(tx, nullptr, 10));
    if (ours) {
        TPipe line;
        line.ConnectServer(reinterpret_cast<void*>(static_cast<intptr_t>(r)),
                           reinterpret_cast<void*>(static_cast<intptr_t>(w)));
        for (uint8_t b; (b = line.ReadByte()) != 0;) line.SendByte(b);
    } else {
        uint8_t b;
        while (raw::read(r, &b, 1) == 1 && b != 0) raw::write(w, &b, 1);
    }
    return 0;
}

// A goal of 0 is none: the figure is printed for reference only.
void report(const char* what, const char* unit, Pair p, bool higherIsBetter, double goal) {
    const double ratio = p.raw > 0 ? p.ours / p.raw : 0;
    std::printf("%-15s TPipe %9.2f %s   raw %9.2f %s   ratio %.3f", what, p.ours, unit, p.raw, unit, ratio);
    if (goal == 0) {
        std::printf("  (no goal)\n");
        return;
    }
    const bool met = higherIsBetter ? ratio >= goal : ratio <= goal;
    std::printf("  goal %s %.1f: %s\n", higherIsBetter ? ">=" : "<=", goal, met ? "met" : "NOT met");
}

int usage(const char* self) {
    std::fprintf(stderr,
                 "usage: %s [SECONDS]\n"
                 "  times the pipe line against raw pipe calls, SECONDS per round (default 0.2)\n",
                 self);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--echo-ours") == 0) return echo(true, argv[2], argv[3]);
    if (argc == 4 && std::strcmp(argv[1], "--echo-raw") == 0) return echo(false, argv[2], argv[3]);
    double budget = 0.2;
    if (argc > 2) return usage(argv[0]);
    if (argc == 2) {
        char* end = nullptr;
        budget = std::strtod(argv[1], &end);
        if (end == argv[1] || *end != '\0' || !(budget > 0)) return usage(argv[0]);
    }
    constexpr int kRounds = 7;

    report("staged output", "MB/s",
           bestOf(kRounds, [&] { return stagedOurs(budget); }, [&] { return stagedRaw<raw::write>(budget); }, true),
           true, 0.9);
    report("  vs guarded", "MB/s",
           bestOf(kRounds, [&] { return stagedOurs(budget); }, [&] { return stagedRaw<guardedWrite>(budget); }, true),
           true, 0);
    report("bulk input", "MB/s", bestOf(kRounds, [&] { return bulkOurs(budget); }, [&] { return bulkRaw(budget); }, true),
           true, 0);
    // Short rounds, many of them: the best of each side is what the machine's
    // other work leaves alone.
    report("round trip", "us",
           bestOf(3 * kRounds, [&] { return roundTrip(argv[0], true); }, [&] { return roundTrip(argv[0], false); }, false),
           false, 1.1);
    return 0;
}
