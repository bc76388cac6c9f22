// The serial line under Wine against the same loops written with Win32
// calls, on two COM ports that wine_serial_bench.sh links to the two ends of
// a socat pseudo-terminal pair: what one port sends, the other receives.
// Each figure is printed beside its baseline with their ratio.
//
//   wine_serial_bench PORT PEER      e.g. COM5 COM6
//
//   idle   processor share of a ReadByte that waits 5 s on a silent port,
//          against a plain wait in the same slices (1-byte ReadFile with a
//          first-byte time-out of 1, 2, 4 ... 50 ms), Wine's server
//          included; the ReadFile loop back to back that the wait replaces
//          is shown beside it
//   echo   median round trip of a byte echoed on PORT with ReadByte and
//          SendByte, against ReadFile (waiting for the first byte) and
//          WriteFile; PEER pings
//   bulk   2 MB sent from PEER, taken on PORT with ReadByte, against
//          2048-byte ReadFile calls (waiting for the first byte)
//   bulkrb the same taken with ReadBytes of up to 2048

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "bench/wine_server_time.h"
#include "tests/support/abort.h"
#include "tests/support/cpu_time.h"
#include "transport/serial.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Under Wine with its server's, where most of a wait's cost lies.
double processorTime() { return support::processProcessorTime() + bench::wineServerTime(); }

