#include "programs/serialnode/port.h"

#include <poll.h>
#include <sys/ioctl.h>

bool portHasModemLines(int32_t port) {
    int lines = 0;
    // A pseudo-terminal refuses the request: it has no modem lines.
    return ioctl(port, TIOCMGET, &lines) == 0;
}

bool portClosed(int32_t port) {
    pollfd p{port, POLLIN, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}
