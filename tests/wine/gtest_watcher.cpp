// Compiled into every test program of the Windows build. There GoogleTest
// starts a thread of its own, a watcher, the first time a thread uses its
// per-thread state (a SCOPED_TRACE, a skip, a failure). A test that ends at
// once afterwards ends the process while the watcher may still be starting,
// and Wine at times kills such a process with SIGSEGV after every test has
// passed. So the watcher of the main thread starts before the first test,
// and the tests begin once every thread of the process runs.

#include <gtest/gtest.h>

#include <windows.h>

#include "tests/wine/win_threads.h"

#include <atomic>

namespace {

// Threads past Windows' set-up of them, and not yet ending: the main
// thread is never counted.
std::atomic<int> threadsRunning{0};

void NTAPI onThreadEvent(PVOID, DWORD reason, PVOID) {
    if (reason == DLL_THREAD_ATTACH) threadsRunning.fetch_add(1);
    if (reason == DLL_THREAD_DETACH) threadsRunning.fetch_sub(1);
}

class WatcherFirst : public testing::Environment {
public:
    void SetUp() override {
        { testing::ScopedTrace trace(__FILE__, __LINE__, "starts the watcher of this thread"); }
        // Bounded: a thread that never gets going must not hold the suite.
        for (int ms = 0; ms < 10000 && threadsRunning.load() + 1 < threadsOfThisProcess(); ++ms) Sleep(1);
    }
};

[[maybe_unused]] testing::Environment* const watcherFirst = testing::AddGlobalTestEnvironment(new WatcherFirst);

}  // namespace

// Run by Windows in each new thread before the thread's own code, and as it ends.
extern "C" __attribute__((used, section(".CRT$XLM"))) const PIMAGE_TLS_CALLBACK testThreadCallback = onThreadEvent;
