// A multi-line TCP host, as a sysop runs one: listens on a port (2323 unless
// given; 0 takes any free one) and starts a node process for each caller,
// on the next free line, handing it the accepted socket (by inheritance on
// POSIX, through programs/common/win32/handover.cpp on Windows). It
// serves further callers meanwhile, turns away callers it has no line for
// with a word of why, notices when a node ends, and logs each event with a
// time stamp on standard output.
//
// With --door each caller gets the door program COMMAND instead of the
// engine, started for the call with no shell between; everything after
// --door belongs to it.
//
// Then, from another terminal: telnet localhost 2323 (or nc localhost 2323
// with --raw).

#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "programs/common/door_process.h"
#include "programs/common/sockets.h"
#include "programs/tcphost/node.h"
#include "programs/tcphost/ssh_keys.h"
#include "programs/tcphost/web_built.h"
#include "transport/tcpip.h"


namespace {

const char kUsage[] =
    "usage: tcphost [options] [PORT] [--door COMMAND [ARGUMENTS...]]\n"
    "  PORT               TCP port to listen on (default 2323; 0: any free port)\n"
    "  --lines N          number of lines, 1 to 1024 (default 64)\n"
    "  --bind ADDRESS     listen on this IPv4 address only (default every address)\n"
    "  --per-address N    at most N calls at once from one address (default no limit)\n"
    "  --raw              plain byte stream instead of telnet\n"
    "  --charset NAME     the engine's callers' terminals: cp437 (default, bytes as\n"
    "                     they are) or utf-8 (code page 437 screens sent as UTF-8,\n"
    "                     typed UTF-8 taken as code page 437)\n"
    "  --ssh              SSH instead of telnet (no secret asked: the board logs in)\n"
    "  --web              a web page with a terminal, and its WebSocket line, instead of telnet\n"
    "  --web-origin URL   pages of this origin too may open the line (repeatable)\n"
    "  --host-key FILE    the SSH host key (repeatable; default: made in the run folder)\n"
    "  --run-dir DIR      where the made SSH host keys are kept (default /var/lib/tcphost,\n"
    "                     or ~/.local/state/tcphost for a user who cannot write there)\n"
    "  --login SECONDS    an SSH caller's key exchange and login within this (default 30)\n"
    "  --door COMMAND ... run COMMAND for each caller instead of the engine;\n"
    "                     every argument after it is the door's\n"
    "  --pipes            give the door plain pipes instead of a pseudo-terminal\n"
    "  --door-env NAME    pass the host's variable NAME on to the door (repeatable)\n"
    "  --help             this text\n";

const char kBusy[] = "All lines are busy; please call again later.\r\n";
const char kTooMany[] = "Too many calls from your address; please call again later.\r\n";
const char kNoNode[] = "This line cannot be served just now; please call again later.\r\n";

struct Options {
    uint16_t port = 2323;
    int lines = 64;
    std::string bind;  // empty: every address
    int perAddress = 0;  // 0: no limit
    bool raw = false;
    bool utf8 = false;
    bool ssh = false;
    bool web = false;
    std::vector<std::string> webOrigins;
    std::vector<std::string> hostKeys;  // the key files the nodes load, checked at start
    std::string runDir;  // empty: sshkeys::defaultFolder()
    std::string login = "30";
    char* const* door = nullptr;  // the door's command, null-terminated as argv is
    std::vector<std::string> doorArguments;  // --pipes, --door-env NAME, for the node
};

volatile std::sig_atomic_t stopping = 0;

void stop(int) { stopping = 1; }

void note(const char* format, ...) __attribute__((format(printf, 1, 2)));

void note(const char* format, ...) {
    const std::time_t now = std::time(nullptr);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", std::localtime(&now));
    std::printf("%s ", stamp);
    va_list arguments;
    va_start(arguments, format);
    std::vprintf(format, arguments);
    va_end(arguments);
    std::printf("\n");
    std::fflush(stdout);
}

bool number(const char* text, long low, long high, long& value) {
    char* end = nullptr;
    errno = 0;
    value = std::strtol(text, &end, 10);
    return end != text && *end == '\0' && errno == 0 && value >= low && value <= high;
}

// 0 to go on, else the exit status.
int parse(int argc, char** argv, Options& o) {
    bool portGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        long value = 0;
        const bool hasValue = i + 1 < argc;
        if (a == "--help") {
            std::fputs(kUsage, stdout);
            return -1;
        } else if (a == "--raw") {
            o.raw = true;
        } else if (a == "--charset" && hasValue && (std::strcmp(argv[i + 1], "utf-8") == 0 ||
                                                    std::strcmp(argv[i + 1], "cp437") == 0)) {
            o.utf8 = std::strcmp(argv[++i], "utf-8") == 0;
        } else if (a == "--ssh") {
            o.ssh = true;
        } else if (a == "--web") {
            o.web = true;
        } else if (a == "--web-origin" && hasValue) {
            o.webOrigins.push_back(argv[++i]);
        } else if (a == "--host-key" && hasValue) {
            o.hostKeys.push_back(argv[++i]);
        } else if (a == "--run-dir" && hasValue) {
            o.runDir = argv[++i];
        } else if (a == "--login" && hasValue && number(argv[i + 1], 1, 3600, value)) {
            o.login = argv[++i];
        } else if (a == "--pipes") {
            o.doorArguments.push_back(a);
        } else if (a == "--door-env" && hasValue) {
            o.doorArguments.insert(o.doorArguments.end(), {a, argv[++i]});
        } else if (a == "--door" && hasValue) {
            o.door = argv + i + 1;
            break;
        } else if (a == "--lines" && hasValue && number(argv[i + 1], 1, 1024, value)) {
            o.lines = static_cast<int>(value);
            ++i;
        } else if (a == "--per-address" && hasValue && number(argv[i + 1], 1, 1024, value)) {
            o.perAddress = static_cast<int>(value);
            ++i;
        } else if (a == "--bind" && hasValue && net::isAddress(argv[i + 1])) {
            o.bind = argv[++i];
        } else if (!portGiven && a[0] != '-' && number(argv[i], 0, 65535, value)) {
            o.port = static_cast<uint16_t>(value);
            portGiven = true;
        } else {
            std::fprintf(stderr, "tcphost: bad option: %s%s%s\n%s", argv[i], hasValue ? " " : "", hasValue ? argv[i + 1] : "",
                     kUsage);
            return 2;
        }
    }
    return 0;
}

