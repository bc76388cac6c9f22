// The serial line on real pseudo-terminals: the test holds the main side and
// hands the subordinate side's path to TSerial as its Device.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "tests/support/abort.h"
#include "tests/support/handles.h"
#include "tests/support/pty.h"
#include "tests/support/unchanged.h"
#include "transport/platform/posix/serial_settings.h"
#include "tests/transport/pty_speed.h"
#include "transport/serial.h"

namespace {

using namespace std::chrono_literals;
using comm::platform::SerialParity;
using comm::platform::SerialSettings;

// Each test plays the remote device on the main side of a pseudo-terminal while TSerial opens the
// subordinate side by path. Bytes cross the terminal driver with a delay, so a test that depends
// on their presence types them, waits in driverHolds and only then calls the line. Tests call
// open() themselves, which leaves room to change the port or the line's fields before Initialize.
class PtySerial : public ::testing::Test {
protected:
    // Counted before the fixture's line and ends exist, checked after all are
    // gone: an object's life leaves no descriptor or handle behind.
    support::Unchanged unchanged_;

    void SetUp() override {
        ASSERT_TRUE(pty_.opened()) << std::strerror(errno);
        // The strict comparison leaves room for the terminating zero, which the unbounded strcpy
        // below needs.
        ASSERT_LT(std::strlen(pty_.name), sizeof line.Device);
        std::strcpy(line.Device, pty_.name);
    }

    // Initialize has to come before closeSub, so that the subordinate side is at no moment without
    // an open descriptor; settings a test made on it beforehand are then still there.
    void open() {
        ASSERT_EQ(line.Initialize(), 1);
        pty_.closeSub();
    }

    void type(const std::string& s) {
        // The whole string must go in one write; a short count fails the test instead of being
        // retried.
        ASSERT_EQ(write(pty_.main, s.data(), s.size()), static_cast<ssize_t>(s.size()));
    }

    // What the main side reads within a generous bound, up to `n` bytes.
    std::string received(size_t n) {
        std::string got;
        while (got.size() < n) {
            // The 5 seconds start anew for each chunk. On a timeout, error or end of file the
            // bytes so far are returned, so the caller's comparison shows what is missing.
            pollfd p{pty_.main, POLLIN, 0};
            if (poll(&p, 1, 5000) != 1) break;
            char buf[4096];
            // Never asks for more than is still wanted, so later bytes stay in the terminal for
            // the next call.
            const ssize_t r = read(pty_.main, buf, std::min(sizeof buf, n - got.size()));
            if (r <= 0) break;
            got.append(buf, static_cast<size_t>(r));
        }
        return got;
    }

    // Waits, within a generous bound, until the port's driver holds `n`
    // received bytes.
    bool driverHolds(int n) {
        for (int i = 0; i < 5000; ++i) {
            int waiting = 0;
            // FIONREAD only counts the waiting bytes and takes none, so the line under test still
            // finds them all.
            if (ioctl(line.PortHandle, FIONREAD, &waiting) == 0 && waiting >= n) return true;
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }

    termios port() {
        termios t{};
        EXPECT_EQ(tcgetattr(line.PortHandle, &t), 0);
        return t;
    }

    // Its subordinate side stays open until TSerial holds it.
    support::Pty pty_;
    // Declared last and so destroyed first: the port is closed while the main side is still open.
    TSerial line;
};

TEST_F(PtySerial, BytesPassUnchangedBothWays) {
    open();
    // Bytes that a terminal's own processing would eat or change.
    const std::string in = std::string("a\r\n\x03\x1a\x7f\x04\x13\x11", 10) + std::string(1, '\0') + "\xff";
    type(in);
    ASSERT_TRUE(driverHolds(static_cast<int>(in.size())));
    uint8_t buf[64];
    // Relies on the wait above: one ReadBytes is expected to bring the whole string, which it
    // could not if part of it were still on its way.
    ASSERT_EQ(line.ReadBytes(buf, sizeof buf), in.size());
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), in.size()), in);

    std::string out = "line\n\r\t\x11\x13";
    line.SendBytes(reinterpret_cast<uint8_t*>(out.data()), static_cast<uint16_t>(out.size()));
    EXPECT_EQ(received(out.size()), out);

    // Staged and direct roads both reach the line.
    line.BufferByte('s');
    // The direct byte overtakes the staged one, which leaves only with UnbufferBytes, so 's' then
    // 'd' arrives as "ds".
    line.SendByte('d');
    line.UnbufferBytes();
    EXPECT_EQ(received(2), "ds");
}