HANDLE openRaw(const char* port, DWORD interval, DWORD multiplier, DWORD constant) {
    const HANDLE h =
        CreateFileA(port, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return h;
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    GetCommState(h, &dcb);
    dcb.BaudRate = 115200;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = 1;
    SetCommState(h, &dcb);
    COMMTIMEOUTS t{};
    GetCommTimeouts(h, &t);
    t.ReadIntervalTimeout = interval;
    t.ReadTotalTimeoutMultiplier = multiplier;
    t.ReadTotalTimeoutConstant = constant;
    SetCommTimeouts(h, &t);
    return h;
}

// Waits for the first byte, up to a second, and returns what has come.
HANDLE openWaiting(const char* port) { return openRaw(port, MAXDWORD, MAXDWORD, 1000); }

void report(const char* what, const char* unit, double line, double raw, double ratio) {
    std::printf("%-6s serial %10.4f %-6s raw %10.4f %-6s ratio %.3f\n", what, line, unit, raw, unit, ratio);
    std::fflush(stdout);
}

bool openLine(TSerial& line, const char* port) {
    std::snprintf(line.Device, sizeof line.Device, "%s", port);
    line.Baud = 115200;
    return line.Initialize() == 1;
}

void idle(const char* port) {
    double serial = 0;
    {
        TSerial line;
        if (!openLine(line, port)) return void(std::printf("idle: %s does not open\n", port));
        std::thread owner([&line] {
            std::this_thread::sleep_for(5s);
            support::setAbort(line);
        });
        const double cpu0 = processorTime();
        const auto t0 = Clock::now();
        static_cast<TCom&>(line).ReadByte();
        serial = (processorTime() - cpu0) / seconds(Clock::now() - t0);
        owner.join();
    }
    // The plain wait: the port's time-outs set for each slice, as a program
    // that waits in growing slices must; it knows them, so it only sets.
    double plain = 0;
    {
        const HANDLE h = openRaw(port, MAXDWORD, MAXDWORD, 1);
        COMMTIMEOUTS t{};
        GetCommTimeouts(h, &t);
        const double cpu0 = processorTime();
        const auto t0 = Clock::now();
        DWORD slice = 1;
        while (Clock::now() - t0 < 5s) {
            t.ReadTotalTimeoutConstant = slice;
            SetCommTimeouts(h, &t);
            uint8_t b;
            DWORD n = 0;
            ReadFile(h, &b, 1, &n, nullptr);
            slice = std::min<DWORD>(slice * 2, 50);
        }
        plain = (processorTime() - cpu0) / seconds(Clock::now() - t0);
        CloseHandle(h);
    }
    const HANDLE h = openRaw(port, MAXDWORD, 0, 0);
    uint8_t buf[2048];
    const double cpu0 = processorTime();
    const auto t0 = Clock::now();
    while (Clock::now() - t0 < 5s) {
        DWORD n = 0;
        ReadFile(h, buf, sizeof buf, &n, nullptr);
    }
    const double raw = (processorTime() - cpu0) / seconds(Clock::now() - t0);
    CloseHandle(h);
    report("idle", "core", serial, plain, plain > 0 ? serial / plain : 0);
    std::printf("       (the ReadFile loop it replaces: %.4f core, Wine's server included)\n", raw);
}

double median(std::vector<double> v) {
    if (v.empty()) return -1;
    std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

// Round trips from the peer through whatever echoes on the other port.
void ping(HANDLE peer, int rounds, std::vector<double>& times) {
    for (int i = 0; i < rounds; ++i) {
        uint8_t b = static_cast<uint8_t>(i), back = 0;
        DWORD n = 0;
        const auto t0 = Clock::now();
        WriteFile(peer, &b, 1, &n, nullptr);
        n = 0;
        ReadFile(peer, &back, 1, &n, nullptr);
        if (n != 1) return;
        times.push_back(seconds(Clock::now() - t0));
    }
}

void echo(const char* port, const char* peerPort) {
    const HANDLE peer = openWaiting(peerPort);
    constexpr int kRounds = 300;
    std::vector<double> serial, raw;
    // Turns of each, one after the other, so that drift weighs on both.
    for (int turn = 0; turn < 4; ++turn) {
        {
            TSerial line;
            if (!openLine(line, port)) return void(std::printf("echo: %s does not open\n", port));
            std::thread echoer([&line] {
                TCom& com = line;
                for (int i = 0; i < kRounds; ++i) com.SendByte(com.ReadByte());
            });
            ping(peer, kRounds, serial);
            echoer.join();
        }
        const HANDLE h = openWaiting(port);
        std::thread echoer([h] {
            for (int i = 0; i < kRounds;) {
                uint8_t b;
                DWORD n = 0, w = 0;
                ReadFile(h, &b, 1, &n, nullptr);
                if (n == 1) {
                    WriteFile(h, &b, 1, &w, nullptr);
                    ++i;
                }
            }
        });
        ping(peer, kRounds, raw);
        echoer.join();
        CloseHandle(h);
    }
    CloseHandle(peer);
    const double s = median(serial), r = median(raw);
    report("echo", "us", s * 1e6, r * 1e6, s / r);
}

constexpr size_t kBulk = 2u << 20;

void feed(HANDLE peer) {
    std::vector<uint8_t> block(4096);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 7);
    for (size_t sent = 0; sent < kBulk;) {
        DWORD n = 0;
        WriteFile(peer, block.data(), static_cast<DWORD>(std::min(block.size(), kBulk - sent)), &n, nullptr);
        sent += n;
    }
}

// What the line's reader gives for the sum of all bytes.
using Taker = unsigned (*)(TCom& line);

unsigned takeByByte(TCom& line) {
    unsigned sum = 0;
    for (size_t i = 0; i < kBulk; ++i) sum += line.ReadByte();
    return sum;
}

unsigned takeByBlock(TCom& line) {
    uint8_t buf[2048];
    unsigned sum = 0;
    for (size_t got = 0; got < kBulk;) {
        const uint16_t n = line.ReadBytes(buf, sizeof buf);
        for (uint16_t i = 0; i < n; ++i) sum += buf[i];
        got += n;
    }
    return sum;
}

void bulk(const char* what, Taker take, const char* port, const char* peerPort) {
    const HANDLE peer = openWaiting(peerPort);
    double serial = 1e9, raw = 1e9;
    // The best of several turns, alternating, so that a busy machine weighs
    // on both alike.
    for (int turn = 0; turn < 8; ++turn) {
        {
            TSerial line;
            if (!openLine(line, port)) return void(std::printf("%s: %s does not open\n", what, port));
            std::thread feeder(feed, peer);
            const auto t0 = Clock::now();
            const unsigned sum = take(line);
            serial = std::min(serial, seconds(Clock::now() - t0));
            feeder.join();
            if (sum == 1) std::printf(" ");
        }
        const HANDLE h = openWaiting(port);
        std::thread feeder(feed, peer);
        const auto t0 = Clock::now();
        uint8_t buf[2048];
        unsigned sum = 0;
        for (size_t got = 0; got < kBulk;) {
            DWORD n = 0;
            ReadFile(h, buf, sizeof buf, &n, nullptr);
            for (DWORD i = 0; i < n; ++i) sum += buf[i];
            got += n;
        }
        raw = std::min(raw, seconds(Clock::now() - t0));
        feeder.join();
        CloseHandle(h);
        if (sum == 1) std::printf(" ");
    }
    CloseHandle(peer);
    report(what, "MB/s", kBulk / serial / 1e6, kBulk / raw / 1e6, raw / serial);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || std::strncmp(argv[1], "--", 2) == 0) {
        std::printf("usage: wine_serial_bench PORT PEER\n"
                    "  times the serial line on PORT, with PEER the other end (bench/wine_serial_bench.sh)\n");
        return 2;
    }
    idle(argv[1]);
    echo(argv[1], argv[2]);
    bulk("bulk", takeByByte, argv[1], argv[2]);
    bulk("bulkrb", takeByBlock, argv[1], argv[2]);
    return 0;
}
