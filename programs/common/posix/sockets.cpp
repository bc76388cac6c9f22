#include "programs/common/sockets.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "socket_system.h"

namespace net {

void startSockets() {}
void closeSocket(Socket s) { close(static_cast<int>(s)); }
void shutDownSending(Socket s) { shutdown(static_cast<int>(s), SHUT_WR); }
void setNonBlocking(Socket s) {
    const int fd = static_cast<int>(s);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}
bool wouldBlock() { return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR; }
std::string lastError() { return std::strerror(errno); }

bool readable(Socket s, int ms) {
    pollfd p{static_cast<int>(s), POLLIN, 0};
    return poll(&p, 1, ms) == 1;
}

Socket listenOn(const std::string& address, uint16_t port) {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return kNoSocket;
    const int on = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = inet_addr(address.c_str());
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, SOMAXCONN) != 0) {
        close(s);
        return kNoSocket;
    }
    setNonBlocking(static_cast<Socket>(s));
    return static_cast<Socket>(s);
}

}  // namespace net
