// One caller's node: adopts the connected socket the host handed down and
// runs the engine over it until the caller leaves; or, with --door, runs
// the door program for the caller and relays until either side ends. The
// line speaks the protocol it is told: telnet unless told otherwise, the
// plain byte stream for raw, SSH through its front (ssh_front.h), a web
// page and its WebSocket line through the web front (web_front.h).
//
//   tcpnode LINE SOCKET [options] [--door COMMAND [ARGUMENTS...]]
//   tcpnode --inetd [--line N] [options] [--door COMMAND [ARGUMENTS...]]
//
// With --inetd the caller is standard input, as inetd, systemd's Accept=yes
// units and systemd-socket-activate --inetd hand it over; the node then
// logs its call's start and end itself, since no host does.

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <vector>

#include "host/host.h"
#include "programs/common/handover.h"
#include "programs/common/log.h"
#include "programs/common/number.h"
#include "programs/common/sockets.h"
#include "programs/common/system.h"
#include "programs/common/version.h"
#include "programs/door/relay.h"
#include "programs/tcphost/call_watch.h"
#include "programs/tcphost/protocol.h"
#include "programs/tcphost/run_dir.h"
#include "programs/tcphost/ssh_front.h"
#include "programs/tcphost/ssh_keys.h"
#include "programs/tcphost/ssh_line.h"
#include "programs/tcphost/telnet.h"
#include "programs/tcphost/web_built.h"
#include "programs/tcphost/web_front.h"
#include "programs/tcphost/web_line.h"
#include "programs/tcphost/web_pair.h"
#include "transport/tcpip.h"

