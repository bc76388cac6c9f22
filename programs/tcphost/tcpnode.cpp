// One caller's node: adopts the connected socket the host handed down and
// runs the engine over it until the caller leaves; or, with --door, runs
// the door program for the caller and relays until either side ends. The
// line speaks telnet unless --raw asks for the plain byte stream, or --ssh
// for SSH (programs/tcphost/ssh_front.h).
//
//   tcpnode LINE SOCKET [--raw] [--charset utf-8]
//           [--ssh [--host-key FILE]... [--login SECONDS]]
//           [--pipes] [--door-env NAME]... [--door COMMAND [ARGUMENTS...]]

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "programs/door/relay.h"
#include "programs/common/handover.h"
#include "programs/common/sockets.h"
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

// How a node's door is run: tcphost's --pipes and --door-env NAME.
struct DoorOptions {
    char* const* command = nullptr;
    bool pipes = false;
    std::vector<std::string> passed;
};

// The door's end goes to the host's log, beside the call's end, and so does
// a pipe door's standard error, a line at a time. A door gets the caller's
// bytes as they are: telnet's own commands and escapes come out, but no key
// or line-feed translation is made for it. `terminal` is what the call's
// front has learnt of the caller's terminal, `call` who the caller is.
int runDoor(uint16_t line, uint16_t socket, bool raw, const DoorOptions& options, door::Terminal& terminal,
            door::CallInfo call) {
    const std::string name = "line " + std::to_string(line) + ": ";
    // The door must not hold the caller's connection: its end hangs up.
    door::keepOutOfChildren(socket);
    const uint16_t second = door::duplicateSocket(socket);
    // The reading side's answers and the door's bytes share the connection:
    // all of it goes out through one link, which outlives both lines.
    std::unique_ptr<telnet::Link> link(raw ? nullptr : new (std::nothrow) telnet::Link);
    std::unique_ptr<TTcpip> in(raw ? new (std::nothrow) TTcpip : new (std::nothrow) TTelnet(TTelnet::Bytes::AsTheyAre));
    std::unique_ptr<TTcpip> out(raw ? new (std::nothrow) TTcpip
                                    : new (std::nothrow) TTelnet(TTelnet::Bytes::AsTheyAre));
    if (in == nullptr || out == nullptr || (!raw && link == nullptr)) return 1;
    if (second == 0 || in->Initialize(0, socket) != 1 || out->Initialize(0, second) != 1) return 1;
    door::DoorSetup setup;
    if (!raw) {
        auto& telnetIn = static_cast<TTelnet&>(*in);
        telnetIn.ShareOutput(*link);
        static_cast<TTelnet&>(*out).ShareOutput(*link);
        // The client's answers about its terminal come in on the reading
        // side; the door waits for them a little before it starts.
        telnetIn.ReportTerminal(terminal);
        setup.terminalWait = std::chrono::milliseconds(500);
        telnetIn.Open();
    }
    if (call.callerAddress.empty()) {
        call.callerAddress = in->ClientIP;
        call.callerPort = net::peerPort(socket);
    }
    call.line = line;
    setup.command = options.command;
    setup.pipes = options.pipes;
    setup.passedEnvironment = options.passed;
    setup.terminal = &terminal;
    setup.call = call;
    setup.log = [&name](const std::string& text) { logLine(name + "door: " + text); };
    door::Exit end;
    std::string reason;
    if (!door::serveCaller(*in, *out, setup, end, reason)) {
        logLine(name + "cannot start " + options.command[0] + ": " + reason);
        return 127;
    }
    logLine(name + door::describe(end));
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
int runSsh(uint16_t line, uint16_t socket, sshfront::Settings settings, const DoorOptions& door) {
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
    door::Terminal terminal;
    terminal.setType(login.term);
    terminal.setSize(login.columns, login.rows);
    terminal.known();
    door::CallInfo call;
    call.protocol = "ssh";
    call.callerName = login.user;
    call.callerAddress = net::peerAddress(socket);
    call.callerPort = net::peerPort(socket);
    // The front's resizes come from its own thread; the terminal takes them
    // from any.
    const int end = front.start([&terminal](uint16_t columns, uint16_t rows) { terminal.setSize(columns, rows); });
    if (end < 0 || end > 0xFFFF) {
        logLine(name + "ssh: cannot make the local socket pair");
        front.finish(1);
        return 1;
    }
    const auto local = static_cast<uint16_t>(end);
    int status = 0;
    if (door.command != nullptr) {
        status = runDoor(line, local, true, door, terminal, call);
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
    DoorOptions door;
    for (;;) {
        if (next < argc && std::strcmp(argv[next], "--pipes") == 0) {
            door.pipes = true;
            ++next;
        } else if (next + 1 < argc && std::strcmp(argv[next], "--door-env") == 0) {
            door.passed.push_back(argv[next + 1]);
            next += 2;
        } else {
            break;
        }
    }
    if (next < argc && std::strcmp(argv[next], "--door") == 0) {
        if (next + 1 >= argc) return 2;
        door.command = argv + next + 1;
    } else if (next != argc) {
        return 2;
    }
    const uint16_t socket = ReceiveSocket(argv[2]);
    // Number 0 would make it listen.
    if (socket == 0) return 1;
    if (ssh) return runSsh(line, socket, settings, door);
    if (door.command != nullptr) {
        door::Terminal terminal;
        door::CallInfo call;
        call.protocol = raw ? "raw" : "telnet";
        return runDoor(line, socket, raw, door, terminal, call);
    }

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