TEST_F(PtySerial, OneRefillTakes2048Bytes) {
    open();
    std::string in(3000, '\0');
    // As 7 is odd, the values repeat only after 256 bytes, so a small loss or shift between
    // refills shows in the comparison.
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<char>(i * 7);
    type(in);
    ASSERT_TRUE(driverHolds(3000));
    ASSERT_EQ(line.BytesReady(), 1);
    // BytesReady fetched one refill; the other 952 of the 3000 bytes still wait in the driver
    // until ReadByte has emptied the buffer.
    EXPECT_EQ(line.RxBytes, 2048);
    std::string got;
    while (got.size() < in.size()) got.push_back(static_cast<char>(line.ReadByte()));
    EXPECT_EQ(got, in);
    EXPECT_EQ(line.BytesReady(), 0);
}

TEST_F(PtySerial, ExclusiveAgainstThisAndAnotherProcess) {
    open();
    TSerial second;
    std::strcpy(second.Device, line.Device);
    EXPECT_EQ(second.Initialize(), 0);
    EXPECT_EQ(second.PortHandle, -1);

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        TSerial other;
        std::strcpy(other.Device, line.Device);
        // _exit skips destructors and the test framework's own shutdown, which belong to the
        // parent. Status 0 means that the open was refused, as it should be.
        _exit(other.Initialize() == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "another process opened a port this one holds";
}

TEST_F(PtySerial, ReleasedPortOpensAgainAndLeavesNoDescriptor) {
    // Counted with both sides of the pseudo-terminal open and the fixture's line not yet
    // initialized, so the one extra descriptor is the port held by first.
    const long before = support::openHandles();
    {
        TSerial first;
        std::strcpy(first.Device, line.Device);
        ASSERT_EQ(first.Initialize(), 1);
        EXPECT_EQ(support::openHandles(), before + 1);
    }
    EXPECT_EQ(support::openHandles(), before);
    open();
}

// The fixture's count sees what the failed open leaves.
TEST_F(PtySerial, MissingDeviceLeavesNothingOpen) {
    TSerial missing;
    std::strcpy(missing.Device, "/dev/no-such-serial-port");
    EXPECT_EQ(missing.Initialize(), 0);
    EXPECT_EQ(missing.PortHandle, -1);
    // Without an open port ReadByte returns at once; on an open one it would wait for a byte.
    EXPECT_EQ(missing.ReadByte(), 0);
}

TEST_F(PtySerial, SettingsReadBackAfterSetParameters) {
    open();
    termios t = port();
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u) << "not raw";
    EXPECT_EQ(t.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP), 0u) << "input translated";
    EXPECT_EQ(t.c_oflag & OPOST, 0u) << "output processed";
    EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), tcflag_t{CLOCAL | CREAD});
    EXPECT_NE(t.c_cflag & CRTSCTS, 0u);
    EXPECT_EQ(cfgetospeed(&t), B19200) << "Initialize applies Baud";

    // A pty forces 8 bits and no parity enable, but keeps PARODD, CMSPAR
    // and CSTOPB: parity shows there, the size in the next test.
    struct Case {
        uint32_t baud;
        uint8_t parity;
        uint16_t stopBits;
        speed_t code;
        // 'E' and 'N' both give 0, since the bit that tells them apart is the parity enable the
        // pty drops. Placed after 'M', the 'E' row also shows that PARODD and CMSPAR are cleared
        // again.
        tcflag_t parityBits;
    };
    const Case cases[] = {
        {38400, 'O', 1, B38400, PARODD},
        {9600, 'M', 1, B9600, PARODD | CMSPAR},
        {2400, 'E', 1, B2400, 0},
        {115200, 'N', 1, B115200, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.baud << " " << c.parity);
        line.SetParameters(c.baud, 7, c.parity, c.stopBits);
        t = port();
        EXPECT_EQ(cfgetospeed(&t), c.code);
        EXPECT_EQ(t.c_cflag & (PARODD | CMSPAR), c.parityBits);
        EXPECT_NE(t.c_cflag & CRTSCTS, 0u);
    }
}

