// A door's start, wait and end on POSIX: posix_spawn, waitpid and signals.
#include "programs/common/door_process.h"
#include "programs/common/handover.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;

namespace door {

namespace {

bool dupAbove(int end, int& copy, std::string& reason) {
    copy = fcntl(end, F_DUPFD_CLOEXEC, 3);
    if (copy >= 0) return true;
    reason = std::strerror(errno);
    return false;
}

volatile sig_atomic_t doorToEnd = 0;
constexpr int kHandedOn[] = {SIGTERM, SIGHUP};
struct sigaction before[2];

// Hands the signal to the door, then lets it act here as it would have:
// through the handler that was there before (the console's, which gives
// the terminal back), or by its default. It is blocked while this runs,
// so a raised one acts once the handler returns.
void handOn(int sig) {
    const int savedErrno = errno;
    if (doorToEnd > 0) ::kill(static_cast<pid_t>(doorToEnd), sig);
    for (size_t i = 0; i < 2; ++i) {
        if (kHandedOn[i] != sig) continue;
        if (before[i].sa_handler != SIG_DFL && before[i].sa_handler != SIG_IGN &&
            (before[i].sa_flags & SA_SIGINFO) == 0) {
            before[i].sa_handler(sig);
        } else {
            struct sigaction byDefault {};
            byDefault.sa_handler = SIG_DFL;
            sigemptyset(&byDefault.sa_mask);
            sigaction(sig, &byDefault, nullptr);
            raise(sig);
        }
    }
    errno = savedErrno;
}

}  // namespace

bool start(char* const* argv, int32_t input, int32_t output, Process& door, std::string& reason) {
    // Copies above the standard numbers, gone at the exec: an end that is
    // itself 0 or 1 (the host started with them closed) is not overwritten
    // before it is moved.
    int in = -1, out = -1;
    if (!dupAbove(input, in, reason) || !dupAbove(output, out, reason)) {
        if (in >= 0) close(in);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in, 0);
    posix_spawn_file_actions_adddup2(&actions, out, 1);
    // The originals, inheritable as pipe ends are made, would reach the
    // door twice.
    for (int end : {input, output})
        if (end > 2) posix_spawn_file_actions_addclose(&actions, end);
    // The door starts as a program started from a shell would: no signal
    // blocked (a write may be blocking SIGPIPE on another thread here), and
    // SIGPIPE at its default.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, byDefault;
    sigemptyset(&none);
    sigemptyset(&byDefault);
    sigaddset(&byDefault, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &byDefault);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    const int error = posix_spawnp(&pid, argv[0], &actions, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    close(in);
    close(out);
    if (error != 0) {
        reason = std::strerror(error);
        return false;
    }
    door.id = pid;
    return true;
}

std::string besideThisProgram(const char* name) {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path);
    std::string p(path, n > 0 && static_cast<size_t>(n) < sizeof path ? static_cast<size_t>(n) : 0);
    return p.substr(0, p.find_last_of('/') + 1) + name;
}

void keepOutOfChildren(intptr_t end) {
    const int fd = static_cast<int>(end);
    const int flags = fcntl(fd, F_GETFD);
    if (flags >= 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

void closeEnd(int32_t end) { close(end); }

uint16_t duplicateSocket(uint16_t socket) {
    const int copy = fcntl(socket, F_DUPFD_CLOEXEC, 1);
    if (copy < 0) return 0;
    const uint16_t number = asLineSocket(static_cast<unsigned>(copy));
    if (number == 0) close(copy);
    return number;
}

Exit wait(Process& door) {
    Exit e;
    int status = 0;
    pid_t got;
    do got = waitpid(static_cast<pid_t>(door.id), &status, 0);
    while (got < 0 && errno == EINTR);
    door.id = 0;
    if (got < 0) return e;
    if (WIFSIGNALED(status)) {
        e.signalled = true;
        e.code = WTERMSIG(status);
    } else if (WIFEXITED(status)) {
        e.code = WEXITSTATUS(status);
    }
    return e;
}

void terminate(const Process& door) { ::kill(static_cast<pid_t>(door.id), SIGTERM); }

void kill(const Process& door) { ::kill(static_cast<pid_t>(door.id), SIGKILL); }

// Signals the host ignores stay ignored: a host started with nohup keeps
// its door through the hang-up too.
void endWithHost(const Process& door) {
    doorToEnd = static_cast<sig_atomic_t>(door.id);
    for (size_t i = 0; i < 2; ++i) {
        struct sigaction now {};
        if (sigaction(kHandedOn[i], nullptr, &now) != 0 || now.sa_handler == SIG_IGN) continue;
        before[i] = now;
        struct sigaction act {};
        act.sa_handler = handOn;
        sigfillset(&act.sa_mask);
        act.sa_flags = SA_RESTART;
        sigaction(kHandedOn[i], &act, nullptr);
    }
}

}  // namespace door
