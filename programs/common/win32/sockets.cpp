#include "programs/common/sockets.h"

#include "socket_system.h"

#include <mstcpip.h>

#include <windows.h>

namespace net {

void startSockets() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
}
void closeSocket(Socket s) { closesocket(s); }
void shutDownSending(Socket s) { shutdown(s, SD_SEND); }
void setNonBlocking(Socket s) {
    u_long on = 1;
    ioctlsocket(s, FIONBIO, &on);
}
bool wouldBlock() { return WSAGetLastError() == WSAEWOULDBLOCK; }
std::string lastError() { return "error " + std::to_string(WSAGetLastError()); }

bool readable(Socket s, int ms) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    timeval limit{ms / 1000, (ms % 1000) * 1000};
    return select(0, &set, nullptr, nullptr, &limit) == 1;
}

// Not inherited by the nodes.
Socket listenerSocket() {
    const SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    if (s == INVALID_SOCKET) return kNoSocket;
    SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    return s;
}

void waitForAny(const std::vector<Socket>& sockets, int, int ms, std::vector<char>& ready) {
    fd_set set;
    FD_ZERO(&set);
    for (Socket s : sockets) FD_SET(s, &set);
    ready.assign(sockets.size(), 0);
    timeval limit{ms / 1000, (ms % 1000) * 1000};
    if (sockets.empty()) {
        Sleep(static_cast<DWORD>(ms));
        return;
    }
    if (select(0, &set, nullptr, nullptr, &limit) <= 0) return;
    for (size_t i = 0; i < sockets.size(); ++i) ready[i] = FD_ISSET(sockets[i], &set) ? 1 : 0;
}

// Windows' service manager hands no sockets over.
std::vector<HandedListener> listenersFromServiceManager() { return {}; }

// Windows takes the idle time and the interval (SIO_KEEPALIVE_VALS); the
// number of probes is the system's own (10).
void keepAlive(Socket s) {
    const BOOL on = TRUE;
    setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char*>(&on), sizeof on);
    tcp_keepalive values{1, kKeepIdleSeconds * 1000u, kKeepIntervalSeconds * 1000u};
    DWORD returned = 0;
    WSAIoctl(s, SIO_KEEPALIVE_VALS, &values, sizeof values, nullptr, 0, &returned, nullptr, nullptr);
}

bool peerGone(Socket s) {
    sockaddr_in peer{};
    int length = sizeof peer;
    return getpeername(s, reinterpret_cast<sockaddr*>(&peer), &length) != 0;
}

// Windows Sockets as Wine has them tell nothing of a connection's silence.
bool silence(Socket, uint64_t&, uint64_t&) { return false; }

void hangUp(Socket s) { shutdown(s, SD_BOTH); }

// Windows has no inetd; its service managers hand no connection over.
Socket takeStandardInputSocket() { return kNoSocket; }

}  // namespace net
