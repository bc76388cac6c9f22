#include "transport/platform/posix/serial_any_speed.h"

#if defined(__linux__)
#  include <asm/termbits.h>
#  include <sys/ioctl.h>
#else
#  include <termios.h>
#endif

namespace comm::platform {

#if defined(__linux__)

bool serialSetAnySpeed(int fd, unsigned cflag, uint32_t baud) {
    struct termios2 t;
    if (ioctl(fd, TCGETS2, &t) != 0) return false;
    t.c_cflag = (cflag & ~(CBAUD | (CBAUD << IBSHIFT))) | BOTHER | (BOTHER << IBSHIFT);
    t.c_ispeed = baud;
    t.c_ospeed = baud;
    if (ioctl(fd, TCSETS2, &t) != 0 || ioctl(fd, TCGETS2, &t) != 0) return false;
    // A UART runs at the nearest rate its divisor allows; a rate more than
    // 3% away is one the driver did not take.
    const uint64_t got = t.c_ospeed;
    return got * 100 >= uint64_t{baud} * 97 && got * 100 <= uint64_t{baud} * 103;
}

#else

// BSD and macOS: speed_t is the rate itself, so every rate goes through
// termios; none lacks a constant.
bool serialSetAnySpeed(int fd, unsigned cflag, uint32_t baud) {
    termios t;
    if (tcgetattr(fd, &t) != 0) return false;
    t.c_cflag = cflag;
    if (cfsetspeed(&t, baud) != 0 || tcsetattr(fd, TCSANOW, &t) != 0 || tcgetattr(fd, &t) != 0) return false;
    return cfgetospeed(&t) == baud;
}

#endif

}  // namespace comm::platform
