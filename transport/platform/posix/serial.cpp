#include "transport/platform/serial.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "transport/platform/posix/serial_any_speed.h"
#include "transport/platform/posix/serial_settings.h"
#include "transport/platform/sleep.h"

namespace comm::platform {

namespace {

struct SpeedCode {
    uint32_t baud;
    speed_t code;
};

constexpr SpeedCode kSpeeds[] = {
    {50, B50},         {75, B75},         {110, B110},       {134, B134},       {150, B150},
    {200, B200},       {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
    {2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600},   {115200, B115200}, {230400, B230400},
#if defined(B460800)
    {460800, B460800},
#endif
#if defined(B921600)
    {921600, B921600},
#endif
};

void modemLines(int fd, int lines, bool on) {
    // Fails on a port without modem lines (a pseudo-terminal); nothing to do then.
    ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &lines);
}

}  // namespace

const char* serialDevicePath(const char* device, char (&path)[32]) {
    if ((device[0] | 0x20) != 'c' || (device[1] | 0x20) != 'o' || (device[2] | 0x20) != 'm') return device;
    const char* p = device + 3;
    if (*p < '1' || *p > '9') return device;
    unsigned n = 0;
    for (; *p >= '0' && *p <= '9' && n <= 256; ++p) n = n * 10 + static_cast<unsigned>(*p - '0');
    if (*p != '\0' || n > 256) return device;
    struct stat st;
    if (stat(device, &st) == 0) return device;
    std::snprintf(path, sizeof path, "/dev/ttyS%u", n - 1);
    return path;
}

speed_t serialSpeedCode(uint32_t baud) {
    for (const SpeedCode& s : kSpeeds)
        if (s.baud == baud) return s.code;
    return B0;
}

bool serialControlFlags(tcflag_t& cflag, const SerialSettings& settings) {
    static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
    if (settings.byteSize < 5 || settings.byteSize > 8) return false;
    tcflag_t c = (cflag & ~CSIZE) | kSizes[settings.byteSize - 5];
#if defined(CMSPAR)
    constexpr tcflag_t kMark = CMSPAR;
#else
    constexpr tcflag_t kMark = 0;
#endif
    switch (settings.parity) {
    case SerialParity::None: c &= ~(PARENB | PARODD | kMark); break;
    case SerialParity::Even: c = (c & ~(PARODD | kMark)) | PARENB; break;
    case SerialParity::Odd: c = (c & ~kMark) | PARENB | PARODD; break;
    case SerialParity::Mark:
        // Without CMSPAR there is no mark parity: the port refuses it.
        if (kMark == 0) return false;
        c |= PARENB | PARODD | kMark;
        break;
    case SerialParity::Keep: break;
    }
    if (settings.oneStopBit) c &= ~CSTOPB;
    // Output held while CTS is low. Linux's CRTSCTS also drops RTS while its
    // input buffer is full; BSD's CCTS_OFLOW holds output only.
#if defined(CCTS_OFLOW)
    c |= CCTS_OFLOW;
#else
    c |= CRTSCTS;
#endif
    c |= CLOCAL | CREAD;
    cflag = c;
    return true;
}

SerialPort serialOpen(const char* device) {
    char com[32];
    const char* path = serialDevicePath(device, com);
    // Never waits for a carrier, never becomes the controlling terminal.
    const int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return kNoSerialPort;
    // Exclusive, like share mode 0: TIOCEXCL refuses later opens by anyone
    // but root; the lock refuses every other holder, root included.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return kNoSerialPort;
    }
    ioctl(fd, TIOCEXCL);
    return fd;
}

void serialPrepare(SerialPort port) {
    termios t;
    if (tcgetattr(port, &t) != 0) return;
    // Raw: every byte passes unchanged both ways, XON and XOFF included, as
    // on a Windows port, whose XON/XOFF flow is off unless asked for; a
    // terminal's own default has it on. Parity checking stays as it was.
    t.c_iflag &= ~(BRKINT | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY);
    t.c_oflag &= ~OPOST;
    t.c_lflag &= ~(ICANON | ECHO | ECHOE | ECHOK | ECHONL | ISIG | IEXTEN);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    tcsetattr(port, TCSANOW, &t);
}

void serialConfigure(SerialPort port, const SerialSettings& settings) {
    termios was;
    if (tcgetattr(port, &was) != 0) return;
    termios t = was;
    // Speed 0 would hang up the line; no port takes it as a rate.
    if (settings.baud == 0 || !serialControlFlags(t.c_cflag, settings)) return;
    bool taken;
    if (const speed_t code = serialSpeedCode(settings.baud); code != B0) {
        cfsetispeed(&t, code);
        cfsetospeed(&t, code);
        termios now;
        taken = tcsetattr(port, TCSANOW, &t) == 0 && tcgetattr(port, &now) == 0 && cfgetospeed(&now) == code;
    } else {
        taken = serialSetAnySpeed(port, t.c_cflag, settings.baud);
    }
    if (!taken) {
        tcsetattr(port, TCSANOW, &was);
        return;
    }
    modemLines(port, TIOCM_DTR | TIOCM_RTS, true);
}

void serialSetDtr(SerialPort port, bool on) { modemLines(port, TIOCM_DTR, on); }

void serialSetRts(SerialPort port, bool on) { modemLines(port, TIOCM_RTS, on); }

bool serialCarrier(SerialPort port) {
    int lines = 0;
    return ioctl(port, TIOCMGET, &lines) == 0 && (lines & TIOCM_CAR) != 0;
}

void serialPurgeInput(SerialPort port) { tcflush(port, TCIFLUSH); }

void serialPurgeOutput(SerialPort port) { tcflush(port, TCOFLUSH); }

uint16_t serialRead(SerialPort port, uint8_t* dest, uint16_t max) {
    // Non-blocking: EAGAIN, like every failure, is a read of 0 bytes.
    const ssize_t n = read(port, dest, max);
    return n > 0 ? static_cast<uint16_t>(n) : 0;
}

// The poll ends at once when bytes are there: no look first.
uint16_t serialReadWaiting(SerialPort port, uint8_t* dest, uint16_t max, uint32_t ms, bool) {
    pollfd p{port, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(ms));
    if (ready == 0) return 0;
    if (ready > 0) {
        if (const uint16_t n = serialRead(port, dest, max); n > 0) return n;
    }
    // Readable without bytes: a hung-up or failed port answers every poll at
    // once. Sit the slice out rather than spin.
    sleepMilliseconds(ms);
    return 0;
}

uint16_t serialWrite(SerialPort port, const uint8_t* data, uint16_t count) {
    const ssize_t n = write(port, data, count);
    return n > 0 ? static_cast<uint16_t>(n) : 0;
}

void serialClose(SerialPort port) {
    // The next opener, root or not, finds the port free.
    ioctl(port, TIOCNXCL);
    flock(port, LOCK_UN);
    close(port);
}

}  // namespace comm::platform
