// A multi-line TCP host, as a sysop runs one: listens on a port (2323 unless
// given; 0 takes any free one) and starts a node process for each caller,
// on the next free line, handing it the accepted socket (by inheritance on
// POSIX, through programs/common/handover.cpp on Windows). It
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
#include "programs/common/handover.h"
#include "transport/tcpip.h"

#if defined(_WIN32)
#  include <winsock2.h>
#  include <ws2tcpip.h>
#  include <windows.h>
#else
#  include <arpa/inet.h>
#  include <fcntl.h>
#  include <netinet/in.h>
#  include <poll.h>
#  include <spawn.h>
#  include <sys/socket.h>
#  include <sys/wait.h>
#  include <unistd.h>
extern char** environ;
#endif

namespace {

const char kUsage[] =
    "usage: tcphost [options] [PORT] [--door COMMAND [ARGUMENTS...]]\n"
    "  PORT               TCP port to listen on (default 2323; 0: any free port)\n"
    "  --lines N          number of lines, 1 to 1024 (default 64)\n"
    "  --bind ADDRESS     listen on this IPv4 address only (default every address)\n"
    "  --per-address N    at most N calls at once from one address (default no limit)\n"
    "  --raw              plain byte stream instead of telnet\n"
    "  --door COMMAND ... run COMMAND for each caller instead of the engine;\n"
    "                     every argument after it is the door's\n"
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
    char* const* door = nullptr;  // the door's command, null-terminated as argv is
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

bool isAddress(const char* text) {
    return inet_addr(text) != INADDR_NONE || std::strcmp(text, "255.255.255.255") == 0;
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
        } else if (a == "--door" && hasValue) {
            o.door = argv + i + 1;
            break;
        } else if (a == "--lines" && hasValue && number(argv[i + 1], 1, 1024, value)) {
            o.lines = static_cast<int>(value);
            ++i;
        } else if (a == "--per-address" && hasValue && number(argv[i + 1], 1, 1024, value)) {
            o.perAddress = static_cast<int>(value);
            ++i;
        } else if (a == "--bind" && hasValue && isAddress(argv[i + 1])) {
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

#if defined(_WIN32)
using Socket = SOCKET;
using Node = HANDLE;
constexpr Node kNoNodeStarted = nullptr;

// The node inherits the hand-over's pipe and gets the socket through it.
Node startNode(const std::string& program, int line, uint16_t socket, const Options& o, unsigned long& id) {
    SocketHandover handover;
    if (!handover.Open(socket)) return kNoNodeStarted;
    std::string commandLine = "\"" + program + "\" " + std::to_string(line) + " " + handover.Argument();
    if (o.raw) commandLine += " --raw";
    if (o.door != nullptr) commandLine += " --door " + door::commandLine(o.door);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessA(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &info))
        return kNoNodeStarted;
    CloseHandle(info.hThread);
    // A node that got no socket ends by itself, as a caller's hang-up does.
    handover.Give(info.dwProcessId);
    id = info.dwProcessId;
    return info.hProcess;
}

// How the node ended, once it has; empty while it runs.
std::string nodeEnding(Node node) {
    if (WaitForSingleObject(node, 0) != WAIT_OBJECT_0) return {};
    DWORD code = 0;
    GetExitCodeProcess(node, &code);
    CloseHandle(node);
    return "exit status " + std::to_string(code);
}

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

// A listener on one address: not inherited by the nodes.
Socket listenOn(const std::string& address, uint16_t port) {
    const Socket s = socket(AF_INET, SOCK_STREAM, 0);
    if (s == INVALID_SOCKET) return s;
    SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = inet_addr(address.c_str());
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, SOMAXCONN) != 0) {
        closesocket(s);
        return INVALID_SOCKET;
    }
    setNonBlocking(s);
    return s;
}
using AddressLength = int;
#else
using Socket = int;
using Node = pid_t;
constexpr Node kNoNodeStarted = 0;
constexpr Socket INVALID_SOCKET = -1;

