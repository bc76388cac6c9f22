// Drives a TSerial on a COM port under Wine for tests/wine/wine_serial_test.sh,
// which links the port to one end of a pseudo-terminal pair and talks on the
// other. Reports go to standard error; the exit status is the verdict.
//
//   wine_serial_child MODE PORT [COUNT]
//
//   echo      opens PORT, sends "R", reads COUNT bytes and stages them back
//             in blocks of 300; then, with nothing sent, a ReadByte that an
//             Abort from another thread must end.
//   settings  opens PORT and reads the DCB and time-outs back, after
//             Initialize, SetParameters and a waiting read.
//   refill    opens PORT and sends "R"; then for each of three blocks the
//             script writes (30, 30 and 4000 bytes) waits until the port
//             holds it all, takes it as a waiting read would and echoes
//             it: ReadBytes(buf, 100) must answer all 30 at once, ReadByte
//             must leave 29 buffered, and 4000 bytes must come in two
//             refills of 2048 and 1952. Each echo is the mark for the next.
//   missing   PORT must not open.
//   twice     opens PORT, then a second TSerial on it: status 0 when that
//             is refused, 10 when it opens (Wine's serial layer allows it).

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "tests/support/abort.h"
#include "transport/serial.h"

namespace {

int fail(const char* what) {
    std::fprintf(stderr, "FAILED: %s\n", what);
    return 1;
}

HANDLE handleOf(const TSerial& line) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(line.PortHandle)); }

bool open(TSerial& line, const char* port) {
    std::snprintf(line.Device, sizeof line.Device, "%s", port);
    return line.Initialize() == 1;
}

int echo(const char* port, size_t count) {
    TSerial line;
    if (!open(line, port)) return fail("Initialize");
    line.SendByte('R');
    std::vector<uint8_t> got(count);
    for (size_t have = 0; have < count;) {
        const uint16_t n = line.ReadBytes(got.data() + have, static_cast<uint16_t>(count - have));
        if (n == 0) return fail("a waiting ReadBytes gave nothing without Abort");
        have += n;
    }
    for (size_t at = 0; at < count; at += 300)
        line.BufferBytes(got.data() + at, static_cast<uint16_t>(count - at < 300 ? count - at : 300));
    line.UnbufferBytes();
    if (line.TxBytes != 0) return fail("the flush left bytes staged");

    std::atomic<bool> waiting{false};
    std::thread owner([&] {
        while (!waiting.load()) std::this_thread::yield();
        Sleep(50);
        support::setAbort(line);
    });
    waiting.store(true);
    const uint8_t b = line.ReadByte();
    owner.join();
    if (b != 0 || line.RxBytes != 0) return fail("ReadByte after Abort");
    std::fprintf(stderr, "echoed %u bytes; Abort ended the wait\n", static_cast<unsigned>(count));
    return 0;
}

// What the port has received and not yet given to a read.
DWORD waitingAtThePort(const TSerial& line) {
    COMSTAT status{};
    DWORD errors = 0;
    return ClearCommError(handleOf(line), &errors, &status) ? status.cbInQue : 0;
}

bool awaitAtThePort(const TSerial& line, DWORD count) {
    for (int i = 0; i < 1000; ++i) {
        if (waitingAtThePort(line) >= count) return true;
        Sleep(10);
    }
    std::fprintf(stderr, "FAILED: the port holds %lu bytes, not %lu\n", waitingAtThePort(line), count);
    return false;
}

