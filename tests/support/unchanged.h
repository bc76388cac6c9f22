// A test's guard that its objects leave no descriptor or handle behind.
#pragma once

#include <gtest/gtest.h>

#include "tests/support/handles.h"

namespace support {

// Expects, when it goes out of scope, the count it saw when it was made.
class Unchanged {
public:
    Unchanged() : before_(openHandles()) {}
    ~Unchanged() {
        if (before_ >= 0) {
            EXPECT_EQ(openHandles(), before_) << "descriptors or handles left open";
        }
    }
    long before() const { return before_; }

private:
    long before_;
};

}  // namespace support