TEST_F(PtySerial, StopBitsAndHangUpOnCloseKeptUnlessAsked) {
    termios before{};
    ASSERT_EQ(tcgetattr(pty_.sub, &before), 0);
    // Set through the subordinate side before the line opens it, so the tests below can tell a
    // kept setting from one that Initialize made.
    before.c_cflag |= CSTOPB | HUPCL;
    ASSERT_EQ(tcsetattr(pty_.sub, TCSANOW, &before), 0);
    line.StopBits = 2;
    open();
    EXPECT_NE(port().c_cflag & CSTOPB, 0u) << "Initialize with StopBits 2 leaves the port's setting";
    line.SetParameters(9600, 8, 'N', 2);
    EXPECT_NE(port().c_cflag & CSTOPB, 0u) << "stop bits 2 leaves the port's setting";
    EXPECT_NE(port().c_cflag & HUPCL, 0u);
    line.SetParameters(9600, 8, 'N', 1);
    EXPECT_EQ(port().c_cflag & CSTOPB, 0u);
}

TEST_F(PtySerial, RateWithoutAConstantAndRefusedSettings) {
    open();
    line.SetParameters(250000, 8, 'N', 1);
    // No B constant stands for 250000, so cfgetospeed could not confirm it; the numeric rate is
    // read instead.
    EXPECT_EQ(ptyOutputSpeed(line.PortHandle), 250000u);

    // A known state that differs from the refused requests in both rate and parity: had any part
    // of a change been applied, 4800 would have become another rate or PARODD would have been
    // cleared.
    line.SetParameters(4800, 8, 'O', 1);
    const termios was = port();
    struct Case {
        uint32_t baud;
        uint16_t dataBits;
    };
    // Data bits outside 5 to 8 (low 8 bits 9, 4, 0), and rate 0, which
    // would hang up: the whole change is refused.
    for (const Case& c : {Case{9600, 9}, Case{9600, 260}, Case{9600, 256}, Case{0, 8}}) {
        line.SetParameters(c.baud, c.dataBits, 'E', 1);
        const termios now = port();
        EXPECT_EQ(cfgetospeed(&now), cfgetospeed(&was)) << c.baud << " " << c.dataBits;
        EXPECT_EQ(now.c_cflag, was.c_cflag) << c.baud << " " << c.dataBits;
    }
}

// What the service asks the port for, where a pty would not keep it.
TEST(SerialControlFlags, Table) {
    struct Case {
        SerialSettings settings;
        bool taken;
        tcflag_t size, parity;
    };
    const Case cases[] = {
        {{9600, 5, SerialParity::None, true}, true, CS5, 0},
        {{9600, 6, SerialParity::Even, true}, true, CS6, PARENB},
        {{9600, 7, SerialParity::Even, true}, true, CS7, PARENB},
        {{9600, 7, SerialParity::Odd, true}, true, CS7, PARENB | PARODD},
        {{9600, 8, SerialParity::Mark, true}, true, CS8, PARENB | PARODD | CMSPAR},
        {{9600, 8, SerialParity::Keep, true}, true, CS8, PARENB | PARODD},  // as it was
        {{9600, 4, SerialParity::None, true}, false, CS6, PARENB | PARODD},
        {{9600, 9, SerialParity::None, true}, false, CS6, PARENB | PARODD},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.settings.byteSize) << " " << int(c.settings.parity));
        // Starts with size, parity and stop bits that most rows would change. A refused row must
        // still show CS6 with odd parity, and Keep must leave the parity bits found here.
        tcflag_t cflag = CS6 | PARENB | PARODD | CSTOPB;
        EXPECT_EQ(comm::platform::serialControlFlags(cflag, c.settings), c.taken);
        EXPECT_EQ(cflag & CSIZE, c.size);
        EXPECT_EQ(cflag & (PARENB | PARODD | CMSPAR), c.parity);
        if (c.taken) {
            EXPECT_EQ(cflag & CSTOPB, 0u);
            EXPECT_EQ(cflag & (CRTSCTS | CLOCAL | CREAD), tcflag_t{CRTSCTS | CLOCAL | CREAD});
        }
    }
}