// The accepted socket has no close-on-exec flag: the node inherits it. In
// a process group of its own, a node keeps its caller when Ctrl+C stops
// the host.
Node startNode(const std::string& program, int line, uint16_t socket, const Options& o, unsigned long& id) {
    std::string lineText = std::to_string(line), socketText = std::to_string(socket);
    std::vector<char*> argv = {const_cast<char*>(program.c_str()), lineText.data(), socketText.data()};
    if (o.raw) argv.push_back(const_cast<char*>("--raw"));
    if (o.door != nullptr) {
        argv.push_back(const_cast<char*>("--door"));
        for (char* const* a = o.door; *a != nullptr; ++a) argv.push_back(*a);
    }
    argv.push_back(nullptr);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = 0;
    const bool started = posix_spawn(&pid, program.c_str(), nullptr, &attributes, argv.data(), environ) == 0;
    posix_spawnattr_destroy(&attributes);
    id = static_cast<unsigned long>(pid);
    return started ? pid : kNoNodeStarted;
}

std::string nodeEnding(Node node) {
    int status = 0;
    if (waitpid(node, &status, WNOHANG) != node) return {};
    if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
    return "exit status " + std::to_string(WEXITSTATUS(status));
}

void startSockets() {}
void closeSocket(Socket s) { close(s); }
void shutDownSending(Socket s) { shutdown(s, SHUT_WR); }
void setNonBlocking(Socket s) { fcntl(s, F_SETFL, fcntl(s, F_GETFL) | O_NONBLOCK); }
bool wouldBlock() { return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR; }
std::string lastError() { return std::strerror(errno); }

bool readable(Socket s, int ms) {
    pollfd p{s, POLLIN, 0};
    return poll(&p, 1, ms) == 1;
}

Socket listenOn(const std::string& address, uint16_t port) {
    const Socket s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return INVALID_SOCKET;
    const int on = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = inet_addr(address.c_str());
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, SOMAXCONN) != 0) {
        close(s);
        return INVALID_SOCKET;
    }
    setNonBlocking(s);
    return s;
}
using AddressLength = socklen_t;
#endif

uint16_t boundPort(Socket listener) {
    sockaddr_in a{};
    AddressLength length = sizeof a;
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length);
    return ntohs(a.sin_port);
}

uint16_t peerPort(Socket s) {
    sockaddr_in a{};
    AddressLength length = sizeof a;
    if (getpeername(s, reinterpret_cast<sockaddr*>(&a), &length) != 0) return 0;
    return ntohs(a.sin_port);
}

// A caller whose machine vanished is noticed by the node's next read.
void keepAlive(Socket s) {
    const int on = 1;
    setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char*>(&on), sizeof on);
}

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
        send(s, message, static_cast<int>(std::strlen(message)), 0);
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
            while ((got = static_cast<int>(recv(held_[i].socket, buffer, sizeof buffer, 0))) > 0) {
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

    TTcpip host;
    bool listening;
    if (options.bind.empty()) {
        listening = host.Initialize(options.port, 0) == 1;
    } else {
        // The line listens on every address; for one address the host makes
        // the listening socket itself and lets the line accept on it.
        startSockets();
        const Socket s = listenOn(options.bind, options.port);
        listening = s != INVALID_SOCKET;
        if (listening) host.Listener = static_cast<uint32_t>(s);
    }
    if (!listening) {
        std::fprintf(stderr, "tcphost: cannot listen on %s port %u\n",
                     options.bind.empty() ? "every address" : options.bind.c_str(),
                     static_cast<unsigned>(options.port));
        return 1;
    }
    const auto listener = static_cast<Socket>(host.Listener);
    // The port bound: the one asked for, or the free one taken for 0.
    note("tcphost: listening on port %u, %d lines%s", static_cast<unsigned>(boundPort(listener)), options.lines,
        options.raw ? ", raw" : ", telnet");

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
            c.node = startNode(program, line, socket, options, id);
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
