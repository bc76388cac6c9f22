// The exact output speed of a terminal, which <termios.h> cannot give for a
// rate without a B constant. Apart because Linux's termios2 cannot share a
// translation unit with <termios.h>.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include "tests/transport/pty_speed.h"

uint32_t ptyOutputSpeed(int fd) {
    struct termios2 t;
    return ioctl(fd, TCGETS2, &t) == 0 ? t.c_ospeed : 0;
}