int refill(const char* port) {
    TSerial line;
    if (!open(line, port)) return fail("Initialize");
    line.SendByte('R');
    uint8_t got[4000];
    int failures = 0;
    const auto expect = [&](bool ok, const char* what, unsigned seen) {
        std::fprintf(stderr, "%s %s: %u\n", ok ? "ok" : "FAILED:", what, seen);
        if (!ok) ++failures;
    };

    // Takes the rest of a block of `count`, from `have` on; the calls made.
    const auto takeAll = [&](uint16_t have, uint16_t count, uint16_t ask) {
        unsigned calls = 0;
        for (; have < count && calls < count; ++calls)
            have = static_cast<uint16_t>(
                have + line.ReadBytes(got + have, static_cast<uint16_t>(ask < count - have ? ask : count - have)));
        return calls;
    };

    if (!awaitAtThePort(line, 30)) return 1;
    const uint16_t first = line.ReadBytes(got, 100);
    expect(first == 30, "ReadBytes(buf, 100) with 30 bytes waiting answers", first);
    takeAll(first, 30, 1);
    line.SendBytes(got, 30);

    if (!awaitAtThePort(line, 30)) return 1;
    got[0] = line.ReadByte();
    expect(line.RxBytes == 29, "ReadByte with 30 bytes waiting leaves buffered", line.RxBytes);
    takeAll(1, 30, 1);
    line.SendBytes(got, 30);

    if (!awaitAtThePort(line, 4000)) return 1;
    const unsigned calls = takeAll(0, 4000, 4000);
    expect(calls == 2, "ReadBytes(buf, 4000) calls that take 4000 waiting bytes", calls);
    line.SendBytes(got, 4000);
    return failures == 0 ? 0 : 1;
}

int settings(const char* port) {
    TSerial line;
    line.Baud = 38400;
    if (!open(line, port)) return fail("Initialize");
    int failures = 0;
    const auto check = [&](bool ok, const char* what) {
        if (!ok) {
            std::fprintf(stderr, "FAILED: %s\n", what);
            ++failures;
        }
    };
    const auto checkTimeouts = [&](const char* when) {
        COMMTIMEOUTS t{};
        check(GetCommTimeouts(handleOf(line), &t) != 0, "GetCommTimeouts");
        const bool immediate =
            t.ReadIntervalTimeout == MAXDWORD && t.ReadTotalTimeoutMultiplier == 0 && t.ReadTotalTimeoutConstant == 0;
        if (!immediate) std::fprintf(stderr, "read time-outs %s: not {MAXDWORD, 0, 0}\n", when);
        check(immediate, "reads return at once");
    };
    const auto dcb = [&] {
        DCB d{};
        d.DCBlength = sizeof d;
        check(GetCommState(handleOf(line), &d) != 0, "GetCommState");
        return d;
    };

    checkTimeouts("after Initialize");
    DCB d = dcb();
    check(d.BaudRate == 38400, "Initialize applies Baud");
    check(d.fBinary == 1 && d.fOutxCtsFlow == 1 && d.fOutxDsrFlow == 0, "binary, CTS flow, no DSR flow");
    check(d.fDtrControl == DTR_CONTROL_ENABLE && d.fRtsControl == RTS_CONTROL_ENABLE, "DTR and RTS on");

    line.SetParameters(9600, 8, 'N', 1);
    d = dcb();
    check(d.BaudRate == 9600, "SetParameters applies the speed");
    check(d.StopBits == ONESTOPBIT, "one stop bit");

    // A waiting read that finds nothing puts the immediate time-outs back.
    line.Abort = 1;
    check(line.ReadByte() == 0, "ReadByte with Abort set and nothing sent");
    checkTimeouts("after a waiting read");
    check(line.Carrier() == 0, "Carrier while Abort is set");
    return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return fail("usage: wine_serial_child MODE PORT [COUNT]");
    const char* mode = argv[1];
    const char* port = argv[2];
    if (std::strcmp(mode, "echo") == 0 && argc > 3) return echo(port, std::strtoul(argv[3], nullptr, 10));
    if (std::strcmp(mode, "settings") == 0) return settings(port);
    if (std::strcmp(mode, "refill") == 0) return refill(port);
    if (std::strcmp(mode, "missing") == 0) {
        TSerial line;
        if (open(line, port)) return fail("a port without a device opened");
        return line.PortHandle == -1 && line.ReadByte() == 0 ? 0 : fail("not open afterwards");
    }
    if (std::strcmp(mode, "twice") == 0) {
        TSerial first, second;
        if (!open(first, port)) return fail("Initialize");
        return open(second, port) ? 10 : 0;
    }
    return fail("unknown mode");
}
