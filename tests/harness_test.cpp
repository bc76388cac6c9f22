// The Windows test programs themselves: no test starts a thread of
// GoogleTest's own, for a process that ends while a thread of it is still
// starting is at times killed by Wine after every test has passed.

#include <gtest/gtest.h>

#include <windows.h>
#include <tlhelp32.h>

namespace {

int threadsOfThisProcess() {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return -1;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    int count = 0;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++count;
    CloseHandle(snapshot);
    return count;
}

TEST(Harness, TraceStartsNoThread) {
    const int before = threadsOfThisProcess();
    ASSERT_GT(before, 0);
    {
        SCOPED_TRACE("a trace");
        EXPECT_EQ(threadsOfThisProcess(), before);
    }
    EXPECT_EQ(threadsOfThisProcess(), before);
}

}  // namespace
