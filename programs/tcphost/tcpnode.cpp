// One caller's node: adopts the connected socket the host handed down and
// runs the engine over it until the caller leaves; or, with --door, runs
// the door program for the caller and relays until either side ends. The
// line speaks telnet unless --raw asks for the plain byte stream, or --ssh
// for SSH (programs/tcphost/ssh_front.h).
//
//   tcpnode LINE SOCKET [--raw] [--charset utf-8]
//           [--ssh [--host-key FILE]... [--login SECONDS]] [--door COMMAND [ARGUMENTS...]]

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <ctime>
#include <string>

#include "programs/door/relay.h"
#include "programs/common/handover.h"
#include "programs/tcphost/ssh_front.h"
#include "programs/tcphost/ssh_line.h"
#include "programs/tcphost/telnet.h"
#include "host/host.h"
#include "transport/tcpip.h"

namespace {

// A line of the host's log, which is this process's standard output too,
// time-stamped as the host's own lines are.
void logLine(const std::string& text) {
    const std::time_t now = std::time(nullptr);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", std::localtime(&now));
    std::printf("%s %s\n", stamp, text.c_str());
    std::fflush(stdout);
}

// The door's end goes to the host's log, beside the call's end. A door
// gets the caller's bytes as they are: telnet's own commands and escapes
// come out, but no key or line-feed translation is made for it.
int runDoor(uint16_t line, uint16_t socket, bool raw, char* const* command) {
    // The door must not hold the caller's connection: its end hangs up.
    door::keepOutOfChildren(socket);
    const uint16_t second = door::duplicateSocket(socket);
    // The lines live until the process ends, never destroyed: the relay may
    // leave the door's side reading (a process the door started holds its
    // output), and that side writes to `out`.
    TTelnet* telnetIn = raw ? nullptr : new (std::nothrow) TTelnet(TTelnet::Bytes::AsTheyAre);
    TTelnet* telnetOut = raw ? nullptr : new (std::nothrow) TTelnet(TTelnet::Bytes::AsTheyAre);
    TTcpip* in = raw ? new (std::nothrow) TTcpip : telnetIn;
    TTcpip* out = raw ? new (std::nothrow) TTcpip : telnetOut;
    if (in == nullptr || out == nullptr) return 1;
    if (second == 0 || in->Initialize(0, socket) != 1 || out->Initialize(0, second) != 1) return 1;
    if (!raw) {
        // The reading side's answers and the door's bytes share the
        // connection: all of it goes out through one link.
        telnet::Link* link = new (std::nothrow) telnet::Link;
        if (link == nullptr) return 1;
        telnetIn->ShareOutput(*link);
        telnetOut->ShareOutput(*link);
        telnetIn->Open();
    }
    door::Exit end;
    std::string reason;
    if (!door::serveCaller(*in, *out, command, end, reason)) {
        logLine("line " + std::to_string(line) + ": cannot start " + command[0] + ": " + reason);
        return 127;
    }
    logLine("line " + std::to_string(line) + ": " + door::describe(end));
    return door::exitStatus(end);
}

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

// An SSH caller: the front does the key exchange and login here, in the
// node, then relays between the SSH channel and a local socket, whose other
// end the engine or the door relay adopts as the plain TCP line it knows.
int runSsh(uint16_t line, uint16_t socket, sshfront::Settings settings, char* const* command) {
    const std::string name = "line " + std::to_string(line) + ": ";
    settings.refused = [&name](const std::string& what) { logLine(name + "ssh refused " + what); };
    sshfront::Front front;
    sshfront::Login login;
    std::string reason;
    if (!front.accept(socket, settings, login, reason)) {
        logLine(name + "ssh: " + reason);
        return 1;
    }
    logLine(name + "ssh login as \"" + login.user + "\", terminal " + login.term + " " +
            std::to_string(login.columns) + "x" + std::to_string(login.rows));
    const int end = front.start([](uint16_t, uint16_t) {});
    if (end < 0 || end > 0xFFFF) {
        logLine(name + "ssh: cannot make the local socket pair");
        front.finish(1);
        return 1;
    }
    const auto local = static_cast<uint16_t>(end);
    int status = 0;
    if (command != nullptr) {
        status = runDoor(line, local, true, command);
    } else {
        TSshLine engineLine;
        if (engineLine.Initialize(0, local) == 1) serveCaller(engineLine, line);
    }
    front.finish(status);
    const std::string callerEnd = front.callerEnd();
    if (!callerEnd.empty()) logLine(name + "ssh: " + callerEnd);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const auto line = static_cast<uint16_t>(std::atoi(argv[1]));
    int next = 3;
    const bool raw = next < argc && std::strcmp(argv[next], "--raw") == 0;
    if (raw) ++next;
    const bool utf8 = next + 1 < argc && std::strcmp(argv[next], "--charset") == 0 &&
                      std::strcmp(argv[next + 1], "utf-8") == 0;
    if (utf8) next += 2;
    const bool ssh = !raw && next < argc && std::strcmp(argv[next], "--ssh") == 0;
    sshfront::Settings settings;
    if (ssh) ++next;
    while (ssh && next + 1 < argc && std::strcmp(argv[next], "--host-key") == 0) {
        settings.hostKeys.push_back(argv[next + 1]);
        next += 2;
    }
    if (ssh && next + 1 < argc && std::strcmp(argv[next], "--login") == 0) {
        settings.loginMs = static_cast<int>(std::atof(argv[next + 1]) * 1000);
        next += 2;
    }
    char* const* command = nullptr;
    if (next < argc && std::strcmp(argv[next], "--door") == 0) {
        if (next + 1 >= argc) return 2;
        command = argv + next + 1;
    } else if (next != argc) {
        return 2;
    }
    const uint16_t socket = ReceiveSocket(argv[2]);
    // Number 0 would make it listen.
    if (socket == 0) return 1;
    if (ssh) return runSsh(line, socket, settings, command);
    if (command != nullptr) return runDoor(line, socket, raw, command);

    // --charset utf-8: code page 437 screens go out as UTF-8 and typed UTF-8
    // comes in as code page 437, as the console does on a UTF-8 terminal.
    const TTerminalLine::Charset charset = utf8 ? TTerminalLine::Charset::Utf8 : TTerminalLine::Charset::Cp437;
    TTcpip plain;
    TTerminalLine plainUtf8(TTerminalLine::Input::Keys, charset);
    TTelnet telnet(TTelnet::Bytes::ForTheEngine, charset);
    TTcpip& com = raw ? (utf8 ? plainUtf8 : plain) : telnet;
    if (com.Initialize(0, socket) != 1) return 1;
    if (!raw) telnet.Open();
    serveCaller(com, line);
    return 0;
}
