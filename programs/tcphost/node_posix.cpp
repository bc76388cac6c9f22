#include "programs/tcphost/node.h"

#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

void prepareNodes(const std::string&, int) {}

// The accepted socket has no close-on-exec flag: the node inherits it. In
// a process group of its own, a node keeps its caller when Ctrl+C stops
// the host.
Node startNode(const std::string& program, int line, uint16_t socket, const std::vector<std::string>& lineArguments,
               char* const* door,
               unsigned long& id) {
    std::string lineText = std::to_string(line), socketText = std::to_string(socket);
    std::vector<char*> argv = {const_cast<char*>(program.c_str()), lineText.data(), socketText.data()};
    for (const std::string& a : lineArguments) argv.push_back(const_cast<char*>(a.c_str()));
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
    id = static_cast<unsigned long>(pid);
    return started ? pid : kNoNodeStarted;
}

std::string nodeEnding(Node node) {
    int status = 0;
    if (waitpid(static_cast<pid_t>(node), &status, WNOHANG) != node) return {};
    if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
    return "exit status " + std::to_string(WEXITSTATUS(status));
}

void stopNode(Node node) { kill(static_cast<pid_t>(node), SIGTERM); }

// The node leads a process group of its own, its door in it or below it.
void killNode(Node node) {
    kill(-static_cast<pid_t>(node), SIGKILL);
    kill(static_cast<pid_t>(node), SIGKILL);
}
