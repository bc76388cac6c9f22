// A multi-line TCP host, as a sysop runs one: listens on a port (2323 unless
// given; 0 takes any free port), and starts a node process for each caller,
// on the next free line, handing it the accepted socket by inheritance. It
// serves further callers meanwhile, notices when a node ends, and writes a
// short log line for each call to standard output.
//
//   tcphost [--raw] [PORT] [--door COMMAND [ARGUMENTS...]]
//
// With --door each caller gets the door program COMMAND instead of the
// engine, started for the call with no shell between; everything after
// --door belongs to it. --raw: the caller's bytes pass unchanged (so far
// the only way they pass).
//
// Then, from another terminal: nc localhost 2323 (or telnet localhost 2323).

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "examples/door/door_process.h"
#include "transport/tcpip.h"

#if defined(_WIN32)
#  include <winsock2.h>
#  include <windows.h>
#else
#  include <netinet/in.h>
#  include <spawn.h>
#  include <sys/socket.h>
#  include <sys/wait.h>
#  include <unistd.h>
extern char** environ;
#endif

namespace {

constexpr int kLines = 64;

volatile std::sig_atomic_t stopping = 0;

void stop(int) { stopping = 1; }

#if defined(_WIN32)
using Node = HANDLE;
constexpr Node kNoNode = nullptr;

std::string nodeProgram() {
    char path[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string p(path, n);
    return p.substr(0, p.find_last_of("\\/") + 1) + "tcpnode.exe";
}

// The accepted socket is inheritable; the node gets every inheritable handle.
Node startNode(const std::string& program, int line, uint16_t socket, char* const* door) {
    std::string commandLine = "\"" + program + "\" " + std::to_string(line) + " " + std::to_string(socket);
    if (door != nullptr) commandLine += " --door " + door::commandLine(door);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessA(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &info))
        return kNoNode;
    CloseHandle(info.hThread);
    return info.hProcess;
}

bool nodeEnded(Node node) {
    if (WaitForSingleObject(node, 0) != WAIT_OBJECT_0) return false;
    CloseHandle(node);
    return true;
}

// The node holds the connection now; the host's copy would keep it open
// after the node has ended.
void dropOurCopy(uint16_t socket) { closesocket(static_cast<SOCKET>(socket)); }

uint16_t boundPort(uint32_t listener) {
    sockaddr_in a{};
    int length = sizeof a;
    getsockname(static_cast<SOCKET>(listener), reinterpret_cast<sockaddr*>(&a), &length);
    return ntohs(a.sin_port);
}
#else
using Node = pid_t;
constexpr Node kNoNode = 0;

std::string nodeProgram() {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path);
    std::string p(path, n > 0 ? static_cast<size_t>(n) : 0);
    return p.substr(0, p.find_last_of('/') + 1) + "tcpnode";
}

// The accepted socket has no close-on-exec flag: the node inherits it. In
// a process group of its own, a node keeps its caller when Ctrl+C stops
// the host.
Node startNode(const std::string& program, int line, uint16_t socket, char* const* door) {
    std::string lineText = std::to_string(line), socketText = std::to_string(socket);
    std::vector<char*> argv = {const_cast<char*>(program.c_str()), lineText.data(), socketText.data()};
    if (door != nullptr) {
        argv.push_back(const_cast<char*>("--door"));
        for (char* const* a = door; *a != nullptr; ++a) argv.push_back(*a);
    }
    argv.push_back(nullptr);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = 0;
    const bool started = posix_spawn(&pid, program.c_str(), nullptr, &attributes, argv.data(), environ) == 0;
    posix_spawnattr_destroy(&attributes);
    return started ? pid : kNoNode;
}

bool nodeEnded(Node node) { return waitpid(node, nullptr, WNOHANG) == node; }

void dropOurCopy(uint16_t socket) { close(socket); }

uint16_t boundPort(uint32_t listener) {
    sockaddr_in a{};
    socklen_t length = sizeof a;
    getsockname(static_cast<int>(listener), reinterpret_cast<sockaddr*>(&a), &length);
    return ntohs(a.sin_port);
}
#endif

void log(const char* format, int line, const char* address) {
    std::printf(format, line, address);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    uint16_t port = 2323;
    char* const* door = nullptr;  // the door's command, null-terminated as argv is
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--door") == 0) {
            if (i + 1 == argc) {
                std::fprintf(stderr, "tcphost: --door needs a command\n");
                return 2;
            }
            door = argv + i + 1;
            break;
        }
        if (std::strcmp(argv[i], "--raw") != 0) port = static_cast<uint16_t>(std::atoi(argv[i]));
    }
    std::signal(SIGINT, stop);
    std::signal(SIGTERM, stop);

    TTcpip host;
    if (host.Initialize(port, 0) != 1) {
        std::fprintf(stderr, "tcphost: cannot listen on port %u\n", static_cast<unsigned>(port));
        return 1;
    }
    // The port bound: the one asked for, or the free one taken for 0.
    std::printf("tcphost: listening on port %u, %d lines\n", static_cast<unsigned>(boundPort(host.Listener)), kLines);
    std::fflush(stdout);

    const std::string program = nodeProgram();
    Node nodes[kLines + 1] = {};
    std::string callers[kLines + 1];

    while (!stopping) {
        for (int line = 1; line <= kLines; ++line) {
            if (nodes[line] != kNoNode && nodeEnded(nodes[line])) {
                nodes[line] = kNoNode;
                log("line %d: %s ended\n", line, callers[line].c_str());
            }
        }

        const uint16_t socket = host.WaitClient();
        if (socket == 0) {
            // Nobody waiting: look again shortly; a caller waits that long at most.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        int line = 1;
        while (line <= kLines && nodes[line] != kNoNode) ++line;
        if (line > kLines) {
            log("line %d: %s turned away, every line busy\n", 0, host.ClientIP);
        } else if ((nodes[line] = startNode(program, line, socket, door)) == kNoNode) {
            log("line %d: %s turned away, no node started\n", line, host.ClientIP);
        } else {
            callers[line] = host.ClientIP;
            log("line %d: call from %s\n", line, host.ClientIP);
        }
        dropOurCopy(socket);
        host.Sock = 0;
    }

    // Callers keep their nodes; only the port is given back.
    host.ClosePort();
    std::printf("tcphost: stopped\n");
    return 0;
}
