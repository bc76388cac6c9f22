#include "transport/platform/socket.h"

// getaddrinfo is declared from Windows XP on.
#if !defined(_WIN32_WINNT) || _WIN32_WINNT < 0x0501
#  undef _WIN32_WINNT
#  define _WIN32_WINNT 0x0501
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

namespace comm::platform {

namespace {

SOCKET asSocket(uint32_t socket) { return static_cast<SOCKET>(socket); }

uint32_t asNumber(SOCKET s) { return s == INVALID_SOCKET ? kInvalidSocket : static_cast<uint32_t>(s); }

sockaddr_in internetAddress(uint32_t address, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(address);
    return a;
}

// getaddrinfo rather than gethostbyname: its answer is the caller's own,
// not one static record that every thread of the process shares.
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
    if (result != SOCKET_ERROR) return result;
    lastError = WSAGetLastError();
    return -1;
}

}  // namespace

bool socketStartup() {
    WSADATA data;
    return WSAStartup(MAKEWORD(1, 1), &data) == 0;
}

bool socketLocalHostAddress(uint32_t& address) {
    char name[64] = {};
    gethostname(name, sizeof name - 1);
    return firstAddress(name, address);
}

bool socketLookupHost(const char* name, uint32_t& address) { return firstAddress(name, address); }

uint32_t socketParseAddress(const char* text) { return ntohl(inet_addr(text)); }

uint32_t socketOpenListener() {
    const SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    // A node process holding the listener would keep the port bound after
    // the host has gone. SO_REUSEADDR stays off: on Windows it would let
    // another program take the port.
    if (s != INVALID_SOCKET) SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    return asNumber(s);
}

uint32_t socketOpenStream() { return asNumber(socket(AF_INET, SOCK_STREAM, 0)); }

bool socketBind(uint32_t socket, uint16_t port) {
    const sockaddr_in a = internetAddress(INADDR_ANY, port);
    return bind(asSocket(socket), reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
}

bool socketListen(uint32_t socket, int backlog) { return listen(asSocket(socket), backlog) == 0; }

// Windows Sockets 2 reads SOMAXCONN as "the provider's largest".
int socketLargestBacklog() { return SOMAXCONN; }

uint32_t socketAccept(uint32_t listener, uint32_t& peerAddress) {
    sockaddr_in a{};
    int length = sizeof a;
    const SOCKET s = accept(asSocket(listener), reinterpret_cast<sockaddr*>(&a), &length);
    if (s == INVALID_SOCKET || s == 0) return 0;
    peerAddress = ntohl(a.sin_addr.s_addr);
    return static_cast<uint32_t>(s);
}

bool socketConnect(uint32_t socket, uint32_t address, uint16_t port) {
    const sockaddr_in a = internetAddress(address, port);
    return connect(asSocket(socket), reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
}

void socketSetNonBlocking(uint32_t socket) {
    u_long on = 1;
    ioctlsocket(asSocket(socket), FIONBIO, &on);
}

void socketSetNoDelay(uint32_t socket) {
    const BOOL on = TRUE;
    setsockopt(asSocket(socket), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
}

uint32_t socketLocalAddress(uint32_t socket) {
    sockaddr_in a{};
    int length = sizeof a;
    if (getsockname(asSocket(socket), reinterpret_cast<sockaddr*>(&a), &length) != 0) return 0;
    return ntohl(a.sin_addr.s_addr);
}

void socketClose(uint32_t socket) { closesocket(asSocket(socket)); }

int socketReceive(uint32_t socket, uint8_t* into, uint16_t max) {
    return remember(recv(asSocket(socket), reinterpret_cast<char*>(into), max, 0));
}

int socketSend(uint32_t socket, const uint8_t* data, uint16_t count) {
    return remember(send(asSocket(socket), reinterpret_cast<const char*>(data), count, 0));
}

int socketLastError() { return lastError; }

bool socketWaitReadable(uint32_t socket, uint32_t ms) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(asSocket(socket), &readable);
    // The peer's close and a reset show as readable too; a socket select
    // refuses ends the wait at once, and the receive then finds the error.
    timeval limit{static_cast<long>(ms / 1000), static_cast<long>(ms % 1000) * 1000L};
    return select(0, &readable, nullptr, nullptr, &limit) != 0;
}

bool socketWaitWritable(uint32_t socket, uint32_t ms) {
    fd_set writable, failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(asSocket(socket), &writable);
    FD_SET(asSocket(socket), &failed);
    // Not the readable set: a caller who types but never reads would end
    // every wait at once.
    timeval limit{static_cast<long>(ms / 1000), static_cast<long>(ms % 1000) * 1000L};
    return select(0, nullptr, &writable, &failed, &limit) != 0;
}

}  // namespace comm::platform
