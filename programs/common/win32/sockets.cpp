#include "programs/common/sockets.h"

#include "socket_system.h"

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
Socket listenOn(const std::string& address, uint16_t port) {
    const SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    if (s == INVALID_SOCKET) return kNoSocket;
    SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = inet_addr(address.c_str());
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, SOMAXCONN) != 0) {
        closesocket(s);
        return kNoSocket;
    }
    setNonBlocking(s);
    return s;
}

}  // namespace net
