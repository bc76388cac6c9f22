#include "tests/support/process.h"

#include <thread>

#if defined(_WIN32)
#  define WIN32_LEAN_AND_MEAN
#  include <windows.h>
#else
#  include <csignal>
#  include <fcntl.h>
#  include <spawn.h>
#  include <sys/wait.h>
#  include <unistd.h>
extern char** environ;
#endif

namespace support {

#if defined(_WIN32)

namespace {
HANDLE handle(End e) { return reinterpret_cast<HANDLE>(e); }
}  // namespace

bool Child::start(const std::string& program, const std::vector<std::string>& args, const ChildSetup& setup) {
    std::string commandLine = "\"" + program + "\"";
    for (const auto& a : args) commandLine += " " + a;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    HANDLE file = INVALID_HANDLE_VALUE;
    if (!setup.outputFile.empty()) {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        file = CreateFileA(setup.outputFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) return false;
    }
    if (setup.input != kNoEnd || setup.output != kNoEnd || setup.error != kNoEnd || file != INVALID_HANDLE_VALUE) {
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = setup.input != kNoEnd ? handle(setup.input) : GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = file != INVALID_HANDLE_VALUE ? file
                             : setup.output != kNoEnd    ? handle(setup.output)
                                                         : GetStdHandle(STD_OUTPUT_HANDLE);
        startup.hStdError = file != INVALID_HANDLE_VALUE ? file
                            : setup.error != kNoEnd     ? handle(setup.error)
                                                        : GetStdHandle(STD_ERROR_HANDLE);
    }
    PROCESS_INFORMATION info{};
    const bool made = CreateProcessA(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                     setup.detached ? DETACHED_PROCESS : 0, nullptr, nullptr, &startup, &info) != 0;
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    if (!made) return false;
    CloseHandle(info.hThread);
    process_ = reinterpret_cast<intptr_t>(info.hProcess);
    running_ = true;
    return true;
}

long Child::wait(std::chrono::milliseconds bound) {
    if (!running_) return status_;
    const HANDLE process = handle(process_);
    DWORD code = 0;
    const bool ended = WaitForSingleObject(process, static_cast<DWORD>(bound.count())) == WAIT_OBJECT_0 &&
                       GetExitCodeProcess(process, &code);
    if (!ended) {
        TerminateProcess(process, 99);
        WaitForSingleObject(process, INFINITE);
    }
    CloseHandle(process);
    running_ = false;
    ended_ = true;
    status_ = ended ? static_cast<long>(code) : -1;
    return status_;
}

void Child::stop() { kill(); }

void Child::kill() {
    if (!running_) return;
    const HANDLE process = handle(process_);
    TerminateProcess(process, 99);
    WaitForSingleObject(process, INFINITE);
    CloseHandle(process);
    running_ = false;
    ended_ = true;
    status_ = -1;
}

#else

bool Child::start(const std::string& program, const std::vector<std::string>& args, const ChildSetup& setup) {
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (setup.terminal != kNoEnd) {
        // A session leader without a terminal gets, as its controlling
        // terminal, the first terminal it opens.
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
        const std::string name = "/proc/self/fd/" + std::to_string(setup.terminal);
        char path[64] = {};
        const ssize_t n = readlink(name.c_str(), path, sizeof path - 1);
        if (n <= 0) {
            posix_spawnattr_destroy(&attributes);
            posix_spawn_file_actions_destroy(&actions);
            return false;
        }
        // Opened in the place of the inherited sub side, then closed: the
        // child keeps the terminal as its controlling one only.
        const int at = static_cast<int>(setup.terminal);
        posix_spawn_file_actions_addopen(&actions, at, path, O_RDWR, 0);
        posix_spawn_file_actions_addclose(&actions, at);
    }
    if (setup.input != kNoEnd) posix_spawn_file_actions_adddup2(&actions, static_cast<int>(setup.input), 0);
    if (setup.output != kNoEnd) posix_spawn_file_actions_adddup2(&actions, static_cast<int>(setup.output), 1);
    if (setup.error != kNoEnd) posix_spawn_file_actions_adddup2(&actions, static_cast<int>(setup.error), 2);
    if (!setup.outputFile.empty()) {
        posix_spawn_file_actions_addopen(&actions, 1, setup.outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    }
    pid_t pid = 0;
    const bool made = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ) == 0;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (!made) return false;
    process_ = pid;
    running_ = true;
    return true;
}

long Child::wait(std::chrono::milliseconds bound) {
    if (!running_) return status_;
    const pid_t pid = static_cast<pid_t>(process_);
    int status = 0;
    const auto until = std::chrono::steady_clock::now() + bound;
    pid_t got;
    auto pause = std::chrono::milliseconds(1);
    while ((got = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(pause);
        if (pause < std::chrono::milliseconds(20)) pause *= 2;
    }
    running_ = false;
    ended_ = true;
    if (got != pid) {
        ::kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        status_ = -1;
        return status_;
    }
    signal_ = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return status_;
}

void Child::stop() {
    if (running_) ::kill(static_cast<pid_t>(process_), SIGTERM);
}

void Child::kill() {
    if (!running_) return;
    ::kill(static_cast<pid_t>(process_), SIGKILL);
    int status = 0;
    waitpid(static_cast<pid_t>(process_), &status, 0);
    running_ = false;
    ended_ = true;
    signal_ = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    status_ = -1;
}

#endif

Child::~Child() { kill(); }

}  // namespace support