namespace {

const char kUsage[] =
    "usage: tcpnode LINE SOCKET [options] [--door COMMAND [ARGUMENTS...]]\n"
    "       tcpnode --inetd [--line N] [options] [--door COMMAND [ARGUMENTS...]]\n"
    "  --protocol NAME   telnet (the default), raw, ssh or web; --raw and --ssh say the same\n"
    "  --host-key FILE   an SSH host key (repeatable)\n"
    "  --web-origin URL  pages of this origin too may open a web line (repeatable)\n"
    "  --charset NAME    cp437 (the default) or utf-8: code page 437 screens go out\n"
    "                    as UTF-8 and typed UTF-8 comes in as code page 437\n"
    "  --caller A:PORT   the caller's address as the host saw it, for the log\n"
    "  --consumed N      the host read N bytes of the connection first (a PROXY header)\n"
    "  --log FILE        log lines appended to FILE (default: standard output;\n"
    "                    with --inetd standard error, unless it is the caller's)\n"
    "  --run-dir DIR     hold the line's lock file in DIR while the call lasts\n"
    "  --login SECONDS   hang up a caller who sent nothing at all, or an SSH caller\n"
    "                    not logged in, after this (default 0: off; SSH 30)\n"
    "  --idle SECONDS    hang up a caller silent for that long (default 0: off)\n"
    "  --config TEXT     the engine's configuration argument, as localcon's (twice at most)\n"
    "  --pipes           the door on plain pipes instead of a pseudo-terminal\n"
    "  --door-env NAME   a variable of the host's passed on to the door (repeatable)\n"
    "  --protocols       the protocols this node has built in\n"
    "  --version, --help\n";

// How long the node goes on reading what the caller still sends once the
// call is over, so that closing does not reset the connection under the
// caller's last screen.
constexpr int kClosingMs = 500;

// How a node's door is run: tcphost's --pipes and --door-env NAME.
struct DoorOptions {
    char* const* command = nullptr;
    bool pipes = false;
    std::vector<std::string> passed;
};

struct NodeOptions {
    uint16_t line = 1;
    const char* socket = nullptr;  // as the host handed it
    bool inetd = false;
    Protocol protocol = Protocol::Telnet;
    std::string caller;  // "ADDRESS:PORT"
    std::string logPath;
    std::string runDir;
    CallLimits limits;
    bool loginGiven = false;
    bool utf8 = false;
    std::vector<std::string> hostKeys;
    std::vector<std::string> webOrigins;
    std::vector<std::string> config;
    DoorOptions door;
};

bool sshBuilt() {
    std::string ignored;
    return sshkeys::available(ignored);
}

// 0 to go on; -1 when done (--help, --version, --protocols); else the exit
// status, with `why` set.
int parse(int argc, char** argv, NodeOptions& o, std::string& why) {
    int positional = 0;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        uint64_t n = 0;
        const auto text = [&](std::string& into) {
            if (!common::readText(a, value, into, why)) return false;
            ++i;
            return true;
        };
        const auto seconds = [&](unsigned& into) {
            if (!common::readNumber(a, value, 0, 86400, n, why)) return false;
            into = static_cast<unsigned>(n);
            ++i;
            return true;
        };
        std::string s;
        if (std::strcmp(a, "--help") == 0) {
            std::fputs(kUsage, stdout);
            return -1;
        } else if (std::strcmp(a, "--version") == 0) {
            common::printVersion("tcpnode");
            return -1;
        } else if (std::strcmp(a, "--protocols") == 0) {
            // What tcphost asks at its start, before it takes a caller.
            std::printf("telnet\nraw\n%s%s", sshBuilt() ? "ssh\n" : "", web::frontBuilt() ? "web\n" : "");
            return -1;
        } else if (std::strcmp(a, "--door") == 0) {
            if (value == nullptr) {
                why = "--door wants a command";
                return 2;
            }
            o.door.command = argv + i + 1;
            break;
        } else if (std::strcmp(a, "--pipes") == 0) {
            o.door.pipes = true;
        } else if (std::strcmp(a, "--door-env") == 0) {
            if (!text(s)) return 2;
            o.door.passed.push_back(s);
        } else if (std::strcmp(a, "--inetd") == 0) {
            o.inetd = true;
        } else if (std::strcmp(a, "--raw") == 0) {
            o.protocol = Protocol::Raw;
        } else if (std::strcmp(a, "--ssh") == 0) {
            o.protocol = Protocol::Ssh;
        } else if (std::strcmp(a, "--protocol") == 0) {
            if (!text(s)) return 2;
            if (!protocolNamed(s.c_str(), o.protocol)) {
                why = "--protocol takes telnet, raw, ssh or web, not \"" + s + "\"";
                return 2;
            }
        } else if (std::strcmp(a, "--charset") == 0) {
            if (!text(s)) return 2;
            if (s != "utf-8" && s != "cp437") {
                why = "--charset takes utf-8 or cp437, not \"" + s + "\"";
                return 2;
            }
            o.utf8 = s == "utf-8";
        } else if (std::strcmp(a, "--host-key") == 0) {
            if (!text(s)) return 2;
            o.hostKeys.push_back(s);
        } else if (std::strcmp(a, "--web-origin") == 0) {
            if (!text(s)) return 2;
            o.webOrigins.push_back(s);
        } else if (std::strcmp(a, "--line") == 0) {
            if (!common::readNumber(a, value, 0, 65535, n, why)) return 2;
            o.line = static_cast<uint16_t>(n);
            ++i;
        } else if (std::strcmp(a, "--caller") == 0) {
            if (!text(o.caller)) return 2;
        } else if (std::strcmp(a, "--consumed") == 0) {
            // The bytes the host read first (a balancer's PROXY header).
            if (!common::readNumber(a, value, 0, 65535, n, why)) return 2;
            o.limits.notTheCallers = n;
            ++i;
        } else if (std::strcmp(a, "--log") == 0) {
            if (!text(o.logPath)) return 2;
        } else if (std::strcmp(a, "--run-dir") == 0) {
            if (!text(o.runDir)) return 2;
        } else if (std::strcmp(a, "--login") == 0) {
            if (!seconds(o.limits.loginSeconds)) return 2;
            o.loginGiven = true;
        } else if (std::strcmp(a, "--idle") == 0) {
            if (!seconds(o.limits.idleSeconds)) return 2;
        } else if (std::strcmp(a, "--config") == 0) {
            if (!text(s)) return 2;
            if (o.config.size() == 2) {
                why = "--config is taken twice at most";
                return 2;
            }
            o.config.push_back(s);
        } else if (a[0] != '-' && positional == 0) {
            if (!common::readNumber("the line", a, 0, 65535, n, why)) return 2;
            o.line = static_cast<uint16_t>(n);
            ++positional;
        } else if (a[0] != '-' && positional == 1) {
            o.socket = a;
            ++positional;
        } else {
            why = std::string("bad option: ") + a;
            return 2;
        }
    }
    if (!o.inetd && positional != 2) {
        why = "a line and a socket, or --inetd, are wanted";
        return 2;
    }
    return 0;
}

