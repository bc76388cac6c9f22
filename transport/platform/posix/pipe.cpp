// Anonymous pipes on POSIX: pipe(), with the Win32 pipe's answers built from
// poll and FIONREAD.

#include "transport/platform/pipe.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <ctime>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/uio.h>
#include <unistd.h>

#include "transport/platform/sleep.h"

namespace comm::platform {

namespace {

// How long a write waits for room in a full pipe before it gives a short
// count back to the transport's retry loop.
constexpr int kRoomWaitMs = 10;

// POLLOUT promises room for at least this much; a larger write could block.
constexpr uint32_t kLargestUnblockedWrite = PIPE_BUF;

// One write that never waits for room, without changing the end's mode,
// which the peer may share: RWF_NOWAIT where the kernel takes it for pipes
// (Linux), else a poll for room first. -1 with errno EAGAIN when full.
ssize_t writeNoWait(PipeEnd end, const uint8_t* data, uint32_t count) {
#if defined(RWF_NOWAIT)  // a system without it takes the poll below
    iovec piece{const_cast<uint8_t*>(data), count};
    const ssize_t n = pwritev2(end, &piece, 1, -1, RWF_NOWAIT);
    if (n >= 0 || errno != EOPNOTSUPP) return n;
#endif
    pollfd p{end, POLLOUT, 0};
    const int ready = poll(&p, 1, 0);
    if (ready <= 0) {
        if (ready == 0) errno = EAGAIN;
        return -1;
    }
    if ((p.revents & POLLNVAL) != 0) {
        errno = EBADF;
        return -1;
    }
    return write(end, data, count < kLargestUnblockedWrite ? count : kLargestUnblockedWrite);
}

// A write that failed for another reason than a gone reader (a closed or
// wrong descriptor, an I/O error) is retried by the transport; the pause
// keeps that retry from spinning.
PipeWritten unusable() {
    sleepMilliseconds(kRoomWaitMs);
    return {0, false};
}

}  // namespace

// Without O_CLOEXEC both ends survive exec, as inheritable handles do.
bool pipeCreate(PipeEnd& readEnd, PipeEnd& writeEnd) {
    int ends[2];
    if (pipe(ends) != 0) return false;
    readEnd = ends[0];
    writeEnd = ends[1];
    return true;
}

// The hang-up is asked first: once it is seen no more bytes can come, so
// the count taken after it is final and nothing written is lost.
bool pipePeek(PipeEnd readEnd, uint32_t& waiting) {
    pollfd p{readEnd, POLLIN, 0};
    int ready;
    do ready = poll(&p, 1, 0);
    while (ready < 0 && errno == EINTR);
    if (ready < 0 || (p.revents & POLLNVAL) != 0) return false;
    int bytes = 0;
    if (ioctl(readEnd, FIONREAD, &bytes) != 0) return false;
    if (bytes > 0) {
        waiting = static_cast<uint32_t>(bytes);
        return true;
    }
    if ((p.revents & (POLLHUP | POLLERR)) != 0) return false;
    waiting = 0;
    return true;
}

// 0 from read is end of file: every write end is closed.
uint32_t pipeRead(PipeEnd readEnd, uint8_t* dest, uint32_t count) {
    ssize_t n;
    do n = read(readEnd, dest, count);
    while (n < 0 && errno == EINTR);
    return n > 0 ? static_cast<uint32_t>(n) : 0;
}

PipeWritten pipeWrite(PipeEnd writeEnd, const uint8_t* data, uint32_t count) {
    if (count == 0) return {0, false};

    // A write to a pipe nobody reads raises SIGPIPE, whose default ends the
    // process. Blocked here, it stays pending for this thread and is taken
    // back below, unless it was already pending before we came. While it
    // was not blocked it cannot have been pending: it would have been taken.
    sigset_t pipeOnly, previous;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeOnly, &previous);
    const bool wasBlocked = sigismember(&previous, SIGPIPE) == 1;
    bool pendingBefore = false;
    if (wasBlocked) {
        sigset_t pending;
        sigpending(&pending);
        pendingBefore = sigismember(&pending, SIGPIPE) == 1;
    }

    ssize_t n;
    do n = writeNoWait(writeEnd, data, count);
    while (n < 0 && errno == EINTR);
    if (n < 0 && errno == EAGAIN) {
        // Full: wait a little for room, then one more try.
        pollfd p{writeEnd, POLLOUT, 0};
        int ready;
        do ready = poll(&p, 1, kRoomWaitMs);
        while (ready < 0 && errno == EINTR);
        if (ready > 0) {
            do n = writeNoWait(writeEnd, data, count);
            while (n < 0 && errno == EINTR);
        } else {
            errno = EAGAIN;
        }
    }
    const int error = n < 0 ? errno : 0;
    const bool broken = error == EPIPE;

    if (broken && !pendingBefore) {
        const timespec now{0, 0};
        while (sigtimedwait(&pipeOnly, nullptr, &now) < 0 && errno == EINTR) {
        }
    }
    if (!wasBlocked) pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (n < 0 && !broken && error != EAGAIN) return unusable();
    return {n > 0 ? static_cast<uint32_t>(n) : 0, broken};
}

// Writes wait through poll; the end's own mode is shared with whoever else
// holds it and is left alone.
void pipePrepareWriteEnd(PipeEnd) {}

void pipeClose(PipeEnd end) { close(end); }

}  // namespace comm::platform
