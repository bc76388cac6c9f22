// Nodes on Windows: every node is started as `tcpnode --await PIPE`, and
// gets its call (line, arguments, socket) through the pipe. A few are
// started ahead by a thread of their own (spares), so that a caller is
// handed to a process already running: under Wine a start takes 40 to
// 100 ms of the node's and 20 to 50 ms of the host's, and a burst of
// callers would wait for one start after another.
#include "programs/tcphost/node.h"

#include <deque>
#include <memory>
#include <new>
#include <unordered_map>

#include "programs/common/win32/handover.h"
#include "programs/common/win32/process_start.h"

namespace {

// A started node that waits for its call. A spare holds no line: the line
// comes with the call. Until then it is in a job of its own that ends it
// when the host's handle closes, however the host ends: its pipe closing
// ends it too, but under Wine a read of a pipe whose host was stopped by
// SIGTERM while starting another node was seen to wait on for ever. The
// job lets the node's own children (its door, in a job of the node's)
// start outside it.
struct Waiting {
    HANDLE process = nullptr;
    HANDLE job = nullptr;
    DWORD id = 0;
    SocketHandover handover;

    ~Waiting() {
        if (job != nullptr) CloseHandle(job);
        if (process != nullptr) CloseHandle(process);
    }

    // The node has a call from now on, and outlives the host as any call's
    // node does.
    void Keep() {
        if (job == nullptr) return;
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK;
        SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
        CloseHandle(job);
        job = nullptr;
    }
};

HANDLE makeSpareJob() {
    HANDLE job = CreateJobObjectA(nullptr, nullptr);
    if (job == nullptr) return nullptr;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK;
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        CloseHandle(job);
        return nullptr;
    }
    return job;
}

using WaitingNode = std::unique_ptr<Waiting>;

// The standard handles the node shares with the host (its log), where they
// can be inherited.
void addStandardHandles(HANDLE* list, size_t& n) {
    for (DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
        HANDLE h = GetStdHandle(which);
        DWORD flags = 0;
        if (h == nullptr || h == INVALID_HANDLE_VALUE || !GetHandleInformation(h, &flags) ||
            (flags & HANDLE_FLAG_INHERIT) == 0)
            continue;
        bool seen = false;
        for (size_t i = 0; i < n; ++i) seen = seen || list[i] == h;
        if (!seen) list[n++] = h;
    }
}

// Starts a node that inherits its pipe's read end and the standard handles,
// and nothing else: nodes start from two threads, and a handle list keeps
// one start from taking another's pipe, or a caller's socket accepted
// meanwhile. nullptr when none starts.
WaitingNode startWaiting(const std::string& program) {
    WaitingNode node(new (std::nothrow) Waiting);
    if (node == nullptr || !node->handover.Open()) return nullptr;
    node->job = makeSpareJob();
    HANDLE inherited[4] = {node->handover.Reader()};
    size_t n = 1;
    addStandardHandles(inherited, n);
    std::string commandLine = "\"" + program + "\" --await " + node->handover.Argument();
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    const bool started =
        common::startInJob(program.c_str(), commandLine.data(), 0, nullptr, startup, node->job, inherited, n, info);
    if (!started) return nullptr;
    CloseHandle(info.hThread);
    node->handover.Started();
    node->process = info.hProcess;
    node->id = info.dwProcessId;
    return node;
}

// The spares, and the thread that keeps them at their number. The number
// follows the callers: it doubles (up to `most`) when a caller finds none
// ready, so that the next burst is handed over at once, and goes back down
// by one a minute while every caller found one, to `least`.
class Spares {
public:
    Spares(std::string program, size_t least, size_t most)
        : program_(std::move(program)), least_(least), most_(most), wanted_(least) {}

    bool StartThread() {
        HANDLE thread = CreateThread(nullptr, 0, &Spares::Run, this, 0, nullptr);
        if (thread == nullptr) return false;
        // It runs until the host ends.
        CloseHandle(thread);
        return true;
    }

    const std::string& Program() const { return program_; }

    // A spare still waiting, or nullptr; the thread starts the next.
    WaitingNode Take() {
        AcquireSRWLockExclusive(&lock_);
        WaitingNode node;
        while (node == nullptr && !ready_.empty()) {
            node = std::move(ready_.front());
            ready_.pop_front();
            // One that has ended (killed from outside) is dropped.
            if (WaitForSingleObject(node->process, 0) == WAIT_OBJECT_0) node.reset();
        }
        if (node == nullptr) {
            short_ = true;
            wanted_ = wanted_ * 2 < most_ ? wanted_ * 2 : most_;
        }
        ReleaseSRWLockExclusive(&lock_);
        WakeConditionVariable(&changed_);
        return node;
    }

private:
    static DWORD WINAPI Run(void* self) {
        static_cast<Spares*>(self)->Keep();
        return 0;
    }

    void Keep() {
        DWORD pause = 0;
        AcquireSRWLockExclusive(&lock_);
        for (;;) {
            // After a failed start, tried again after a pause that grows to
            // 5 s rather than at once.
            if (pause > 0) {
                ReleaseSRWLockExclusive(&lock_);
                Sleep(pause);
                AcquireSRWLockExclusive(&lock_);
            }
            while (ready_.size() >= wanted_) {
                if (SleepConditionVariableSRW(&changed_, &lock_, kQuietMs, 0)) continue;
                // A quiet minute: one spare fewer, whose node ends when its
                // pipe closes.
                if (!short_ && wanted_ > least_) {
                    --wanted_;
                    if (ready_.size() > wanted_) ready_.pop_back();
                }
                short_ = false;
            }
            ReleaseSRWLockExclusive(&lock_);
            WaitingNode node = startWaiting(program_);
            AcquireSRWLockExclusive(&lock_);
            if (node == nullptr) {
                pause = pause == 0 ? 100 : (pause * 2 > 5000 ? 5000 : pause * 2);
            } else {
                pause = 0;
                ready_.push_back(std::move(node));
            }
        }
    }