std::string lineText(const NodeOptions& o) { return "line " + std::to_string(o.line) + ": "; }

// Who the caller is, for the door: the address the host saw (behind a
// balancer, the one its PROXY header gave), else the connection's peer.
void callerOf(const NodeOptions& o, net::Socket socket, door::CallInfo& call) {
    const size_t colon = o.caller.rfind(':');
    uint64_t port = 0;
    if (colon != std::string::npos && common::parseNumber(o.caller.c_str() + colon + 1, 0, 65535, port)) {
        call.callerAddress = o.caller.substr(0, colon);
        call.callerPort = static_cast<uint16_t>(port);
        return;
    }
    call.callerAddress = net::peerAddress(socket);
    call.callerPort = net::peerPort(socket);
}

// The door's end goes to the host's log, beside the call's end, and so does
// a pipe door's standard error, a line at a time. A door gets the caller's
// bytes as they are: telnet's own commands and escapes come out, but no key
// or line-feed translation is made for it. `terminal` is what the call's
// front has learnt of the caller's terminal, `call` who the caller is.
// `socket` stays open: its owner closes it.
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
    // The reading line borrows `socket`: its owner closes it, gently, once
    // the call is over. Closed here with the caller's last bytes unread, it
    // would reset the connection under what the door wrote last.
    struct Borrowed {
        TTcpip& line;
        ~Borrowed() { line.Sock = 0; }
    } borrowed{*in};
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
        call.callerAddress = net::peerAddress(socket);
        call.callerPort = net::peerPort(socket);
    }
    call.line = line;
    setup.command = options.command;
    setup.pipes = options.pipes;
    setup.passedEnvironment = options.passed;
    setup.terminal = &terminal;
    setup.call = call;
    setup.log = [&name](const std::string& text) { common::log().line(name + "door: " + text); };
    door::Exit end;
    std::string reason;
    if (!door::serveCaller(*in, *out, setup, end, reason)) {
        common::log().line(name + "cannot start " + options.command[0] + ": " + reason);
        return 127;
    }
    common::log().line(name + door::describe(end));
    return door::exitStatus(end);
}

// The engine's configuration from the arguments localcon would have had.
void configure(TConfig& cfg, const NodeOptions& o) {
    cfg.Line = o.line;
    const char* first = o.config.size() > 0 ? o.config[0].c_str() : nullptr;
    const char* second = o.config.size() > 1 ? o.config[1].c_str() : nullptr;
    if (cfg.Load(first, second) == 0) cfg.Default();
}

// The engine's run on `com`, for as long as the caller stays.
void serveCaller(TCom& com, const NodeOptions& o) {
    TConfig cfg;
    configure(cfg, o);
    TBbs bbs;
    bbs.Cfg = &cfg;
    bbs.Com = &com;
    bbs.Run();
    // The engine's last words go out before the connection closes.
    com.UnbufferBytes();
}