// The socket calls the host makes itself.
using namespace net;

// Callers turned away: told why, then their socket is held until they
// close or a few seconds pass. Closing at once, with the client's own first
// bytes (a telnet client's options) unread, would reset the connection,
// and a reset can cost the client the message before it shows it.
class Refusals {
public:
    void add(Socket s, const char* message) {
        // Held for seconds: a node started meanwhile must not inherit it.
        door::keepOutOfChildren(static_cast<intptr_t>(s));
        setNonBlocking(s);
        sendSome(s, message, std::strlen(message));
        shutDownSending(s);
        if (held_.size() >= kMost) {
            closeSocket(held_.front().socket);
            held_.erase(held_.begin());
        }
        held_.push_back({s, Clock::now() + std::chrono::seconds(3)});
    }

    void drain() {
        for (size_t i = 0; i < held_.size();) {
            char buffer[512];
            int got;
            while ((got = receiveSome(held_[i].socket, buffer, sizeof buffer)) > 0) {
            }
            const bool open = got < 0 && wouldBlock() && Clock::now() < held_[i].until;
            if (open) {
                ++i;
            } else {
                closeSocket(held_[i].socket);
                held_.erase(held_.begin() + static_cast<long>(i));
            }
        }
    }

    ~Refusals() {
        for (const Held& h : held_) closeSocket(h.socket);
    }

private:
    using Clock = std::chrono::steady_clock;
    static constexpr size_t kMost = 256;
    struct Held {
        Socket socket;
        Clock::time_point until;
    };
    std::vector<Held> held_;
};

