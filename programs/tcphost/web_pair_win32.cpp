#include "programs/tcphost/web_pair.h"

#include <winsock2.h>
#include <windows.h>

namespace web {
namespace {

// Windows has no local socket pair that Wine serves: two loopback TCP
// sockets joined through a listener of the moment stand in for one.
SOCKET loopbackSocket() {
    const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s != INVALID_SOCKET) SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    return s;
}

}  // namespace

bool makePair(Pair& pair) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    const SOCKET listener = loopbackSocket();
    SOCKET relay = INVALID_SOCKET;
    SOCKET engine = INVALID_SOCKET;
    bool made =
        listener != INVALID_SOCKET && bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        listen(listener, 1) == 0 && getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
        (relay = loopbackSocket()) != INVALID_SOCKET &&
        connect(relay, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        (engine = accept(listener, nullptr, nullptr)) != INVALID_SOCKET && engine <= 0xFFFF;
    if (listener != INVALID_SOCKET) closesocket(listener);
    if (made) {
        SetHandleInformation(reinterpret_cast<HANDLE>(engine), HANDLE_FLAG_INHERIT, 0);
        // Keys go out as typed, not gathered for the next acknowledgement.
        BOOL on = TRUE;
        setsockopt(relay, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
        setsockopt(engine, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
        pair.relay = static_cast<intptr_t>(relay);
        pair.engine = static_cast<intptr_t>(engine);
        pair.family = AF_INET;
        pair.protocol = IPPROTO_TCP;
        return true;
    }
    if (relay != INVALID_SOCKET) closesocket(relay);
    if (engine != INVALID_SOCKET) closesocket(engine);
    return false;
}

uint16_t copyForFront(uint16_t socket) {
    // As the door's second socket is made (from the socket's protocol
    // information: a handle's copy is no socket to Wine), but overlapped.
    WSAPROTOCOL_INFOA info;
    if (WSADuplicateSocketA(static_cast<SOCKET>(socket), GetCurrentProcessId(), &info) != 0) return 0;
    const SOCKET copy =
        WSASocketA(FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, &info, 0, WSA_FLAG_OVERLAPPED);
    if (copy == INVALID_SOCKET) return 0;
    if (copy > 0xFFFF) {
        closesocket(copy);
        return 0;
    }
    SetHandleInformation(reinterpret_cast<HANDLE>(copy), HANDLE_FLAG_INHERIT, 0);
    return static_cast<uint16_t>(copy);
}

void endSending(intptr_t socket) { shutdown(static_cast<SOCKET>(socket), SD_SEND); }

}  // namespace web