int runEngine(const NodeOptions& o, uint16_t socket, bool raw) {
    const TTerminalLine::Charset charset = o.utf8 ? TTerminalLine::Charset::Utf8 : TTerminalLine::Charset::Cp437;
    TTcpip plain;
    TTerminalLine plainUtf8(TTerminalLine::Input::Keys, charset);
    TTelnet telnet(TTelnet::Bytes::ForTheEngine, charset);
    TTcpip& com = raw ? (o.utf8 ? plainUtf8 : plain) : telnet;
    if (com.Initialize(0, socket) != 1) return 1;
    if (!raw) telnet.Open();
    serveCaller(com, o);
    com.Sock = 0;  // closed by main, gently
    return 0;
}

// An SSH caller: the front does the key exchange and login here, in the
// node, then relays between the SSH channel and a local socket, whose other
// end the engine or the door relay adopts as the plain TCP line it knows.
int runSsh(const NodeOptions& o, uint16_t socket) {
    const uint16_t line = o.line;
    const DoorOptions& door = o.door;
    const std::string name = lineText(o);
    sshfront::Settings settings;
    settings.hostKeys = o.hostKeys;
    if (o.loginGiven && o.limits.loginSeconds > 0) settings.loginMs = static_cast<int>(o.limits.loginSeconds * 1000);
    settings.refused = [&name](const std::string& what) { common::log().line(name + "ssh refused " + what); };
    sshfront::Front front;
    sshfront::Login login;
    std::string reason;
    if (!front.accept(socket, settings, login, reason)) {
        common::log().line(name + "ssh: " + reason);
        return 1;
    }
    common::log().line(name + "ssh login as \"" + login.user + "\", terminal " + login.term + " " +
            std::to_string(login.columns) + "x" + std::to_string(login.rows));
    door::Terminal terminal;
    terminal.setType(login.term);
    terminal.setSize(login.columns, login.rows);
    terminal.known();
    door::CallInfo call;
    call.protocol = "ssh";
    call.callerName = login.user;
    callerOf(o, socket, call);
    // The front's resizes come from its own thread; the terminal takes them
    // from any.
    const int end = front.start([&terminal](uint16_t columns, uint16_t rows) { terminal.setSize(columns, rows); });
    if (end < 0 || end > 0xFFFF) {
        common::log().line(name + "ssh: cannot make the local socket pair");
        front.finish(1);
        return 1;
    }
    const auto local = static_cast<uint16_t>(end);
    int status = 0;
    if (door.command != nullptr) {
        status = runDoor(line, local, true, door, terminal, call);
        net::closeSocket(local);
    } else {
        TSshLine engineLine(TTerminalLine::Input::Keys,
                            o.utf8 ? TTerminalLine::Charset::Utf8 : TTerminalLine::Charset::Cp437);
        if (engineLine.Initialize(0, local) == 1) serveCaller(engineLine, o);
    }
    front.finish(status);
    const std::string callerEnd = front.callerEnd();
    if (!callerEnd.empty()) common::log().line(name + "ssh: " + callerEnd);
    return status;
}

