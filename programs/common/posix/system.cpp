#include "programs/common/system.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

namespace common {

namespace {

// Lock-free atomics, not volatile sig_atomic_t: the handler's writes are
// read by another thread too (a program's signal watcher), and a lock-free
// atomic is as safe in a handler.
std::atomic<int> stopSignal{0};
std::atomic<int> reopenAsked{0};
static_assert(std::atomic<int>::is_always_lock_free);
bool hangUpIsReopen = false;
// Written by the handler, read by whoever waits: the self-pipe way to wake
// a poll for a signal.
int wakeRead = -1, wakeWrite = -1;

void caught(int sig) {
    const int savedErrno = errno;
    if (sig == SIGHUP) {
        reopenAsked = 1;
    } else if (stopSignal == 0) {
        stopSignal = sig;
    }
    if (wakeWrite >= 0) {
        const char byte = 1;
        // Full already means a wake-up is pending: nothing lost.
        [[maybe_unused]] const ssize_t n = write(wakeWrite, &byte, 1);
    }
    errno = savedErrno;
}

}  // namespace

void openClosedStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free number is this one.
        const int opened = open("/dev/null", O_RDWR);
        if (opened >= 0 && opened != fd) {
            dup2(opened, fd);
            close(opened);
        }
    }
}

void ignoreBrokenPipe() { std::signal(SIGPIPE, SIG_IGN); }

void catchSignals() {
    if (wakeRead < 0) {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0) {
            wakeRead = ends[0];
            wakeWrite = ends[1];
        }
    }
    struct sigaction act {};
    act.sa_handler = caught;
    sigemptyset(&act.sa_mask);
    // No SA_RESTART: a wait that a signal interrupts returns, and its
    // loop sees the request at once.
    act.sa_flags = 0;
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &act, nullptr);
    hangUpIsReopen = true;
}

bool reopenCaught() { return hangUpIsReopen; }

bool stopAsked() { return stopSignal != 0; }

const char* stopSignalName() {
    switch (stopSignal) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    default: return "a signal";
    }
}

bool takeReopenAsk() {
    if (reopenAsked == 0) return false;
    reopenAsked = 0;
    return true;
}

void waitForSignal(int ms) {
    if (wakeRead < 0) {
        if (stopSignal == 0 && reopenAsked == 0) poll(nullptr, 0, ms);
        return;
    }
    pollfd p{wakeRead, POLLIN, 0};
    if (stopSignal == 0 && reopenAsked == 0) poll(&p, 1, ms);
    drainSignalDescriptor();
}

void wakeSignalWaiter() {
    const char byte = 1;
    if (wakeWrite >= 0) [[maybe_unused]] const ssize_t n = write(wakeWrite, &byte, 1);
}

int signalDescriptor() { return wakeRead; }

void drainSignalDescriptor() {
    char bytes[64];
    while (wakeRead >= 0 && read(wakeRead, bytes, sizeof bytes) > 0) {
    }
}

int openToAppend(const std::string& path, std::string& reason) {
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) reason = std::strerror(errno);
    return fd;
}

bool writeAll(int descriptor, const char* text, size_t length) {
    while (length > 0) {
        const ssize_t n = write(descriptor, text, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        text += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

void closeDescriptor(int descriptor) { close(descriptor); }

bool sameFile(int first, int second) {
    struct stat a {}, b {};
    if (fstat(first, &a) != 0 || fstat(second, &b) != 0) return false;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool becomeUser(const std::string& name, std::string& reason) {
    errno = 0;
    const passwd* user = getpwnam(name.c_str());
    if (user == nullptr) {
        reason = "no user " + name + (errno != 0 ? std::string(": ") + std::strerror(errno) : std::string());
        return false;
    }
    if (initgroups(user->pw_name, user->pw_gid) != 0 || setgid(user->pw_gid) != 0 || setuid(user->pw_uid) != 0) {
        reason = "cannot become " + name + ": " + std::strerror(errno);
        return false;
    }
    // Not to be undone: a process that could take root back has not given it up.
    if (user->pw_uid != 0 && setuid(0) == 0) {
        reason = "root could be taken back after becoming " + name;
        return false;
    }
    return true;
}

std::string lastErrorText() { return std::strerror(errno); }

}  // namespace common
