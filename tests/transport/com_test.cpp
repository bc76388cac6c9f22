// The transport interface: its data, the staging rule of BufferByte and the
// Abort flag, through a staging transport derived here as an owner's own
// would be.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/abort.h"
#include "tests/support/bytes.h"
#include "tests/support/idle_line.h"
#include "transport/com.h"
#include "transport/staging.h"

namespace {

// A line that takes at most `accept` bytes a write (all when negative) and
// makes one write per flush when `oneWritePerFlush`, as a line that gives up.
class StagingLine : public IdleLine {
public:
    std::vector<std::string> writes;
    int accept = -1;
    bool oneWritePerFlush = false;
    int flushes = 0;

    std::string staged() const { return std::string(reinterpret_cast<const char*>(TxBuffer), TxBytes); }

    void BufferByte(uint8_t b) override { comm::stageByte(*this, b); }
    void UnbufferBytes() override {
        ++flushes;
        while (TxBytes > 0 && !comm::abortRequested(*this)) {
            const uint16_t n = accept < 0 ? TxBytes : std::min<uint16_t>(TxBytes, static_cast<uint16_t>(accept));
            writes.emplace_back(reinterpret_cast<const char*>(TxBuffer), n);
            comm::dropWritten(*this, n);
            if (oneWritePerFlush || n == 0) break;
        }
    }
};

// The engine's kind of subclass: the inherited BufferByte must reach this
// override when the buffer fills.
class CountingLine : public StagingLine {
public:
    int overrideCalls = 0;
    void UnbufferBytes() override {
        ++overrideCalls;
        StagingLine::UnbufferBytes();
    }
};

void stage(TCom& line, int from, int count) {
    for (int i = 0; i < count; ++i) line.BufferByte(static_cast<uint8_t>(from + i));
}

TEST(StagingRule, The128thByteFlushesExactlyOnce) {
    StagingLine line;
    stage(line, 0, 127);
    EXPECT_TRUE(line.writes.empty());
    EXPECT_EQ(line.TxBytes, 127);
    EXPECT_EQ(line.flushes, 0);

    line.BufferByte(127);
    ASSERT_EQ(line.writes.size(), 1u);
    EXPECT_EQ(line.writes[0], support::ascending(0, 128));
    EXPECT_EQ(line.TxBytes, 0);
    EXPECT_EQ(line.flushes, 1);

    // The next byte starts at the front again.
    line.BufferByte(200);
    EXPECT_EQ(line.staged(), support::ascending(200, 1));
}

TEST(StagingRule, FlushRunsTheMostDerivedOverride) {
    CountingLine line;
    TCom& com = line;
    stage(com, 0, 128);
    EXPECT_EQ(line.overrideCalls, 1);
    EXPECT_EQ(line.writes.size(), 1u);
}

TEST(StagingRule, StagesWhileAbortIsSetAndNeverOverfills) {
    StagingLine line;
    line.Abort = 1;
    stage(line, 0, 128);
    EXPECT_TRUE(line.writes.empty()) << "the flush wrote although Abort is set";
    EXPECT_EQ(line.TxBytes, 128);

    // A full buffer that cannot drain drops further bytes.
    stage(line, 128, 5);
    EXPECT_EQ(line.TxBytes, 128);
    EXPECT_EQ(line.staged(), support::ascending(0, 128));

    // Once the owner clears Abort the staged bytes go first, exactly once.
    line.Abort = 0;
    line.BufferByte(250);
    ASSERT_EQ(line.writes.size(), 1u);
    EXPECT_EQ(line.writes[0], support::ascending(0, 128));
    EXPECT_EQ(line.staged(), support::ascending(250, 1));
}

TEST(StagingRule, PartialFlushKeepsTheRestInOrder) {
    StagingLine line;
    line.accept = 100;
    line.oneWritePerFlush = true;
    stage(line, 0, 128);
    ASSERT_EQ(line.writes.size(), 1u);
    EXPECT_EQ(line.writes[0], support::ascending(0, 100));
    EXPECT_EQ(line.staged(), support::ascending(100, 28));

    line.accept = -1;
    line.UnbufferBytes();
    ASSERT_EQ(line.writes.size(), 2u);
    EXPECT_EQ(line.writes[1], support::ascending(100, 28));
    EXPECT_EQ(line.TxBytes, 0);
}

TEST(StagingRule, DropWrittenTable) {
    struct Case {
        uint16_t staged, written, left;
    };
    const Case cases[] = {{10, 0, 10}, {10, 3, 7}, {10, 10, 0}, {10, 50, 0}, {128, 127, 1}, {0, 0, 0}};
    for (const Case& c : cases) {
        StagingLine line;
        line.Abort = 1;  // keep the buffer as staged
        stage(line, 1, c.staged);
        comm::dropWritten(line, c.written);
        EXPECT_EQ(line.TxBytes, c.left) << c.staged << " staged, " << c.written << " written";
        EXPECT_EQ(line.staged(), support::ascending(1 + c.staged - c.left, c.left));
    }
}

// A block-copying line (serial, TCP/IP): BufferBytes through stageBlocks.
// Each write of a flush takes the next count of `plan` (everything once the
// plan is used up); a write of 0 ends the flush, as a line that gave up.
class BlockLine : public IdleLine {
public:
    std::vector<std::string> writes;
    std::deque<uint16_t> plan;
    int flushes = 0;
    int stopAfterFlushes = -1;  // the caller's own stop test, when >= 0
    int stopAsked = 0;

