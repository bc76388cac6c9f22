#include "programs/serialnode/port.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

std::string portRefusal(const char* device) {
    struct stat st {};
    if (stat(device, &st) != 0 || S_ISCHR(st.st_mode)) return {};
    return S_ISDIR(st.st_mode) ? "it is a folder, not a terminal device" : "it is not a terminal device";
}

std::string portOpenError() {
    const int error = errno;
    // The open's exclusive lock is what refuses a port that is in use.
    if (error == EWOULDBLOCK) return "another program holds it";
    // A port opened exclusively (TIOCEXCL) refuses others with EBUSY.
    if (error == EBUSY) return std::string(std::strerror(error)) + ": another program holds it";
    return std::strerror(error);
}

bool portIsTerminal(int32_t port) { return isatty(port) == 1; }

bool portHasModemLines(int32_t port) {
    int lines = 0;
    // A pseudo-terminal refuses the request: it has no modem lines.
    return ioctl(port, TIOCMGET, &lines) == 0;
}

bool portClosed(int32_t port) {
    pollfd p{port, POLLIN, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}
