// The serial line on pseudo-terminals, each figure against the raw loop it
// replaces, in one run:
//   SilentWait   processor time of a ReadByte that waits 1 s on a silent
//                port, against a plain wait on a port in the same slices
//                (1, 2, 4 ... 50 ms); also 64 lines waiting at once against
//                64 such plain waits, and a port whose other side has hung
//                up. The back-to-back loop of reads that the wait replaces
//                is shown beside them, without a ratio.
//   TypingWait   the same for a caller who types five keys a second.
//   Latency      a byte's round trip through a line that echoes with
//                ReadByte and SendByte, against one that echoes with
//                blocking read and write; back to back, and with 60 ms of
//                silence before each byte, when the wait sits in its longest
//                slices.
//   Bulk         8 MB through ReadByte, against a loop of 2048-byte reads,
//                best of seven turns each.
//   bin/serial_bench

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "tests/support/abort.h"
#include "tests/support/cpu_time.h"
#include "tests/support/pty.h"
#include "transport/serial.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

using support::threadProcessorTime;
using support::processProcessorTime;

// A raw pty pair: the bench holds the main side; the subordinate side is
// either opened by a TSerial or, for the raw loops, by the bench itself.
struct Pty : support::Pty {
    Pty() : support::Pty(true) {}
    bool open(TSerial& line) {
        std::strcpy(line.Device, name);
        const bool ok = line.Initialize() == 1;
        closeSub();
        return ok;
    }
    // The raw side: blocking, raw, as a plain program would read a port.
    int openRaw() {
        const int fd = ::open(name, O_RDWR | O_NOCTTY);
        termios t;
        tcgetattr(fd, &t);
        cfmakeraw(&t);
        tcsetattr(fd, TCSANOW, &t);
        closeSub();
        return fd;
    }
};

void abortAfter(TSerial& line, Clock::duration d) {
    std::this_thread::sleep_for(d);
    support::setAbort(line);
}

// CPU share of one ReadByte that waits 1 s on a silent port.
double waitingShare(Pty& pty, bool hangUp) {
    TSerial line;
    if (!pty.open(line)) return -1;
    if (hangUp) {
        pty.closeMain();
    }
    std::thread owner(abortAfter, std::ref(line), 1s);
    const double cpu0 = threadProcessorTime();
    const auto t0 = Clock::now();
    TCom& com = line;
    benchmark::DoNotOptimize(com.ReadByte());
    const double share = (threadProcessorTime() - cpu0) / seconds(Clock::now() - t0);
    owner.join();
    return share;
}

// A plain program's wait on a port for 1 s in the slices a waiting read
// takes: poll, 1 ms growing to 50 ms. The processor share it costs.
double plainWaitShare(int fd) {
    const double cpu0 = threadProcessorTime();
    const auto t0 = Clock::now();
    int slice = 1;
    while (Clock::now() - t0 < 1s) {
        pollfd p{fd, POLLIN, 0};
        benchmark::DoNotOptimize(poll(&p, 1, slice));
        slice = std::min(slice * 2, 50);
    }
    return (threadProcessorTime() - cpu0) / seconds(Clock::now() - t0);
}

void SilentWait(benchmark::State& state) {
    for (auto _ : state) {
        Pty quiet;
        const double serial = waitingShare(quiet, false);

        Pty plainPty;
        const int plainFd = plainPty.openRaw();
        const double plain = plainWaitShare(plainFd);
        close(plainFd);

        // What the wait replaces: non-blocking reads back to back.
        Pty busy;
        const int fd = busy.openRaw();
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        uint8_t buf[2048];
        const double cpu0 = threadProcessorTime();
        const auto t0 = Clock::now();
        while (Clock::now() - t0 < 1s) benchmark::DoNotOptimize(read(fd, buf, sizeof buf));
        const double loop = (threadProcessorTime() - cpu0) / seconds(Clock::now() - t0);
        close(fd);

        Pty gone;
        const double hungUp = waitingShare(gone, true);

        // 64 lines waiting at once, by the whole process's time, and 64 plain
        // waits in the same slices.
        constexpr int kLines = 64;
        std::vector<std::unique_ptr<Pty>> ptys;
        std::vector<std::unique_ptr<TSerial>> lines;
        for (int i = 0; i < kLines; ++i) {
            ptys.push_back(std::make_unique<Pty>());
            lines.push_back(std::make_unique<TSerial>());
            ptys.back()->open(*lines.back());
        }
        const double pcpu0 = processProcessorTime();
        const auto p0 = Clock::now();
        std::vector<std::thread> waiters;
        for (auto& l : lines) waiters.emplace_back([&l] { static_cast<TCom&>(*l).ReadByte(); });
        std::this_thread::sleep_for(1s);
        for (auto& l : lines) support::setAbort(*l);
        for (auto& w : waiters) w.join();
        const double many = (processProcessorTime() - pcpu0) / seconds(Clock::now() - p0);

        std::vector<std::unique_ptr<Pty>> plainPtys;
        std::vector<int> plainFds;
        for (int i = 0; i < kLines; ++i) {
            plainPtys.push_back(std::make_unique<Pty>());
            plainFds.push_back(plainPtys.back()->openRaw());
        }
        const double qcpu0 = processProcessorTime();
        const auto q0 = Clock::now();
        std::vector<std::thread> plainWaiters;
        for (int f : plainFds) plainWaiters.emplace_back([f] { plainWaitShare(f); });
        for (auto& w : plainWaiters) w.join();
        const double manyPlain = (processProcessorTime() - qcpu0) / seconds(Clock::now() - q0);
        for (int f : plainFds) close(f);

        state.counters["serial_wait_core_share"] = serial;
        state.counters["plain_wait_core_share"] = plain;
        state.counters["ratio"] = plain > 0 ? serial / plain : 0;
        state.counters["replaced_busy_loop_core_share"] = loop;
        state.counters["hung_up_wait_core_share"] = hungUp;
        state.counters["64_lines_core_share"] = many;
        state.counters["64_plain_waits_core_share"] = manyPlain;
        state.counters["64_ratio"] = manyPlain > 0 ? many / manyPlain : 0;
    }
}
BENCHMARK(SilentWait)->Iterations(1)->Unit(benchmark::kSecond);