    std::string staged() const { return std::string(reinterpret_cast<const char*>(TxBuffer), TxBytes); }

    void BufferBytes(uint8_t* data, uint16_t count) override {
        comm::stageBlocks(*this, data, count, [](TCom& l) {
            BlockLine& self = static_cast<BlockLine&>(l);
            ++self.stopAsked;
            return comm::abortRequested(l) || (self.stopAfterFlushes >= 0 && self.flushes >= self.stopAfterFlushes);
        });
    }
    void UnbufferBytes() override {
        ++flushes;
        while (TxBytes > 0 && !comm::abortRequested(*this)) {
            uint16_t n = TxBytes;
            if (!plan.empty()) {
                n = std::min(n, plan.front());
                plan.pop_front();
            }
            if (n == 0) break;
            writes.emplace_back(reinterpret_cast<const char*>(TxBuffer), n);
            comm::dropWritten(*this, n);
        }
    }
};

TEST(StageBlocks, Table) {
    // The bytes are one stream: `before` of them already staged, then
    // `count` handed to BufferBytes. Writes and what stays staged are
    // slices [from, to) of that stream.
    struct Slice {
        int from, to;
    };
    struct Case {
        const char* name;
        int before, count;
        std::deque<uint16_t> plan;
        uint16_t abort;
        int stopAfterFlushes;
        int flushes;
        std::vector<Slice> writes;
        Slice staged;
    };
    const Case cases[] = {
        {"300 into an empty buffer", 0, 300, {}, 0, -1, 2, {{0, 128}, {128, 256}}, {256, 300}},
        {"a count of 0", 5, 0, {}, 0, -1, 0, {}, {0, 5}},
        {"Abort set stages nothing", 5, 300, {}, 1, -1, 0, {}, {0, 5}},
        {"behind staged bytes", 100, 50, {}, 0, -1, 1, {{0, 128}}, {128, 150}},
        {"exactly full", 0, 128, {}, 0, -1, 1, {{0, 128}}, {128, 128}},
        // Mend: a flush that makes no room drops the rest instead of
        // being called again without end.
        {"flush makes no room", 0, 300, {0}, 0, -1, 1, {}, {0, 128}},
        {"full on entry, no room", 128, 10, {0}, 0, -1, 1, {}, {0, 128}},
        {"some room, then none", 0, 300, {100, 0, 0}, 0, -1, 2, {{0, 100}}, {100, 228}},
        {"caller's stop test after a flush", 0, 300, {}, 0, 1, 1, {{0, 128}}, {128, 128}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string stream = support::ascending(0, c.before + c.count);
        BlockLine line;
        std::memcpy(line.TxBuffer, stream.data(), c.before);
        line.TxBytes = static_cast<uint16_t>(c.before);
        line.plan = c.plan;
        line.Abort = c.abort;
        line.stopAfterFlushes = c.stopAfterFlushes;

        line.BufferBytes(reinterpret_cast<uint8_t*>(stream.data() + c.before), static_cast<uint16_t>(c.count));

        EXPECT_EQ(line.flushes, c.flushes);
        ASSERT_EQ(line.writes.size(), c.writes.size());
        for (size_t i = 0; i < c.writes.size(); ++i)
            EXPECT_EQ(line.writes[i], stream.substr(c.writes[i].from, c.writes[i].to - c.writes[i].from)) << "write " << i;
        EXPECT_EQ(line.staged(), stream.substr(c.staged.from, c.staged.to - c.staged.from));
    }
}

TEST(StageBlocks, StopTestAskedBeforeEveryPass) {
    BlockLine line;
    std::string data = support::ascending(0, 300);
    line.stopAfterFlushes = 100;  // never stops, but counts
    line.BufferBytes(support::bytes(data), 300);
    // Passes: 128 and flush, 128 and flush, 44; then count is 0.
    EXPECT_EQ(line.stopAsked, 3);
}

TEST(WaitSlices, GrowFromOneToFiftyAndStartAgainOnReset) {
    comm::WaitSlices slices;
    std::vector<uint32_t> seen;
    for (int i = 0; i < 12; ++i) seen.push_back(slices.next());
    EXPECT_EQ(seen.front(), 1u);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(seen.back(), 50u);
    // Silent for a tenth of a second and the line waits in the longest
    // slices: the sum of the growing ones stays small.
    uint32_t waited = 0;
    size_t i = 0;
    for (; seen[i] < 50; ++i) waited += seen[i];
    EXPECT_LE(waited, 100u);
    slices.reset();
    EXPECT_EQ(slices.next(), 1u);
}

TEST(AbortFlag, SetFromAnotherThreadEndsAWait) {
    StagingLine line;
    std::atomic<bool> waiting{false};
    std::thread owner([&] {
        while (!waiting.load()) std::this_thread::yield();
        support::setAbort(line);
    });
    waiting.store(true);
    while (!comm::abortRequested(line)) {
    }
    owner.join();
    EXPECT_EQ(line.Abort, 1);
}

TEST(TComLifetime, DeleteThroughBaseRunsTheTransportsDestructor) {
    static int destroyed = 0;
    struct Owned : StagingLine {
        ~Owned() override { ++destroyed; }
    };
    TCom* com = new Owned;
    delete com;
    EXPECT_EQ(destroyed, 1);
}

}  // namespace
