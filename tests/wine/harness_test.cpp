// The Windows test programs themselves: no test starts a thread of
// GoogleTest's own, for a process that ends while a thread of it is still
// starting is at times killed by Wine after every test has passed.

#include <gtest/gtest.h>

#include <windows.h>

#include "tests/wine/win_threads.h"

namespace {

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