struct Call {
    Node node = kNoNodeStarted;
    std::string address;
    uint16_t port = 0;
    std::chrono::steady_clock::time_point since;
};

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (const int status = parse(argc, argv, options)) return status < 0 ? 0 : status;
    std::signal(SIGINT, stop);
    std::signal(SIGTERM, stop);
    // What each node is told of its line: --raw, or --ssh with the host
    // keys (every one checked here, before the first caller) and the login
    // time.
    std::vector<std::string> lineArguments;
    if (options.raw) lineArguments.push_back("--raw");
    if (options.utf8) lineArguments.insert(lineArguments.end(), {"--charset", "utf-8"});
    if (options.ssh) {
        std::vector<sshkeys::HostKey> keys;
        std::string reason;
        if (!sshkeys::prepare(options.hostKeys, options.runDir.empty() ? sshkeys::defaultFolder() : options.runDir, keys,
                              reason)) {
            std::fprintf(stderr, "tcphost: %s\n", reason.c_str());
            return 1;
        }
        lineArguments.push_back("--ssh");
        for (const sshkeys::HostKey& k : keys) {
            note("tcphost: ssh host key %s %s (%s)", k.type.c_str(), k.fingerprint.c_str(), k.path.c_str());
            lineArguments.insert(lineArguments.end(), {"--host-key", k.path});
        }
        lineArguments.insert(lineArguments.end(), {"--login", options.login});
    }
    if (options.web) {
        if (!web::frontBuilt()) {
            std::fprintf(stderr, "tcphost: --web: %s\n", web::kNotBuilt);
            return 1;
        }
        lineArguments.insert(lineArguments.end(), {"--protocol", "web"});
        for (const std::string& origin : options.webOrigins)
            lineArguments.insert(lineArguments.end(), {"--web-origin", origin});
    }
    if (options.door != nullptr)
        lineArguments.insert(lineArguments.end(), options.doorArguments.begin(), options.doorArguments.end());

    TTcpip host;
    bool listening;
    std::string reason = "cannot bind or listen";
    if (options.bind.empty()) {
        listening = host.Initialize(options.port, 0) == 1;
    } else {
        // The line listens on every address; for one address the host makes
        // the listening socket itself and lets the line accept on it.
        startSockets();
        const Socket s = listenOn(options.bind, options.port, reason);
        listening = s != kNoSocket;
        if (listening) host.Listener = static_cast<uint32_t>(s);
    }
    if (!listening) {
        std::fprintf(stderr, "tcphost: cannot listen on %s port %u: %s\n",
                     options.bind.empty() ? "every address" : options.bind.c_str(),
                     static_cast<unsigned>(options.port), reason.c_str());
        return 1;
    }
    const auto listener = static_cast<Socket>(host.Listener);
    // The port bound: the one asked for, or the free one taken for 0.
    note("tcphost: listening on port %u, %d lines%s", static_cast<unsigned>(boundPort(listener)), options.lines,
        options.raw ? ", raw" : options.ssh ? ", ssh" : options.web ? ", web" : ", telnet");

    const std::string program = door::besideThisProgram("tcpnode");
    std::vector<Call> calls(static_cast<size_t>(options.lines) + 1);
    Refusals refusals;
    bool acceptFailing = false;

    while (!stopping) {
        for (int line = 1; line <= options.lines; ++line) {
            Call& c = calls[static_cast<size_t>(line)];
            if (c.node == kNoNodeStarted) continue;
            const std::string ending = nodeEnding(c.node);
            if (ending.empty()) continue;
            const auto length = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() -
                                                                                 c.since);
            note("line %d: %s ended (port %u) after %lld s, %s", line, c.address.c_str(),
                static_cast<unsigned>(c.port), static_cast<long long>(length.count()), ending.c_str());
            c.node = kNoNodeStarted;
        }
        refusals.drain();

        // A caller is taken the moment it arrives; the slice only bounds
        // how late an ended node is noticed.
        if (!readable(listener, 50)) continue;
        const uint16_t socket = host.WaitClient();
        if (socket == 0) {
            // Readable, yet nothing accepted: descriptors used up, for one.
            // Said once per run of failures, and not tried again at once.
            if (!acceptFailing) note("accept failing: %s", lastError().c_str());
            acceptFailing = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        if (acceptFailing) note("accept working again");
        acceptFailing = false;

        const auto s = static_cast<Socket>(socket);
        const std::string address = host.ClientIP;
        const uint16_t port = peerPort(s);
        int line = 1;
        int fromThere = 0;
        for (int l = options.lines; l >= 1; --l) {
            const Call& c = calls[static_cast<size_t>(l)];
            if (c.node == kNoNodeStarted) line = l;
            else if (c.address == address) ++fromThere;
        }
        if (calls[static_cast<size_t>(line)].node != kNoNodeStarted) {
            note("%s port %u turned away: every line busy", address.c_str(), static_cast<unsigned>(port));
            refusals.add(s, kBusy);
        } else if (options.perAddress > 0 && fromThere >= options.perAddress) {
            note("%s port %u turned away: %d calls from that address already", address.c_str(),
                static_cast<unsigned>(port), fromThere);
            refusals.add(s, kTooMany);
        } else {
            keepAlive(s);
            unsigned long id = 0;
            Call& c = calls[static_cast<size_t>(line)];
            c.node = startNode(program, line, socket, lineArguments, options.door, id);
            if (c.node == kNoNodeStarted) {
                note("%s port %u turned away: no node started on line %d", address.c_str(),
                    static_cast<unsigned>(port), line);
                refusals.add(s, kNoNode);
            } else {
                c.address = address;
                c.port = port;
                c.since = std::chrono::steady_clock::now();
                note("line %d: call from %s port %u (node %lu)", line, address.c_str(), static_cast<unsigned>(port),
                    id);
                // The node holds the connection now; our copy would keep it
                // open after the node has ended.
                closeSocket(s);
            }
        }
        host.Sock = 0;
    }

    // Callers keep their nodes; only the port is given back.
    host.ClosePort();
    note("tcphost: stopped");
    return 0;
}
