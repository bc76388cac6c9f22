// Anonymous pipes on POSIX, with the Win32 pipe's answers built from poll
// and FIONREAD.
//
// A pipe this process makes to write into is a local socket pair, each end
// shut down for the way it is not used: the peer reads its end as it would
// a pipe's (bytes in order, end of file once every write end is closed),
// while our own writes go out in one send that is told not to raise
// SIGPIPE. A pipe's write can only be kept from SIGPIPE by blocking the
// signal around it, three system calls more; ends adopted from elsewhere
// that are real pipes still take that way. A pipe the peer writes into
// stays a real pipe: a socket would end a writer that waits for room, when
// its reader leaves, with ECONNRESET or EPIPE but without the SIGPIPE a
// pipe gives it.

#include "transport/platform/pipe.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <ctime>
#include <poll.h>
#include <atomic>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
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

// The reading end gives up sending and the writing end receiving, each for
// every holder of it, so that nothing moves the wrong way.
bool pipeCreateOutbound(PipeEnd& readEnd, PipeEnd& writeEnd) {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) return false;
    shutdown(ends[0], SHUT_WR);
    shutdown(ends[1], SHUT_RD);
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

namespace {

// One send that never waits and never raises SIGPIPE. -1 with errno
// ENOTSOCK when the end is no socket of ours but a real pipe.
ssize_t sendNoWait(PipeEnd end, const uint8_t* data, uint32_t count) {
    ssize_t n;
    do n = send(end, data, count, MSG_NOSIGNAL | MSG_DONTWAIT);
    while (n < 0 && errno == EINTR);
    return n;
}

// A full pipe: wait a little for room. True when there may be some.
bool roomSoon(PipeEnd end) {
    pollfd p{end, POLLOUT, 0};
    int ready;
    do ready = poll(&p, 1, kRoomWaitMs);
    while (ready < 0 && errno == EINTR);
    return ready > 0;
}

// A reader that left with bytes unread shows as a reset, not a broken pipe.
bool readerGone(int error) { return error == EPIPE || error == ECONNRESET; }

PipeWritten sentOrFailed(ssize_t n, int error) {
    if (n >= 0) return {static_cast<uint32_t>(n), false};
    if (readerGone(error)) return {0, true};
    if (error == EAGAIN || error == EWOULDBLOCK) return {0, false};
    return unusable();
}

// A write into a real pipe, with SIGPIPE blocked around it.
PipeWritten guardedWrite(PipeEnd writeEnd, const uint8_t* data, uint32_t count) {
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
        if (roomSoon(writeEnd)) {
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
    return sentOrFailed(n, error);
}

// Which write ends are sockets, as pipePrepareWriteEnd found them, so that
// a real pipe's write does not first try a send that must fail. Only a
// hint: a send on an end that is no socket fails with ENOTSOCK and takes
// the guarded write, and the guarded write serves a socket too. Ends past
// the table are tried with a send first.
constexpr int kKnownEnds = 1 << 16;
std::atomic<uint64_t> socketEnds[kKnownEnds / 64];

void markSocketEnd(PipeEnd end, bool socket) {
    if (end < 0 || end >= kKnownEnds) return;
    const uint64_t bit = uint64_t{1} << (end % 64);
    if (socket) {
        socketEnds[end / 64].fetch_or(bit, std::memory_order_relaxed);
    } else {
        socketEnds[end / 64].fetch_and(~bit, std::memory_order_relaxed);
    }
}

bool maybeSocketEnd(PipeEnd end) {
    if (end < 0 || end >= kKnownEnds) return true;
    return (socketEnds[end / 64].load(std::memory_order_relaxed) >> (end % 64) & 1) != 0;
}

}  // namespace

PipeWritten pipeWrite(PipeEnd writeEnd, const uint8_t* data, uint32_t count) {
    if (count == 0) return {0, false};
    if (!maybeSocketEnd(writeEnd)) return guardedWrite(writeEnd, data, count);
    ssize_t n = sendNoWait(writeEnd, data, count);
    if (n < 0 && errno == ENOTSOCK) return guardedWrite(writeEnd, data, count);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && roomSoon(writeEnd)) n = sendNoWait(writeEnd, data, count);
    return sentOrFailed(n, n < 0 ? errno : 0);
}

// Writes wait through poll; the end's own mode is shared with whoever else
// holds it and is left alone. Whether it is a socket is looked at once.
void pipePrepareWriteEnd(PipeEnd writeEnd) {
    struct stat about{};
    markSocketEnd(writeEnd, fstat(writeEnd, &about) == 0 && S_ISSOCK(about.st_mode));
}

void pipeClose(PipeEnd end) {
    markSocketEnd(end, false);
    close(end);
}

}  // namespace comm::platform
