// The TCP/IP line's three ways to a connection, in one process: a listening
// line, a caller that calls out to it, and a node's line that adopts the
// accepted socket by its number, as a node process that inherited it does.
// The caller says hello; the node reads it and answers.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <thread>

#include "transport/tcpip.h"

int main() {
    TTcpip host;  // a telnet host's listening line
    uint16_t port = 47230;
    while (host.Initialize(port, 0) != 1)  // 1: listening on that port
        if (++port == 47330) return 1;     // taken: another one

    TTcpip out;                                  // calling out
    if (out.ConnectServer("127.0.0.1", port) != 1) return 1;  // a name or a dotted address; blocks while connecting

    uint16_t number;
    for (int tries = 0; (number = host.WaitClient()) == 0; ++tries) {  // never waits: poll it
        if (tries == 500) return 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::printf("call from %s\n", host.ClientIP);  // host.Sock is its socket

    TTcpip node;                 // in a node process that inherited it
    node.Initialize(0, number);  // adopts the connected socket by number

    char hello[] = "hello";
    out.SendBytes(reinterpret_cast<uint8_t*>(hello), 5);
    uint8_t got[5] = {};
    uint16_t n = 0;
    while (n < 5 && node.Carrier() == 1) n += node.ReadBytes(got + n, static_cast<uint16_t>(5 - n));  // waits
    std::printf("node read: %.*s\n", static_cast<int>(n), reinterpret_cast<char*>(got));
    node.SendByte('!');
    std::printf("caller read: %c\n", out.ReadByte());
    node.ClosePort();
    out.ClosePort();
    host.ClosePort();
    return n == 5 ? 0 : 1;
}