// A browser's caller: the front serves the page's files here, in the node,
// and once the page opens its line relays between the WebSocket and a
// local socket, whose other end the engine (on a line that speaks UTF-8 to
// xterm.js) or the door relay adopts. The front works on a copy of the
// caller's socket, since the WebSocket's close hand-shake closes what it
// holds; the node's own copy is closed gently, as every call's is.
int runWeb(const NodeOptions& o, uint16_t socket) {
    const std::string name = lineText(o);
    web::Settings settings;
    TConfig cfg;
    configure(cfg, o);
    settings.board = cfg.SystemName;
    settings.folder = web::pageFolder();
    settings.origins = o.webOrigins;
    const uint16_t copy = web::copyForFront(socket);
    if (copy == 0) {
        common::log().line(name + "web: cannot copy the caller's socket");
        return 1;
    }
    door::Terminal terminal;
    web::Front front(settings);
    uint16_t local = 0;
    std::string note;
    const bool call = front.begin(copy, terminal, local, note);
    if (!note.empty()) common::log().line(name + note);
    int status = 0;
    if (call && o.door.command != nullptr) {
        door::CallInfo info;
        info.protocol = "web";
        callerOf(o, socket, info);
        status = runDoor(o.line, local, true, o.door, terminal, info);
        net::closeSocket(local);
    } else if (call) {
        TWebLine engineLine;
        if (engineLine.Initialize(0, local) == 1) serveCaller(engineLine, o);
    }
    front.finish();
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    common::openClosedStandardDescriptors();
    common::ignoreBrokenPipe();
    // Started ahead of its caller (Windows), the node gets its arguments here.
    if (!AwaitCall(argc, argv)) return 0;
    NodeOptions o;
    std::string why;
    const int parsed = parse(argc, argv, o, why);
    if (parsed < 0) return 0;
    // Under inetd standard error may be the caller: nothing is said there
    // unless it is known not to be.
    if (parsed > 0) {
        if (!o.inetd || !common::sameFile(2, 0)) std::fprintf(stderr, "tcpnode: %s\n%s", why.c_str(), kUsage);
        return parsed;
    }
    net::Socket socket = net::kNoSocket;
    if (o.inetd) socket = net::takeStandardInputSocket();
    if (!o.logPath.empty()) {
        common::log().toFileEachLine(o.logPath);
    } else if (o.inetd) {
        // What takeStandardInputSocket left on 2 is another file (a
        // journal, a terminal) or the null device.
        common::log().toStandardError();
    }
    if (o.inetd) {
        if (socket == net::kNoSocket) {
            common::log().line("tcpnode: --inetd, but standard input is no connection");
            return 1;
        }
        if (asLineSocket(socket) == 0) return 1;
    } else {
        const uint16_t received = ReceiveSocket(o.socket);
        if (received == 0) return 1;
        socket = received;
    }
    common::catchSignals();

    uint32_t address = 0;
    uint16_t port = 0;
    if (o.caller.empty() && net::peer(socket, address, port))
        o.caller = net::addressText(address) + ":" + std::to_string(port);
    const auto since = std::chrono::steady_clock::now();
    if (o.inetd) common::log().line(lineText(o) + "call from " + o.caller + ", " + protocolName(o.protocol));

    run_dir::Hold hold;
    if (!o.runDir.empty() &&
        !hold.take(o.runDir, o.line, o.caller + " " + protocolName(o.protocol) + " " + std::to_string(std::time(nullptr)),
                   why)) {
        common::log().line(lineText(o) + "cannot hold the line: " + why);
        net::closeGently(socket, kClosingMs);
        return 1;
    }
    if ((o.protocol == Protocol::Web && !web::frontBuilt()) || (o.protocol == Protocol::Ssh && !sshBuilt())) {
        common::log().line(lineText(o) + protocolName(o.protocol) + " is not built into this node");
        net::closeGently(socket, kClosingMs);
        return 1;
    }

    int status;
    std::string ending;
    {
        // SSH keeps its own login bound: its client speaks first in any case.
        CallLimits limits = o.limits;
        if (o.protocol == Protocol::Ssh) limits.loginSeconds = 0;
        CallWatch watch(socket, limits);
        const auto s = asLineSocket(socket);
        const bool raw = o.protocol == Protocol::Raw;
        if (o.protocol == Protocol::Ssh) {
            status = runSsh(o, s);
        } else if (o.protocol == Protocol::Web) {
            status = runWeb(o, s);
        } else if (o.door.command != nullptr) {
            door::Terminal terminal;
            door::CallInfo call;
            call.protocol = protocolName(o.protocol);
            callerOf(o, socket, call);
            status = runDoor(o.line, s, raw, o.door, terminal, call);
        } else {
            status = runEngine(o, s, raw);
        }
        ending = watch.ending();
    }
    if (!ending.empty()) common::log().line(lineText(o) + o.caller + " hung up: " + ending);
    net::closeGently(socket, kClosingMs);
    if (o.inetd) {
        const auto length = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - since);
        common::log().line(lineText(o) + o.caller + " ended after " + std::to_string(length.count()) +
                           " s, exit status " + std::to_string(status));
    }
    return status;
}
