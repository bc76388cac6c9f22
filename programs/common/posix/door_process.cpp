// A door's start, wait and end on POSIX: fork and execve, waitid without
// reaping, and signals to the door's session or process group, found in
// /proc.
#include "programs/common/door_process.h"
#include "programs/common/handover.h"
#include "programs/common/system.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <ctime>
#include <unistd.h>
extern char** environ;

namespace door {

namespace {

bool dupAbove(intptr_t end, int& copy, std::string& reason) {
    copy = fcntl(static_cast<int>(end), F_DUPFD_CLOEXEC, 3);
    if (copy >= 0) return true;
    reason = std::strerror(errno);
    return false;
}

// The value of NAME in a NAME=VALUE list, or null.
const char* valueOf(const std::vector<std::string>& environment, const char* name) {
    const size_t n = std::strlen(name);
    for (const std::string& v : environment)
        if (v.size() > n && v.compare(0, n, name) == 0 && v[n] == '=') return v.c_str() + n + 1;
    return nullptr;
}

// The program as execve wants it: looked up on the door's own PATH here, so
// that the child between fork and exec only makes system calls.
std::string programPath(const char* name, const std::vector<std::string>& environment, int& error) {
    error = ENOENT;
    if (*name == '\0') return {};
    if (std::strchr(name, '/') != nullptr) return name;
    const char* path = valueOf(environment, "PATH");
    std::string folders = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t from = 0;
    for (;;) {
        const size_t to = folders.find(':', from);
        std::string folder = folders.substr(from, to == std::string::npos ? std::string::npos : to - from);
        const std::string candidate = (folder.empty() ? std::string(".") : folder) + "/" + name;
        struct stat info {};
        if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
            if (access(candidate.c_str(), X_OK) == 0) return candidate;
            error = EACCES;
        }
        if (to == std::string::npos) break;
        from = to + 1;
    }
    return {};
}

// Every descriptor from `from` up is closed, but `keep`.
void closeFrom(int from, int keep) {
#if defined(SYS_close_range)
    if (keep > from) syscall(SYS_close_range, from, keep - 1, 0);
    if (syscall(SYS_close_range, keep + 1 > from ? keep + 1 : from, ~0U, 0) == 0) return;
#endif
    const long top = sysconf(_SC_OPEN_MAX);
    for (int fd = from; fd < (top > 0 && top < 65536 ? top : 65536); ++fd)
        if (fd != keep) close(fd);
}

// The signals a shell's child starts with at their defaults; an ignored one
// would stay ignored across exec (a host started with nohup).
constexpr int kDefaulted[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGPIPE, SIGTERM, SIGTSTP, SIGTTIN,
                              SIGTTOU, SIGCHLD, SIGALRM, SIGUSR1, SIGUSR2, SIGWINCH};

// Between fork and exec: system calls only. The door learns no descriptor
// of ours but its three; on Linux it is hung up when the thread that
// started it ends, as when the host is killed.
[[noreturn]] void becomeDoor(const StartSetup& s, const char* path, char* const* envp, int in, int out, int err,
                             int report, pid_t parent) {
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    for (int sig : kDefaulted) sigaction(sig, &byDefault, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    int error = 0;
    if (!s.terminal.empty()) {
        // A session leader that opens a terminal without one makes it its
        // controlling terminal; TIOCSCTTY says so where that is not done.
        int tty = -1;
        if (setsid() < 0 || (tty = open(s.terminal.c_str(), O_RDWR)) < 0) {
            error = errno;
        } else {
            ioctl(tty, TIOCSCTTY, 0);
            if (dup2(tty, 0) < 0 || dup2(tty, 1) < 0 || dup2(tty, 2) < 0) error = errno;
        }
    } else {
        setpgid(0, 0);
        if (dup2(in, 0) < 0 || dup2(out, 1) < 0 || (err >= 0 && dup2(err, 2) < 0)) error = errno;
    }
    if (error == 0) {
        closeFrom(3, report);
        prctl(PR_SET_PDEATHSIG, SIGHUP);
        if (getppid() != parent) _exit(127);  // the host has gone already
        execve(path, s.argv, envp);
        error = errno;
    }
    ssize_t ignored = write(report, &error, sizeof error);
    (void)ignored;
    _exit(127);
}

// A process as /proc shows it.
struct Seen {
    long pid = 0, parent = 0, group = 0, session = 0;
    bool running = false;  // not a zombie
};

// Every process as /proc shows it.
template <typename Each>
void forEachProcess(Each each) {
    DIR* d = opendir("/proc");
    if (d == nullptr) return;
    while (const dirent* e = readdir(d)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        char file[300];
        std::snprintf(file, sizeof file, "/proc/%s/stat", e->d_name);
        const int fd = open(file, O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        char text[512];
        const ssize_t n = read(fd, text, sizeof text - 1);
        close(fd);
        if (n <= 0) continue;
        text[n] = '\0';
        // "pid (name) state ppid pgrp session ...": the name may hold
        // anything, so the fields are counted from its closing parenthesis.
        const char* p = std::strrchr(text, ')');
        if (p == nullptr) continue;
        char state = 0;
        Seen seen;
        if (std::sscanf(p + 1, " %c %ld %ld %ld", &state, &seen.parent, &seen.group, &seen.session) != 4) continue;
        seen.pid = std::atol(e->d_name);
        seen.running = state != 'Z' && state != 'X';
        each(seen);
    }
    closedir(d);
}

// The door's session or group: each process's id, and whether it still
// runs.
template <typename Each>
void forEachOfDoor(const Process& door, Each each) {
    forEachProcess([&](const Seen& p) {
        if ((door.session ? p.session : p.group) == static_cast<long>(door.id)) each(p.pid, p.running);
    });
}

int64_t steadyMs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

volatile sig_atomic_t doorToEnd = 0;
constexpr int kHandedOn[] = {SIGTERM, SIGHUP};
struct sigaction before[2];

// Hands the signal to the door's group, then lets it act here as it would
// have: through the handler that was there before (the console's, which
// gives the terminal back), or by its default. It is blocked while this
// runs, so a raised one acts once the handler returns. The id is the
// door's until it is reaped, and cleared before that.
void handOn(int sig) {
    const int savedErrno = errno;
    if (doorToEnd > 0) ::kill(-static_cast<pid_t>(doorToEnd), sig);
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

bool start(const StartSetup& s, Process& door, std::string& reason) {
    std::vector<char*> envp;
    for (const std::string& v : s.environment) envp.push_back(const_cast<char*>(v.c_str()));
    envp.push_back(nullptr);
    int notFound = 0;
    const std::string path = programPath(s.argv[0], s.environment, notFound);
    if (path.empty()) {
        reason = std::strerror(notFound);
        return false;
    }
    // Copies above the standard numbers: an end that is itself 0, 1 or 2
    // (the host started with them closed) is not overwritten before it is
    // moved.
    int in = -1, out = -1, err = -1;
    const bool onPipes = s.terminal.empty();
    if (onPipes && (!dupAbove(s.input, in, reason) || !dupAbove(s.output, out, reason) ||
                    (s.error >= 0 && !dupAbove(s.error, err, reason)))) {
        for (int fd : {in, out})
            if (fd >= 0) close(fd);
        return false;
    }
    // The child's end of the report above the standard numbers too.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        reason = std::strerror(errno);
        for (int fd : {in, out, err})
            if (fd >= 0) close(fd);
        return false;
    }
    if (report[1] < 3) {
        const int low = report[1];
        report[1] = fcntl(low, F_DUPFD_CLOEXEC, 3);
        close(low);
    }
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) becomeDoor(s, path.c_str(), envp.data(), in, out, err, report[1], parent);
    const int forkError = errno;
    close(report[1]);
    for (int fd : {in, out, err})
        if (fd >= 0) close(fd);
    if (pid < 0) {
        close(report[0]);
        reason = std::strerror(forkError);
        return false;
    }
    // Its group, set on both sides, is there before anyone signals it.
    if (onPipes) setpgid(pid, pid);
    int error = 0;
    ssize_t got;
    do got = read(report[0], &error, sizeof error);
    while (got < 0 && errno == EINTR);
    close(report[0]);
    if (got == sizeof error) {
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        reason = std::strerror(error);
        return false;
    }
    door.id = pid;
    door.session = !onPipes;
    return true;
}

Exit waitForEnd(const Process& door) {
    Exit e;
    siginfo_t info{};
    int got;
    do got = waitid(P_PID, static_cast<id_t>(door.id), &info, WEXITED | WNOWAIT);
    while (got < 0 && errno == EINTR);
    if (got < 0) return e;
    e.signalled = info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED;
    e.code = info.si_status;
    return e;
}

bool othersRemain(const Process& door) {
    bool found = false;
    forEachOfDoor(door, [&](long pid, bool running) {
        if (running && pid != static_cast<long>(door.id)) found = true;
    });
    return found;
}

void signalDoor(const Process& door, Ending how) {
    if (door.id <= 0) return;
    const int sig = how == Ending::HangUp ? SIGHUP : how == Ending::Terminate ? SIGTERM : SIGKILL;
    auto send = [&](pid_t to) {
        ::kill(to, sig);
        if (how == Ending::HangUp) ::kill(to, SIGCONT);
    };
    // The door's group (its id is the door's while the door is not reaped)
    // holds every process of a door on pipes; on a terminal, a shell's job
    // control gives its jobs groups of their own within the session.
    send(-static_cast<pid_t>(door.id));
    if (door.session) {
        forEachOfDoor(door, [&](long pid, bool running) {
            if (running) send(static_cast<pid_t>(pid));
        });
    }
}

void reap(Process& door) {
    if (door.id <= 0) return;
    if (doorToEnd == static_cast<sig_atomic_t>(door.id)) doorToEnd = 0;
    while (waitpid(static_cast<pid_t>(door.id), nullptr, 0) < 0 && errno == EINTR) {
    }
    door.id = 0;
}

std::string programFolder() {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path);
    std::string p(path, n > 0 && static_cast<size_t>(n) < sizeof path ? static_cast<size_t>(n) : 0);
    return p.substr(0, p.find_last_of('/') + 1);
}

std::string besideThisProgram(const char* name) { return programFolder() + name; }

void keepOutOfChildren(intptr_t end) {
    const int fd = static_cast<int>(end);
    const int flags = fcntl(fd, F_GETFD);
    if (flags >= 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

void closeEnd(intptr_t end) { close(static_cast<int>(end)); }

uint16_t duplicateSocket(uint16_t socket) {
    const int copy = fcntl(socket, F_DUPFD_CLOEXEC, 1);
    if (copy < 0) return 0;
    const uint16_t number = asLineSocket(static_cast<unsigned>(copy));
    if (number == 0) close(copy);
    return number;
}

// Signals the host ignores stay ignored: a host started with nohup keeps
// its door through the hang-up too.
void endWithHost(const Process& door) {
    doorToEnd = static_cast<sig_atomic_t>(door.id);
    for (size_t i = 0; i < 2; ++i) {
        struct sigaction now {};
        if (sigaction(kHandedOn[i], nullptr, &now) != 0 || now.sa_handler == SIG_IGN) continue;
        // A HUP that the program takes as its log's reopen (logrotate's)
        // is no hang-up of the call.
        if (kHandedOn[i] == SIGHUP && common::reopenCaught()) continue;
        if (now.sa_handler == handOn) continue;
        before[i] = now;
        struct sigaction act {};
        act.sa_handler = handOn;
        sigfillset(&act.sa_mask);
        act.sa_flags = SA_RESTART;
        sigaction(kHandedOn[i], &act, nullptr);
    }
}

bool Orphans::adopt() { return prctl(PR_SET_CHILD_SUBREAPER, 1) == 0; }

void Orphans::tendAll(bool (*ours)(intptr_t, void*), void* context, bool now) {
    // What has ended is reaped with no look at /proc (which would hold
    // descriptors for a moment): one of ours first in line waits for its
    // owner.
    for (;;) {
        siginfo_t info{};
        if (waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == 0) break;
        if (ours(info.si_pid, context)) break;
        waitpid(info.si_pid, nullptr, WNOHANG);
    }
    const int64_t t = steadyMs();
    if (!now && (t - lookedMs_ < 250 || (!due_ && held_.empty()))) return;
    lookedMs_ = t;
    due_ = false;
    const long self = getpid();
    std::vector<Seen> all;
    forEachProcess([&](const Seen& p) { all.push_back(p); });
    auto ownChild = [&](long pid) {
        for (const Seen& p : all)
            if (p.pid == pid) return p.parent == self && ours(pid, context);
        return false;
    };
    // A running node's door leads its session (terminal) or group (pipes).
    auto ofRunningNode = [&](const Seen& orphan) {
        for (const Seen& p : all)
            if ((p.pid == orphan.session || p.pid == orphan.group) && ownChild(p.parent)) return true;
        return false;
    };
    const long mySession = getsid(0), myGroup = getpgrp();
    auto signal = [&](const Seen& p, Ending how) {
        if (p.session != mySession) {
            signalDoor(Process{p.session, 0, true}, how);
        } else if (p.group != myGroup) {
            signalDoor(Process{p.group, 0, false}, how);
        } else {
            ::kill(static_cast<pid_t>(p.pid), how == Ending::HangUp ? SIGHUP : how == Ending::Terminate ? SIGTERM : SIGKILL);
        }
    };
    std::vector<Held> still;
    for (const Seen& p : all) {
        if (p.parent != self || ours(p.pid, context)) continue;
        if (!p.running) {
            waitpid(static_cast<pid_t>(p.pid), nullptr, WNOHANG);
            continue;
        }
        if (!now && ofRunningNode(p)) continue;
        Held h;
        for (const Held& was : held_)
            if (was.pid == p.pid) h = was;
        if (h.pid == 0) {
            h.pid = p.pid;
            h.termAtMs = t;
            signal(p, Ending::HangUp);
            signal(p, Ending::Terminate);
        }
        if (now || t - h.termAtMs >= kGraceMs) signal(p, Ending::Kill);
        if (now) {
            while (waitpid(static_cast<pid_t>(p.pid), nullptr, 0) < 0 && errno == EINTR) {
            }
        } else {
            still.push_back(h);
        }
    }
    held_ = std::move(still);
}

std::vector<std::string> hostEnvironment() {
    std::vector<std::string> all;
    for (char** v = environ; v != nullptr && *v != nullptr; ++v) all.emplace_back(*v);
    return all;
}

}  // namespace door
