/*
 * Runs a child process with chosen standard streams, environment and directory, once through the
 * Windows calls and once through posix_spawn and waitpid. start turns the setup into what the
 * system call takes and, on success, stores process_ and sets running_. wait and kill collect the
 * ended child, clear running_ and leave the result in status_, which later waits return unchanged.
 * process_ is acted on only while running_ is set, since afterwards the handle is closed or the
 * pid may belong to another process. A Child has to be waited for or killed before it is started
 * again, because start overwrites process_.
 */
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

// An argument as the C runtime's start-up code (and CommandLineToArgvW)
// splits it back out: in quotes, a quote as \", backslashes doubled where
// they come before a quote, the closing one included.
std::string quoteArgument(const std::string& arg) {
    std::string out = "\"";
    size_t backslashes = 0;
    for (const char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are held back until the next character shows whether they need doubling. For
        // a\"b the count is 1 at the quote, so three backslashes go out before it; for a\b just
        // the one does.
        out.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    out.append(2 * backslashes, '\\');
    return out + "\"";
}

// A file the child inherits; INVALID_HANDLE_VALUE when it cannot be had.
HANDLE inheritedFile(const std::string& name, bool write) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    // Writing empties or creates the file, while reading needs one that exists, so a missing input
    // file makes start return false.
    return CreateFileA(name.c_str(), write ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       &inherit, write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

// For each stream a named file wins over an end, and an end over the parent's own handle.
bool Child::start(const std::string& program, const std::vector<std::string>& args, const ChildSetup& setup) {
    std::string commandLine = quoteArgument(program);
    for (const auto& a : args) commandLine += " " + quoteArgument(a);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    HANDLE files[3] = {INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE};
    // The child gets its own copies at creation, so the parent's are closed whether or not the
    // start succeeds.
    auto closeFiles = [&files] {
        for (HANDLE f : files)
            if (f != INVALID_HANDLE_VALUE) CloseHandle(f);
    };
    // Without an errorFile the third entry points to the same string as the second; the loop
    // compares these pointers to see that the two streams share a file.
    const std::string* names[3] = {&setup.inputFile, &setup.outputFile,
                                   setup.errorFile.empty() ? &setup.outputFile : &setup.errorFile};
    for (int i = 0; i < 3; ++i) {
        if (names[i]->empty()) continue;
        // Output and error into one file share one handle.
        if (i == 2 && names[2] == names[1]) {
            // A second CREATE_ALWAYS open would have its own file position, and the streams would
            // overwrite each other. A duplicate shares the position and can still be closed
            // separately by closeFiles.
            DuplicateHandle(GetCurrentProcess(), files[1], GetCurrentProcess(), &files[2], 0, TRUE,
                            DUPLICATE_SAME_ACCESS);
            continue;
        }
        files[i] = inheritedFile(*names[i], i != 0);
        if (files[i] == INVALID_HANDLE_VALUE) {
            closeFiles();
            return false;
        }
    }
    const End ends[3] = {setup.input, setup.output, setup.error};
    const DWORD standard[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    HANDLE chosen[3];
    bool redirected = false;
    for (int i = 0; i < 3; ++i) {
        redirected = redirected || files[i] != INVALID_HANDLE_VALUE || ends[i] != kNoEnd;
        chosen[i] = files[i] != INVALID_HANDLE_VALUE ? files[i]
                    : ends[i] != kNoEnd             ? handle(ends[i])
                                                    : GetStdHandle(standard[i]);
    }
    // STARTF_USESTDHANDLES applies to all three streams at once, which is why those not redirected
    // were filled in from GetStdHandle.
    if (redirected) {
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = chosen[0];
        startup.hStdOutput = chosen[1];
        startup.hStdError = chosen[2];
    }
    // Each entry ends in a NUL and one more ends the block: A=1 and B=2 make 4 + 4 + 1 = 9 bytes.
    std::string block;
    for (const auto& e : setup.environment) block += e + '\0';
    block += '\0';
    PROCESS_INFORMATION info{};
    const bool made =
        CreateProcessA(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                       setup.detached ? DETACHED_PROCESS : 0, setup.environment.empty() ? nullptr : block.data(),
                       setup.directory.empty() ? nullptr : setup.directory.c_str(), &startup, &info) != 0;
    closeFiles();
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
    timedOut_ = !ended;
    if (!ended) {
        TerminateProcess(process, 99);
        // TerminateProcess only begins the ending; this wait makes sure the process is gone before
        // wait returns. The code 99 is not reported, as status_ becomes -1.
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
    // All strings are in place before argv takes pointers into them, since growing the vector
    // later could move them.
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);

    // The child carries out these actions in the order they are added: terminal, ends, files, then
    // directory. So a file replaces an end given for the same stream, and relative file names are
    // resolved in the parent's directory.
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
        // readlink writes no terminator; the zeroed array and the byte held back supply it.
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
    if (setup.newSession) posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    if (setup.input != kNoEnd) posix_spawn_file_actions_adddup2(&actions, static_cast<int>(setup.input), 0);
    if (setup.output != kNoEnd) posix_spawn_file_actions_adddup2(&actions, static_cast<int>(setup.output), 1);
    if (setup.error != kNoEnd) posix_spawn_file_actions_adddup2(&actions, static_cast<int>(setup.error), 2);
    if (!setup.inputFile.empty()) posix_spawn_file_actions_addopen(&actions, 0, setup.inputFile.c_str(), O_RDONLY, 0);
    if (!setup.outputFile.empty()) {
        posix_spawn_file_actions_addopen(&actions, 1, setup.outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Has to follow the open of 1, so that 2 copies the new file and shares its position.
        if (setup.errorFile.empty()) posix_spawn_file_actions_adddup2(&actions, 1, 2);
    }
    if (!setup.errorFile.empty())
        posix_spawn_file_actions_addopen(&actions, 2, setup.errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (!setup.directory.empty()) posix_spawn_file_actions_addchdir_np(&actions, setup.directory.c_str());
    std::vector<std::string> environment = setup.environment;
    std::vector<char*> envp;
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn returns the error number itself, 0 for success.
    const bool made = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(),
                                  setup.environment.empty() ? environ : envp.data()) == 0;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (!made) return false;
    process_ = pid;
    running_ = true;
    return true;
}

// Polls, since waitpid takes no time limit. The pause doubles from 1 ms while below 20, so it
// settles at 32 ms; a bound of zero still looks once.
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
    timedOut_ = got != pid;
    if (got != pid) {
        ::kill(pid, SIGKILL);
        // Even a killed child stays a zombie until it is collected here.
        waitpid(pid, &status, 0);
        status_ = -1;
        return status_;
    }
    // An exit with 3 gives status_ 3 and signal_ 0; an end by SIGTERM gives -1 and 15.
    signal_ = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return status_;
}

// Only sends the signal: running_ stays set, and a later wait, kill or the destructor collects the
// child.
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
    // A child that had already exited by itself leaves signal_ at 0, though status_ is -1 either
    // way.
    signal_ = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    status_ = -1;
}

#endif

Child::~Child() { kill(); }

}  // namespace support
