/*
 * Does the platform's part of the socket work with plain descriptors, fcntl, poll and socket
 * options. Listeners come from listenerSocket, which leaves binding to listenOn, or ready-made
 * from a service manager's environment; a single connection can also be taken over from standard
 * input. Failures are left in errno, so wouldBlock and lastError must be asked straight after the
 * call that failed, before another call overwrites it.
 */
#include "programs/common/sockets.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "programs/common/number.h"
#include "socket_system.h"

// The kernel's own record, which has the byte counts glibc's lacks.
#include <linux/tcp.h>

namespace net {

void startSockets() {}
void closeSocket(Socket s) { close(static_cast<int>(s)); }
void shutDownSending(Socket s) { shutdown(static_cast<int>(s), SHUT_WR); }
// The flags already set are read first and kept; F_SETFL replaces the whole set.
void setNonBlocking(Socket s) {
    const int fd = static_cast<int>(s);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}
// An interrupted call (EINTR) counts too: nothing is wrong with the socket and the call can be
// made again.
bool wouldBlock() { return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR; }
std::string lastError() { return std::strerror(errno); }

// False covers a timeout, a failed poll and a signal alike. The end of the caller's input counts
// as readable, so the next receive may return 0.
bool readable(Socket s, int ms) {
    pollfd p{static_cast<int>(s), POLLIN, 0};
    return poll(&p, 1, ms) == 1;
}

Socket listenerSocket() {
    // Close-on-exec is set in the same call, so a program started by another thread in between
    // cannot inherit the listener.
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return kNoSocket;
    // A restarted host takes its port back while the last one's calls are
    // still in TIME_WAIT.
    const int on = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    return static_cast<Socket>(s);
}

// The wake descriptor goes last, so p[i] and sockets[i] stay the same socket. A wake-up alone, a
// timeout or a signal leaves every entry of ready at 0.
void waitForAny(const std::vector<Socket>& sockets, int wake, int ms, std::vector<char>& ready) {
    std::vector<pollfd> p;
    p.reserve(sockets.size() + 1);
    for (Socket s : sockets) p.push_back({static_cast<int>(s), POLLIN, 0});
    if (wake >= 0) p.push_back({wake, POLLIN, 0});
    ready.assign(sockets.size(), 0);
    if (poll(p.data(), p.size(), ms) <= 0) return;
    for (size_t i = 0; i < sockets.size(); ++i) ready[i] = (p[i].revents & POLLIN) != 0;
}

std::vector<HandedListener> listenersFromServiceManager() {
    std::vector<HandedListener> handed;
    const char* pid = std::getenv("LISTEN_PID");
    const char* fds = std::getenv("LISTEN_FDS");
    uint64_t forPid = 0, count = 0;
    // The variables may have been inherited from a parent they were meant for, so they count only
    // when LISTEN_PID is this process.
    if (pid == nullptr || fds == nullptr || !common::parseNumber(pid, 1, UINT32_MAX, forPid) ||
        static_cast<pid_t>(forPid) != getpid() || !common::parseNumber(fds, 1, 1024, count))
        return handed;
    const char* names = std::getenv("LISTEN_FDNAMES");
    std::string rest = names != nullptr ? names : "";
    for (int fd = 3; fd < 3 + static_cast<int>(count); ++fd) {
        const size_t colon = rest.find(':');
        // Takes one name per descriptor: "web:admin" gives "web" to 3 and "admin" to 4, and later
        // ones get an empty name. This comes before the check for a closed descriptor, so that
        // skipping one does not shift the names after it.
        std::string name = rest.substr(0, colon);
        rest = colon == std::string::npos ? "" : rest.substr(colon + 1);
        const int flags = fcntl(fd, F_GETFD);
        if (flags < 0) continue;
        fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
        setNonBlocking(static_cast<Socket>(fd));
        handed.push_back({static_cast<Socket>(fd), name});
    }
    unsetenv("LISTEN_PID");
    unsetenv("LISTEN_FDS");
    unsetenv("LISTEN_FDNAMES");
    return handed;
}

void keepAlive(Socket s) {
    const int fd = static_cast<int>(s);
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &kKeepIdleSeconds, sizeof kKeepIdleSeconds);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &kKeepIntervalSeconds, sizeof kKeepIntervalSeconds);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &kKeepProbes, sizeof kKeepProbes);
}

bool peerGone(Socket s) {
    const int fd = static_cast<int>(s);
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    // Once the reset has come, the socket has no peer any more.
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return true;
    // A reset that came meanwhile shows as an error, or as a hang-up both
    // ways; a half-close shows as neither.
    pollfd p{fd, POLLIN, 0};
    // With no timeout this only looks. Waiting input also makes poll return 1, so the event bits
    // decide.
    if (poll(&p, 1, 0) != 1) return false;
    return (p.revents & (POLLERR | POLLHUP)) != 0;
}

bool silence(Socket s, uint64_t& bytesSent, uint64_t& silentMs) {
    tcp_info info{};
    socklen_t length = sizeof info;
    // The kernel counts what this end received, which is what the caller sent. On false both
    // results are left untouched.
    if (getsockopt(static_cast<int>(s), IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return false;
    // Kernels before 4.19 fill less of the record, without the byte count.
    constexpr socklen_t withBytes = offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received;
    if (length < withBytes) return false;
    bytesSent = info.tcpi_bytes_received;
    silentMs = info.tcpi_last_data_recv;
    return true;
}

void hangUp(Socket s) { shutdown(static_cast<int>(s), SHUT_RDWR); }

Socket takeStandardInputSocket() {
    int type = 0;
    socklen_t length = sizeof type;
    if (getsockopt(0, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM) return kNoSocket;
    // Copied to the lowest free number from 3 up, before descriptor 0 is replaced below; otherwise
    // the connection could lose its last descriptor and close.
    const int socket = fcntl(0, F_DUPFD_CLOEXEC, 3);
    if (socket < 0) return kNoSocket;
    struct stat connection {}, standard {};
    fstat(socket, &connection);
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    for (int fd = 0; fd <= 2; ++fd) {
        // Device and inode tell whether this number is the same connection. A standard error that
        // goes to a log file, say, differs and is left alone.
        if (fstat(fd, &standard) == 0 && (standard.st_dev != connection.st_dev || standard.st_ino != connection.st_ino))
            continue;
        if (null >= 0) dup2(null, fd);
    }
    if (null >= 0) close(null);
    return static_cast<Socket>(socket);
}

}  // namespace net
