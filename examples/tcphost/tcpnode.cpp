// One caller's node: adopts the connected socket the host handed down and
// runs the engine over it until the caller leaves; or, with --door, runs
// the door program for the caller and relays until either side ends.
//
//   tcpnode LINE SOCKET [--door COMMAND [ARGUMENTS...]]

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "examples/door/relay.h"
#include "launcher/host.h"
#include "transport/tcpip.h"

namespace {

// The door's end goes to the host's log, beside the call's end.
int runDoor(uint16_t line, uint16_t socket, char* const* command) {
    // The door must not hold the caller's connection: its end hangs up.
    door::keepOutOfChildren(socket);
    const uint16_t second = door::duplicateSocket(socket);
    TTcpip in, out;
    if (second == 0 || in.Initialize(0, socket) != 1 || out.Initialize(0, second) != 1) return 1;
    door::Exit end;
    std::string reason;
    if (!door::serveCaller(in, out, command, end, reason)) {
        std::printf("line %u: cannot start %s: %s\n", static_cast<unsigned>(line), command[0], reason.c_str());
        std::fflush(stdout);
        return 127;
    }
    std::printf("line %u: %s\n", static_cast<unsigned>(line), door::describe(end).c_str());
    std::fflush(stdout);
    return door::exitStatus(end);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && !(argc > 4 && std::strcmp(argv[3], "--door") == 0)) return 2;
    const auto line = static_cast<uint16_t>(std::atoi(argv[1]));
    const auto socket = static_cast<uint16_t>(std::atoi(argv[2]));
    if (argc > 4) return runDoor(line, socket, argv + 4);

    TTcpip com;
    if (com.Initialize(0, socket) != 1) return 1;
    TConfig cfg;
    cfg.Line = line;
    cfg.Default();
    TBbs bbs;
    bbs.Cfg = &cfg;
    bbs.Com = &com;
    bbs.Run();
    return 0;
}
