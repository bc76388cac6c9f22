#include "transport/platform/socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace comm::platform {

namespace {

// Linux says it per send; BSD and macOS per socket (SO_NOSIGPIPE below).
#if defined(MSG_NOSIGNAL)
constexpr int kSendFlags = MSG_NOSIGNAL;
#else
constexpr int kSendFlags = 0;
#endif

// Descriptor 0 would read as "no socket": a process started with its
// standard input closed gets its first socket there. Move it above 0.
int notZero(int fd, bool closeOnExec) {
    if (fd != 0) return fd;
    const int moved = fcntl(0, closeOnExec ? F_DUPFD_CLOEXEC : F_DUPFD, 1);
    close(0);
    return moved;
}

void noSignalOnSend(int fd) {
#if defined(SO_NOSIGPIPE)
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#else
    (void)fd;
#endif
}

uint32_t asNumber(int fd) { return fd < 0 ? kInvalidSocket : static_cast<uint32_t>(fd); }

int asDescriptor(uint32_t socket) { return static_cast<int>(socket); }

sockaddr_in internetAddress(uint32_t address, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(address);
    return a;
}

bool firstAddress(const char* name, uint32_t& address) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &found) != 0 || found == nullptr) return false;
    address = ntohl(reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr);
    freeaddrinfo(found);
    return true;
}

thread_local int lastError = 0;

int remember(int result) {
    if (result >= 0) return result;
    switch (errno) {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case EINTR:
        lastError = kSocketWouldBlock;
        break;
    case ENOBUFS:
    case ENOMEM:
        lastError = kSocketNoBufferSpace;
        break;
    default:
        lastError = errno;
        break;
    }
    return -1;
}

}  // namespace

bool socketStartup() { return true; }

bool socketLocalHostAddress(uint32_t& address) {
    char name[64] = {};
    gethostname(name, sizeof name - 1);
    return firstAddress(name, address);
}

bool socketLookupHost(const char* name, uint32_t& address) { return firstAddress(name, address); }

uint32_t socketParseAddress(const char* text) { return ntohl(inet_addr(text)); }

uint32_t socketOpenListener() {
    const int fd = notZero(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0), true);
    if (fd < 0) return kInvalidSocket;
    // A restarted host gets its port back while old calls sit in TIME_WAIT.
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    return asNumber(fd);
}

uint32_t socketOpenStream() {
    const int fd = notZero(socket(AF_INET, SOCK_STREAM, 0), false);
    if (fd >= 0) noSignalOnSend(fd);
    return asNumber(fd);
}

bool socketBind(uint32_t socket, uint16_t port) {
    const sockaddr_in a = internetAddress(INADDR_ANY, port);
    return bind(asDescriptor(socket), reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
}

bool socketListen(uint32_t socket, int backlog) { return listen(asDescriptor(socket), backlog) == 0; }

int socketLargestBacklog() { return SOMAXCONN; }

uint32_t socketAccept(uint32_t listener, uint32_t& peerAddress) {
    // 0 is the standard input here, never our listener.
    if (listener == 0) return 0;
    sockaddr_in a{};
    socklen_t length = sizeof a;
    // The accepted socket stays inheritable: a host hands it to a node.
    const int fd = notZero(accept(asDescriptor(listener), reinterpret_cast<sockaddr*>(&a), &length), false);
    if (fd <= 0) return 0;
    noSignalOnSend(fd);
    peerAddress = ntohl(a.sin_addr.s_addr);
    return static_cast<uint32_t>(fd);
}

bool socketConnect(uint32_t socket, uint32_t address, uint16_t port) {
    const sockaddr_in a = internetAddress(address, port);
    int result;
    // A signal must not cut the blocking connect short into a failure.
    do {
        result = connect(asDescriptor(socket), reinterpret_cast<const sockaddr*>(&a), sizeof a);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

void socketSetNonBlocking(uint32_t socket) {
    const int fd = asDescriptor(socket);
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

void socketSetNoDelay(uint32_t socket) {
    const int on = 1;
    setsockopt(asDescriptor(socket), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

uint32_t socketLocalAddress(uint32_t socket) {
    sockaddr_in a{};
    socklen_t length = sizeof a;
    if (getsockname(asDescriptor(socket), reinterpret_cast<sockaddr*>(&a), &length) != 0) return 0;
    return ntohl(a.sin_addr.s_addr);
}

void socketClose(uint32_t socket) { close(asDescriptor(socket)); }

int socketReceive(uint32_t socket, uint8_t* into, uint16_t max) {
    return remember(static_cast<int>(recv(asDescriptor(socket), into, max, 0)));
}

int socketSend(uint32_t socket, const uint8_t* data, uint16_t count) {
    return remember(static_cast<int>(send(asDescriptor(socket), data, count, kSendFlags)));
}

int socketLastError() { return lastError; }

namespace {

// POLLERR and POLLHUP come without asking: a reset ends either wait too.
// An interrupted wait just ends early, as if the time had run out.
bool waitFor(uint32_t socket, short events, uint32_t ms) {
    pollfd p{asDescriptor(socket), events, 0};
    const int result = poll(&p, 1, static_cast<int>(ms));
    return result > 0 || (result < 0 && errno != EINTR);
}

}  // namespace

bool socketWaitReadable(uint32_t socket, uint32_t ms) { return waitFor(socket, POLLIN, ms); }

bool socketWaitWritable(uint32_t socket, uint32_t ms) { return waitFor(socket, POLLOUT, ms); }

}  // namespace comm::platform
