// Plain sockets for the TCP/IP line's tests and benchmarks: the peer at
// the other end of a loopback connection, written without the line, and the
// few platform facts they look at.
#pragma once

#include <cstdint>
#include <string>

#if defined(_WIN32)
#  include <winsock2.h>
#  include <ws2tcpip.h>
#  include <windows.h>
#else
#  include <arpa/inet.h>
#  include <fcntl.h>
#  include <netinet/in.h>
#  include <netinet/tcp.h>
#  include <poll.h>
#  include <sys/socket.h>
#  include <unistd.h>
#endif

namespace raw {

#if defined(_WIN32)
using Socket = SOCKET;
constexpr Socket kNone = INVALID_SOCKET;
inline void startup() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
}
inline void closeSocket(Socket s) { closesocket(s); }
inline bool readable(Socket s, int ms) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    timeval limit{ms / 1000, (ms % 1000) * 1000};
    return select(0, &set, nullptr, nullptr, &limit) == 1;
}
inline bool isOpen(uint32_t number) {
    int type = 0;
    int length = sizeof type;
    return getsockopt(static_cast<SOCKET>(number), SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type), &length) == 0;
}
#else
using Socket = int;
constexpr Socket kNone = -1;
inline void startup() {}
inline void closeSocket(Socket s) { close(s); }
inline bool readable(Socket s, int ms) {
    pollfd p{s, POLLIN, 0};
    return poll(&p, 1, ms) == 1;
}
inline bool isOpen(uint32_t number) { return fcntl(static_cast<int>(number), F_GETFD) != -1; }
#endif

inline sockaddr_in loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

inline uint16_t localPort(uint32_t socket) {
    sockaddr_in a{};
    socklen_t length = sizeof a;
    getsockname(static_cast<Socket>(socket), reinterpret_cast<sockaddr*>(&a), &length);
    return ntohs(a.sin_port);
}

inline void smallBuffer(Socket s, int option) {
    const int size = 4096;
    setsockopt(s, SOL_SOCKET, option, reinterpret_cast<const char*>(&size), sizeof size);
}

// A small receive buffer has to be set before the connection is made.
inline Socket connectTo(uint16_t port, bool smallReceiveBuffer = false) {
    Socket s = socket(AF_INET, SOCK_STREAM, 0);
    if (smallReceiveBuffer) smallBuffer(s, SO_RCVBUF);
    const sockaddr_in a = loopback(port);
    if (connect(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        closeSocket(s);
        return kNone;
    }
    return s;
}

// A connect that does not wait for the handshake, as a burst of callers
// makes them: the socket, still connecting.
inline Socket startConnect(uint16_t port) {
    Socket s = socket(AF_INET, SOCK_STREAM, 0);
#if defined(_WIN32)
    u_long on = 1;
    ioctlsocket(s, FIONBIO, &on);
#else
    fcntl(s, F_SETFL, fcntl(s, F_GETFL) | O_NONBLOCK);
#endif
    const sockaddr_in a = loopback(port);
    connect(s, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    return s;
}

// A port nobody listens on: bound once, then given back.
inline uint16_t closedPort() {
    Socket s = socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in a = loopback(0);
    bind(s, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    const uint16_t port = localPort(static_cast<uint32_t>(s));
    closeSocket(s);
    return port;
}

inline void sendAll(Socket s, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const int n = static_cast<int>(send(s, bytes.data() + done, static_cast<int>(bytes.size() - done), 0));
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

// What arrives until `count` bytes are in, the peer closes, or nothing
// comes for `quietMs`.
inline std::string receive(Socket s, size_t count, int quietMs = 5000) {
    std::string got;
    char buffer[4096];
    while (got.size() < count && readable(s, quietMs)) {
        const int n = static_cast<int>(recv(s, buffer, sizeof buffer, 0));
        if (n <= 0) break;
        got.append(buffer, static_cast<size_t>(n));
    }
    return got;
}

// A close that sends a reset instead of the orderly end.
inline void reset(Socket s) {
    linger l{};
    l.l_onoff = 1;
    l.l_linger = 0;
    setsockopt(s, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof l);
    closeSocket(s);
}

}  // namespace raw
