// What is the same on every platform once the system's socket header is
// in (socket_system.h, from the platform's folder).
#include "programs/common/sockets.h"

#include <chrono>
#include <cstring>

#include "programs/common/number.h"

#include "socket_system.h"

namespace net {

namespace {

NativeSocket native(Socket s) { return static_cast<NativeSocket>(s); }

}  // namespace

bool parseAddress(const char* text, uint32_t& address) {
    uint32_t result = 0;
    const char* p = text;
    for (int octet = 0; octet < 4; ++octet) {
        const char* stop = octet < 3 ? std::strchr(p, '.') : p + std::strlen(p);
        // An empty part, as in "1..2.3", is refused here, and the limit of three characters keeps
        // the copy below inside part with its closing zero.
        if (stop == nullptr || stop == p || stop - p > 3) return false;
        char part[4] = {};
        std::memcpy(part, p, static_cast<size_t>(stop - p));
        uint64_t n = 0;
        // No leading zero: 010 is octal to inet_addr and decimal to a person.
        if (!common::parseNumber(part, 0, 255, n) || (part[0] == '0' && part[1] != '\0')) return false;
        result = result << 8 | static_cast<uint32_t>(n);
        p = stop + (octet < 3 ? 1 : 0);
    }
    address = result;
    return true;
}

bool isAddress(const char* text) {
    uint32_t ignored = 0;
    return parseAddress(text, ignored);
}

std::string addressText(uint32_t a) {
    return std::to_string(a >> 24) + "." + std::to_string(a >> 16 & 255) + "." + std::to_string(a >> 8 & 255) + "." +
           std::to_string(a & 255);
}

bool samePrefix(uint32_t a, uint32_t b, unsigned bits) {
    if (bits == 0) return true;
    if (bits >= 32) return a == b;
    const uint32_t mask = ~uint32_t{0} << (32 - bits);
    return (a & mask) == (b & mask);
}

Socket listenOn(const std::string& address, uint16_t port, std::string& reason) {
    uint32_t where = 0;
    if (!parseAddress(address.c_str(), where)) {
        reason = "no IPv4 address";
        return kNoSocket;
    }
    const Socket s = listenerSocket();
    if (s == kNoSocket) {
        reason = "socket: " + lastError();
        return kNoSocket;
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(where);
    // Runs listen only after bind has succeeded, and keeps the name of the step that failed, or
    // null when both worked.
    const char* step = bind(native(s), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ? "bind"
                       : listen(native(s), SOMAXCONN) != 0                           ? "listen"
                                                                                     : nullptr;
    if (step != nullptr) {
        // The error text is taken before the socket is closed, since closing may change the last
        // error.
        reason = std::string(step) + ": " + lastError();
        closeSocket(s);
        return kNoSocket;
    }
    setNonBlocking(s);
    return s;
}

// A peer of another address family also gives false, and the results are then untouched.
bool peer(Socket s, uint32_t& address, uint16_t& port) {
    sockaddr_in a{};
    AddressLength length = sizeof a;
    if (getpeername(native(s), reinterpret_cast<sockaddr*>(&a), &length) != 0 || a.sin_family != AF_INET) return false;
    address = ntohl(a.sin_addr.s_addr);
    port = ntohs(a.sin_port);
    return true;
}

// Whatever does not fit in the send buffer is dropped, as the result is ignored. Not waiting
// depends on the socket being non-blocking.
void sendNow(Socket s, const char* text) { sendSome(s, text, std::strlen(text)); }

// After listenOn with port 0 this tells the port the system chose. A failed call leaves the zeroed
// record, hence 0.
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
    uint32_t address = 0;
    uint16_t port = 0;
    return peer(s, address, port) ? addressText(address) : std::string();
}

void closeGently(Socket s, int ms) {
    shutDownSending(s);
    // One deadline for the whole loop: a caller that keeps sending cannot extend it. The socket
    // itself is still open afterwards, for the owner to close.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    char bytes[4096];
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
        // Time that has run out must end the loop before the wait, because poll takes a negative
        // timeout as waiting for ever.
        if (left <= 0 || !readable(s, static_cast<int>(left))) break;
        // 0 is the end of the caller's input and -1 a failure; either way nothing is left to
        // drain.
        if (receiveSome(s, bytes, sizeof bytes) <= 0) break;
    }
}

// May move fewer bytes than asked; the caller goes on from the returned count.
int sendSome(Socket s, const char* bytes, size_t count) {
    return static_cast<int>(send(native(s), bytes, static_cast<int>(count), 0));
}

int peekSome(Socket s, char* bytes, size_t count) {
    return static_cast<int>(recv(native(s), bytes, static_cast<int>(count), MSG_PEEK));
}

int receiveSome(Socket s, char* bytes, size_t count) {
    return static_cast<int>(recv(native(s), bytes, static_cast<int>(count), 0));
}

}  // namespace net
