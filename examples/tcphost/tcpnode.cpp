// One caller's node: adopts the connected socket the host handed down and
// runs the engine over it until the caller leaves.
//
//   tcpnode LINE SOCKET

#include <cstdlib>

#include "examples/tcphost/handover.h"
#include "launcher/host.h"
#include "transport/tcpip.h"

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const auto line = static_cast<uint16_t>(std::atoi(argv[1]));
    const uint16_t socket = ReceiveSocket(argv[2]);

    TTcpip com;
    // Number 0 would make it listen.
    if (socket == 0 || com.Initialize(0, socket) != 1) return 1;
    TConfig cfg;
    cfg.Line = line;
    cfg.Default();
    TBbs bbs;
    bbs.Cfg = &cfg;
    bbs.Com = &com;
    bbs.Run();
    return 0;
}