// A caller typing five keys a second: each wait starts again from the
// shortest slice, so this is where the slices' growth costs.
void TypingWait(benchmark::State& state) {
    for (auto _ : state) {
        Pty pty;
        TSerial line;
        pty.open(line);
        constexpr int kKeys = 10;
        std::thread typist([&pty] {
            for (int i = 0; i < kKeys; ++i) {
                std::this_thread::sleep_for(200ms);
                const uint8_t b = 'a';
                if (write(pty.main, &b, 1) != 1) return;
            }
        });
        const double cpu0 = threadProcessorTime();
        const auto t0 = Clock::now();
        TCom& com = line;
        for (int i = 0; i < kKeys; ++i) benchmark::DoNotOptimize(com.ReadByte());
        const double share = (threadProcessorTime() - cpu0) / seconds(Clock::now() - t0);
        typist.join();
        state.counters["serial_wait_core_share"] = share;
    }
}
BENCHMARK(TypingWait)->Iterations(1)->Unit(benchmark::kSecond);

// One byte's round trip through the echo behind `main`.
double roundTrip(int main, uint8_t b) {
    uint8_t back = 0;
    const auto t0 = Clock::now();
    if (write(main, &b, 1) != 1) return -1;
    pollfd p{main, POLLIN, 0};
    if (poll(&p, 1, 5000) != 1 || read(main, &back, 1) != 1) return -1;
    return seconds(Clock::now() - t0);
}

double median(std::vector<double>& v) {
    std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

// Both echoes run side by side and take turns, byte for byte, so that a
// machine shared with other work weighs on both alike.
void latency(benchmark::State& state, int rounds, Clock::duration gap) {
    for (auto _ : state) {
        Pty ps, pr;
        TSerial line;
        ps.open(line);
        const int fd = pr.openRaw();
        std::thread serialEcho([&line, rounds] {
            TCom& com = line;
            for (int i = 0; i < rounds; ++i) com.SendByte(com.ReadByte());
        });
        std::thread rawEcho([fd, rounds] {
            uint8_t b;
            for (int i = 0; i < rounds; ++i)
                if (read(fd, &b, 1) != 1 || write(fd, &b, 1) != 1) return;
        });
        std::vector<double> serial, raw;
        for (int i = 0; i < rounds; ++i) {
            if (gap > 0s) std::this_thread::sleep_for(gap);
            serial.push_back(roundTrip(ps.main, static_cast<uint8_t>(i)));
            if (gap > 0s) std::this_thread::sleep_for(gap);
            raw.push_back(roundTrip(pr.main, static_cast<uint8_t>(i)));
        }
        serialEcho.join();
        rawEcho.join();
        close(fd);
        const double s = median(serial), r = median(raw);
        state.counters["serial_us"] = s * 1e6;
        state.counters["raw_us"] = r * 1e6;
        state.counters["ratio"] = s / r;
    }
}

void LatencyBackToBack(benchmark::State& state) { latency(state, 5000, 0s); }
BENCHMARK(LatencyBackToBack)->Iterations(1)->Unit(benchmark::kMillisecond);

void LatencyAfterSilence(benchmark::State& state) { latency(state, 40, 60ms); }
BENCHMARK(LatencyAfterSilence)->Iterations(1)->Unit(benchmark::kMillisecond);

constexpr size_t kBulk = 8u << 20;

void feed(int fd) {
    std::vector<uint8_t> block(4096);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 7);
    for (size_t sent = 0; sent < kBulk;) {
        const ssize_t n = write(fd, block.data(), std::min(block.size(), kBulk - sent));
        if (n <= 0) return;
        sent += static_cast<size_t>(n);
    }
}

// Seconds for kBulk bytes, every byte taken as the engine takes it.
double bulkSerial() {
    Pty pty;
    TSerial line;
    pty.open(line);
    std::thread feeder(feed, pty.main);
    const auto t0 = Clock::now();
    TCom& com = line;
    unsigned sum = 0;
    for (size_t i = 0; i < kBulk; ++i) sum += com.ReadByte();
    const double t = seconds(Clock::now() - t0);
    feeder.join();
    benchmark::DoNotOptimize(sum);
    return t;
}

double bulkRaw() {
    Pty pty;
    const int fd = pty.openRaw();
    std::thread feeder(feed, pty.main);
    const auto t0 = Clock::now();
    uint8_t buf[2048];
    unsigned sum = 0;
    for (size_t got = 0; got < kBulk;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; ++i) sum += buf[i];
        got += static_cast<size_t>(n);
    }
    const double t = seconds(Clock::now() - t0);
    feeder.join();
    close(fd);
    benchmark::DoNotOptimize(sum);
    return t;
}

// Best of seven turns each, taken in turn.
void Bulk(benchmark::State& state) {
    for (auto _ : state) {
        double serial = 1e9, raw = 1e9;
        for (int i = 0; i < 7; ++i) {
            serial = std::min(serial, bulkSerial());
            raw = std::min(raw, bulkRaw());
        }
        state.counters["serial_MB_s"] = kBulk / serial / 1e6;
        state.counters["raw_MB_s"] = kBulk / raw / 1e6;
        state.counters["ratio"] = raw / serial;
    }
}
BENCHMARK(Bulk)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
