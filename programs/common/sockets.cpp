// What is the same on every platform once the system's socket header is
// in (socket_system.h, from the platform's folder).
#include "programs/common/sockets.h"

#include <cstring>

#include "socket_system.h"

namespace net {

namespace {

NativeSocket native(Socket s) { return static_cast<NativeSocket>(s); }

}  // namespace

bool isAddress(const char* text) {
    return inet_addr(text) != INADDR_NONE || std::strcmp(text, "255.255.255.255") == 0;
}

uint16_t boundPort(Socket listener) {
    sockaddr_in a{};
    AddressLength length = sizeof a;
    getsockname(native(listener), reinterpret_cast<sockaddr*>(&a), &length);
    return ntohs(a.sin_port);
}

uint16_t peerPort(Socket s) {
    sockaddr_in a{};
    AddressLength length = sizeof a;
    if (getpeername(native(s), reinterpret_cast<sockaddr*>(&a), &length) != 0) return 0;
    return ntohs(a.sin_port);
}

std::string peerAddress(Socket s) {
    sockaddr_in a{};
    AddressLength length = sizeof a;
    if (getpeername(native(s), reinterpret_cast<sockaddr*>(&a), &length) != 0 || a.sin_family != AF_INET) return {};
    const uint32_t h = ntohl(a.sin_addr.s_addr);
    return std::to_string(h >> 24) + "." + std::to_string((h >> 16) & 255) + "." + std::to_string((h >> 8) & 255) +
           "." + std::to_string(h & 255);
}

void keepAlive(Socket s) {
    const int on = 1;
    setsockopt(native(s), SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char*>(&on), sizeof on);
}

int sendSome(Socket s, const char* bytes, size_t count) {
    return static_cast<int>(send(native(s), bytes, static_cast<int>(count), 0));
}

int receiveSome(Socket s, char* bytes, size_t count) {
    return static_cast<int>(recv(native(s), bytes, static_cast<int>(count), 0));
}

}  // namespace net
