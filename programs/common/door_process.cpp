#include "programs/common/door_process.h"

#include <cstring>

#if defined(_WIN32)
#  define WIN32_LEAN_AND_MEAN
#  include <winsock2.h>
#  include <windows.h>
#else
#  include <cerrno>
#  include <csignal>
#  include <fcntl.h>
#  include <spawn.h>
#  include <sys/wait.h>
#  include <unistd.h>
extern char** environ;
#endif

namespace door {

std::string describe(const Exit& e) {
    return (e.signalled ? "door killed by signal " : "door ended, status ") + std::to_string(e.code);
}

int exitStatus(const Exit& e) { return e.signalled ? 128 + e.code : e.code; }

namespace {

// Quoted as the C runtime's parser reads a command line, so that the door
// gets each argument back as it was given: backslashes count only before
// a quote.
void appendArgument(std::string& line, const char* arg) {
    if (!line.empty()) line += ' ';
    if (*arg != '\0' && std::strpbrk(arg, " \t\n\v\"") == nullptr) {
        line += arg;
        return;
    }
    line += '"';
    for (const char* p = arg;; ++p) {
        size_t backslashes = 0;
        while (*p == '\\') {
            ++p;
            ++backslashes;
        }
        if (*p == '\0') {
            line.append(backslashes * 2, '\\');  // before the closing quote
            break;
        }
        if (*p == '"') {
            line.append(backslashes * 2 + 1, '\\');
        } else {
            line.append(backslashes, '\\');
        }
        line += *p;
    }
    line += '"';
}

}  // namespace

std::string commandLine(char* const* argv) {
    std::string line;
    for (char* const* a = argv; *a != nullptr; ++a) appendArgument(line, *a);
    return line;
}

#if defined(_WIN32)

namespace {

HANDLE handle(intptr_t value) { return reinterpret_cast<HANDLE>(value); }

// Every door of this process runs in it; it ends them when the host ends,
// however it ends, since the system closes the host's handle to it then.
HANDLE doorsJob = nullptr;

void makeJob() {
    if (doorsJob != nullptr) return;
    doorsJob = CreateJobObjectA(nullptr, nullptr);
    if (doorsJob == nullptr) return;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(doorsJob, JobObjectExtendedLimitInformation, &limits, sizeof limits);
}

std::string systemMessage(DWORD error) {
    char text[256] = {};
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text,
                                   sizeof text, nullptr);
    std::string reason(text, n);
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == '.'))
        reason.pop_back();
    return reason.empty() ? "error " + std::to_string(error) : reason;
}

}  // namespace

bool start(char* const* argv, int32_t input, int32_t output, Process& door, std::string& reason) {
    std::string line = commandLine(argv);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = handle(input);
    startup.hStdOutput = handle(output);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    makeJob();
    // In a process group of its own the door ignores the console's Ctrl+C:
    // the host takes that as a key and hands it on as the byte 3. Started
    // suspended, it is in the job before it can start a process of its own.
    PROCESS_INFORMATION info{};
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NEW_PROCESS_GROUP | CREATE_SUSPENDED,
                        nullptr, nullptr, &startup, &info)) {
        reason = systemMessage(GetLastError());
        return false;
    }
    if (doorsJob != nullptr) AssignProcessToJobObject(doorsJob, info.hProcess);
    ResumeThread(info.hThread);
    CloseHandle(info.hThread);
    door.id = reinterpret_cast<intptr_t>(info.hProcess);
    return true;
}

std::string besideThisProgram(const char* name) {
    char path[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string p(path, n < sizeof path ? n : 0);
    return p.substr(0, p.find_last_of("\\/") + 1) + name + ".exe";
}

void keepOutOfChildren(intptr_t end) { SetHandleInformation(handle(end), HANDLE_FLAG_INHERIT, 0); }

void closeEnd(int32_t end) { CloseHandle(handle(end)); }

uint16_t duplicateSocket(uint16_t socket) {
    // A socket's handle copied with DuplicateHandle is no socket to Wine
    // (send answers 10038); a socket made again from its protocol
    // information is one, on Windows as well.
    WSAPROTOCOL_INFOA info;
    if (WSADuplicateSocketA(static_cast<SOCKET>(socket), GetCurrentProcessId(), &info) != 0) return 0;
    const SOCKET copy = WSASocketA(FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, &info, 0, 0);
    if (copy == INVALID_SOCKET) return 0;
    if (copy > 0xFFFF || !SetHandleInformation(handle(static_cast<intptr_t>(copy)), HANDLE_FLAG_INHERIT, 0)) {
        closesocket(copy);
        return 0;
    }
    return static_cast<uint16_t>(copy);
}

Exit wait(Process& door) {
    Exit e;
    WaitForSingleObject(handle(door.id), INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(handle(door.id), &code);
    CloseHandle(handle(door.id));
    door.id = 0;
    e.code = static_cast<int>(code);
    return e;
}

void terminate(const Process& door) { TerminateProcess(handle(door.id), 1); }

void kill(const Process& door) { TerminateProcess(handle(door.id), 1); }

void endWithHost(const Process&) {}

#else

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
    if (copy > 0xFFFF) close(copy);
    return copy > 0 && copy <= 0xFFFF ? static_cast<uint16_t>(copy) : 0;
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

#endif

}  // namespace door