TEST(SerialDevicePath, ComNamesTheSerialPortsUnlessAFileIsSoNamed) {
    char tmpl[] = "/tmp/serial-names-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // The check for a file named like a port looks in the working folder, so the test moves to an
    // empty one where it can place COM4 without meeting other files.
    ASSERT_EQ(chdir(tmpl), 0);
    const int f = ::open("COM4", O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(f, 0);
    close(f);

    struct Case {
        const char* device;
        const char* path;
    };
    // Numbers 1 to 256 map to ttyS0 to ttyS255, one lower, in any letter case. COM4 would be ttyS3
    // but for the file of that name. Zero, 257, a leading zero, trailing text and a number too
    // large for 32 bits leave the name as it is.
    const Case cases[] = {
        {"COM1", "/dev/ttyS0"},     {"com2", "/dev/ttyS1"}, {"cOm256", "/dev/ttyS255"}, {"COM4", "COM4"},
        {"COM0", "COM0"},           {"COM257", "COM257"},   {"COM01", "COM01"},         {"COM", "COM"},
        {"COM2x", "COM2x"},         {"", ""},               {"/dev/ttyUSB0", "/dev/ttyUSB0"},
        {"COM99999999999", "COM99999999999"},
    };
    for (const Case& c : cases) {
        char path[32];
        EXPECT_STREQ(comm::platform::serialDevicePath(c.device, path), c.path) << c.device;
    }
    // Removed before leaving the folder because the name is relative; rmdir then works from
    // outside, as its path is absolute and the folder empty.
    unlink("COM4");
    EXPECT_EQ(chdir(cwd), 0);
    rmdir(tmpl);
}

TEST_F(PtySerial, PtyHasNoCarrier) {
    open();
    EXPECT_EQ(line.Carrier(), 0);
    // No modem lines either: raising and lowering them changes nothing.
    line.SetDTR(0);
    line.SetRTS(1);
    type("x");
    ASSERT_TRUE(driverHolds(1));
    EXPECT_EQ(line.ReadByte(), 'x');
}

TEST_F(PtySerial, ClearInboundDropsWhatTheDriverHolds) {
    open();
    type("abc");
    // Without this wait the clear could run before the bytes arrive, and they would turn up
    // afterwards.
    ASSERT_TRUE(driverHolds(3));
    line.ClearInbound();
    EXPECT_EQ(line.BytesReady(), 0);
}

TEST_F(PtySerial, AbortFromAnotherThreadEndsAWaitingReadByte) {
    open();
    std::atomic<bool> started{false};
    std::thread owner([&] {
        while (!started.load()) std::this_thread::yield();
        // Gives the main thread time to be inside ReadByte. Nothing is ever typed, so the read can
        // end only through Abort; if that failed to wake it, the test would hang rather than fail.
        std::this_thread::sleep_for(20ms);
        support::setAbort(line);
    });
    started.store(true);
    EXPECT_EQ(line.ReadByte(), 0);
    owner.join();
}

TEST_F(PtySerial, ByteArrivingEndsAWaitingReadByte) {
    open();
    std::thread caller([&] {
        // The pause lets ReadByte start waiting on an empty port, so the byte has to end a wait
        // already under way.
        std::this_thread::sleep_for(20ms);
        type("k");
    });
    EXPECT_EQ(line.ReadByte(), 'k');
    caller.join();
}

}  // namespace
