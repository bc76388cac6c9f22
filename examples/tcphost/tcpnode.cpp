// One caller's node: adopts the connected socket the host handed down and
// runs the engine over it until the caller leaves. The line speaks telnet
// unless --raw asks for the plain byte stream.
//
//   tcpnode LINE SOCKET [--raw]

#include <cstdlib>
#include <cstring>

#include "examples/tcphost/handover.h"
#include "examples/tcphost/telnet.h"
#include "launcher/host.h"
#include "transport/tcpip.h"

namespace {

// Serves one caller on `com`: the engine's run, for as long as the caller
// stays.
void serveCaller(TCom& com, uint16_t line) {
    TConfig cfg;
    cfg.Line = line;
    cfg.Default();
    TBbs bbs;
    bbs.Cfg = &cfg;
    bbs.Com = &com;
    bbs.Run();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && !(argc == 4 && std::strcmp(argv[3], "--raw") == 0)) return 2;
    const auto line = static_cast<uint16_t>(std::atoi(argv[1]));
    const uint16_t socket = ReceiveSocket(argv[2]);
    const bool raw = argc == 4;

    TTcpip plain;
    TTelnet telnet;
    TTcpip& com = raw ? plain : telnet;
    // Number 0 would make it listen.
    if (socket == 0 || com.Initialize(0, socket) != 1) return 1;
    if (!raw) telnet.Open();
    serveCaller(com, line);
    return 0;
}
