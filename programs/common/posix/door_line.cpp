// The door's side on POSIX: a pseudo-terminal from posix_openpt, pipes, and
// waits in poll beside a wake-up pipe.
#include "programs/common/door_line.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace door {

namespace {

}  // namespace

void closeIfOpen(intptr_t& end) {
    if (end >= 0) close(static_cast<int>(end));
    end = -1;
}

bool havePseudoTerminals() { return true; }

bool openTerminal(uint16_t columns, uint16_t rows, DoorEnds& ends, std::string& reason) {
    const int main = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128];
    if (main < 0 || grantpt(main) != 0 || unlockpt(main) != 0 || ptsname_r(main, name, sizeof name) != 0) {
        reason = std::string("cannot make a pseudo-terminal: ") + std::strerror(errno);
        if (main >= 0) close(main);
        return false;
    }
    resizeTerminal(main, columns, rows);
    const int second = fcntl(main, F_DUPFD_CLOEXEC, 3);
    if (second < 0) {
        reason = std::string("cannot make a pseudo-terminal: ") + std::strerror(errno);
        close(main);
        return false;
    }
    ends.toDoor = main;
    ends.fromDoor = second;
    ends.terminal = name;
    return true;
}

bool openPipes(DoorEnds& ends, std::string& reason) {
    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        reason = std::string("cannot make the pipes: ") + std::strerror(errno);
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
            if (fd >= 0) close(fd);
        return false;
    }
    // The door's ends reach it through the start's own copies; ours stay
    // out of every child.
    ends.doorInput = in[0];
    ends.toDoor = in[1];
    ends.fromDoor = out[0];
    ends.doorOutput = out[1];
    ends.errors = err[0];
    ends.doorErrors = err[1];
    return true;
}

void resizeTerminal(intptr_t end, uint16_t columns, uint16_t rows) {
    winsize size{};
    size.ws_col = columns;
    size.ws_row = rows;
    ioctl(static_cast<int>(end), TIOCSWINSZ, &size);
}

// Where ncurses looks: $TERMINFO's folder is the host's, not the door's, so
// only the system's folders count; an entry sits under its first letter,
// or that letter's code in hex.
bool terminfoKnows(const std::string& name) {
    if (name.empty() || name.find('/') != std::string::npos || name[0] == '.') return false;
    static const char* const kFolders[] = {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo",
                                           "/usr/lib/terminfo"};
    char hex[3];
    static const char kDigits[] = "0123456789abcdef";
    hex[0] = kDigits[(static_cast<unsigned char>(name[0]) >> 4) & 15];
    hex[1] = kDigits[static_cast<unsigned char>(name[0]) & 15];
    hex[2] = '\0';
    for (const char* folder : kFolders) {
        for (const std::string& sub : {std::string(1, name[0]), std::string(hex)}) {
            const std::string file = std::string(folder) + "/" + sub + "/" + name;
            if (access(file.c_str(), R_OK) == 0) return true;
        }
    }
    return false;
}

Wake::Wake() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) == 0) {
        handle_ = ends[0];
        ringer_ = ends[1];
    }
}

Wake::~Wake() {
    closeIfOpen(handle_);
    closeIfOpen(ringer_);
}

// The pipe stays readable once written: every wait from then on returns.
void Wake::ring() {
    const char b = 1;
    ssize_t ignored = write(static_cast<int>(ringer_), &b, 1);
    (void)ignored;
}

size_t readDoor(intptr_t end, uint8_t* dest, size_t count, Wake& wake) {
    for (;;) {
        pollfd p[2] = {{static_cast<int>(end), POLLIN, 0}, {static_cast<int>(wake.handle()), POLLIN, 0}};
        const int ready = poll(p, 2, -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return 0;
        }
        if (p[1].revents != 0) return 0;
        // A hang-up comes with the last bytes still readable: they are read
        // first, and the read that finds none ends the side (a pipe gives 0,
        // a pseudo-terminal's main side EIO).
        const ssize_t n = read(static_cast<int>(end), dest, count);
        if (n > 0) {
            // A pseudo-terminal's main side gives at most 4 KB a read, and
            // holds little more, while the caller's TCP line pauses 1 ms
            // after every send: a ZMODEM download went at 3 MB/s in 4 KB
            // pieces. What follows within 1 ms comes along into one piece,
            // for 10 ms at most, so that a door's steady trickle still
            // reaches the caller within that.
            size_t got = static_cast<size_t>(n);
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(10);
            pollfd more{static_cast<int>(end), POLLIN, 0};
            for (;;) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                      until - std::chrono::steady_clock::now()).count();
                if (got == count || left <= 0 || poll(&more, 1, 1) != 1 ||
                    (more.revents & POLLIN) == 0)
                    break;
                const ssize_t m = read(static_cast<int>(end), dest + got, count - got);
                if (m <= 0) break;  // the end, if it is one, is read again next time
                got += static_cast<size_t>(m);
            }
            return got;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        return 0;
    }
}

}  // namespace door