    static constexpr DWORD kQuietMs = 60000;
    const std::string program_;
    const size_t least_;
    const size_t most_;
    size_t wanted_;
    bool short_ = false;  // a caller found no spare since the last quiet minute
    SRWLOCK lock_ = SRWLOCK_INIT;
    CONDITION_VARIABLE changed_ = CONDITION_VARIABLE_INIT;
    std::deque<WaitingNode> ready_;
};

// Spares at least and at most (fewer with fewer lines): each costs about
// 5 MB under Wine while it waits.
constexpr int kLeastSpares = 2;
constexpr int kMostSpares = 16;

Spares* spares = nullptr;

// The host asks after every node's end on each pass, and a process's state
// is a round trip to Wine's server: 64 of them between two callers of a
// burst. So each node's end is awaited by the system's wait threads
// instead (RegisterWaitForSingleObject), which mark it here.
class Ends {
public:
    void Watch(HANDLE process) {
        std::unique_ptr<Watched> w(new (std::nothrow) Watched);
        if (w == nullptr) return;
        if (!RegisterWaitForSingleObject(&w->wait, process, &Ends::Ended, w.get(), INFINITE,
                                         WT_EXECUTEONLYONCE | WT_EXECUTEINWAITTHREAD))
            return;
        AcquireSRWLockExclusive(&lock_);
        watched_[process] = std::move(w);
        ReleaseSRWLockExclusive(&lock_);
    }

    // Whether `process` may have ended: false only for one watched and not
    // yet marked. One that has is watched no longer.
    bool MayHaveEnded(HANDLE process) {
        std::unique_ptr<Watched> done;
        AcquireSRWLockExclusive(&lock_);
        const auto at = watched_.find(process);
        if (at != watched_.end()) {
            if (InterlockedCompareExchange(&at->second->ended, 0, 0) == 0) {
                ReleaseSRWLockExclusive(&lock_);
                return false;
            }
            done = std::move(at->second);
            watched_.erase(at);
        }
        ReleaseSRWLockExclusive(&lock_);
        // Waits for the mark's callback to have returned.
        if (done != nullptr) UnregisterWaitEx(done->wait, INVALID_HANDLE_VALUE);
        return true;
    }

private:
    struct Watched {
        HANDLE wait = nullptr;
        volatile LONG ended = 0;
    };

    static VOID CALLBACK Ended(PVOID w, BOOLEAN) { InterlockedExchange(&static_cast<Watched*>(w)->ended, 1); }

    SRWLOCK lock_ = SRWLOCK_INIT;
    std::unordered_map<HANDLE, std::unique_ptr<Watched>> watched_;
};

// Left for the host's life, as the marks may come until the process ends.
Ends* ends = nullptr;

}  // namespace

void prepareNodes(const std::string& program, int lines) {
    if (spares != nullptr) return;
    if (ends == nullptr) ends = new (std::nothrow) Ends;
    const auto bounded = [lines](int n) { return static_cast<size_t>(lines < n ? lines : n); };
    // Left for the host's life: its thread uses it until the process ends.
    spares = new (std::nothrow) Spares(program, bounded(kLeastSpares), bounded(kMostSpares));
    if (spares != nullptr && !spares->StartThread()) {
        delete spares;
        spares = nullptr;
    }
}

Node startNode(const std::string& program, int line, uint16_t socket, const std::vector<std::string>& lineArguments,
               char* const* door, unsigned long& id) {
    std::vector<std::string> arguments = {std::to_string(line), ""};
    arguments.insert(arguments.end(), lineArguments.begin(), lineArguments.end());
    if (door != nullptr) {
        arguments.push_back("--door");
        for (char* const* a = door; *a != nullptr; ++a) arguments.push_back(*a);
    }
    // A spare first; one that cannot be given the call (it ended meanwhile)
    // is dropped, and, with none left, a node is started for this call.
    for (int tries = 0; tries < 4; ++tries) {
        WaitingNode node = spares != nullptr && spares->Program() == program ? spares->Take() : nullptr;
        if (node == nullptr) node = startWaiting(program);
        if (node == nullptr) return kNoNodeStarted;
        arguments[1] = node->handover.Argument();
        node->Keep();
        if (!node->handover.Give(socket, node->id, arguments)) {
            TerminateProcess(node->process, 1);
            continue;
        }
        id = node->id;
        const HANDLE process = node->process;
        node->process = nullptr;
        if (ends != nullptr) ends->Watch(process);
        return reinterpret_cast<Node>(process);
    }
    return kNoNodeStarted;
}

std::string nodeEnding(Node node) {
    const HANDLE process = reinterpret_cast<HANDLE>(node);
    if ((ends != nullptr && !ends->MayHaveEnded(process)) || WaitForSingleObject(process, 0) != WAIT_OBJECT_0) return {};
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    CloseHandle(process);
    return "exit status " + std::to_string(code);
}

// A Windows node has no signal to be asked by; its door's job ends with it.
void stopNode(Node node) { TerminateProcess(reinterpret_cast<HANDLE>(node), 1); }

void killNode(Node node) { TerminateProcess(reinterpret_cast<HANDLE>(node), 1); }
