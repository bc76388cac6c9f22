// The pipe transport on the platform's real anonymous pipes: in one
// process, between two transports, and with a child process that inherits
// the peer ends and attaches as a door program does. Natively and, in the
// Windows build, under Wine.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#  define WIN32_LEAN_AND_MEAN
#  include <windows.h>
#else
#  include <cerrno>
#  include <csignal>
#  include <fcntl.h>
#  include <sys/resource.h>
#  include <unistd.h>
#endif

#include "tests/support/abort.h"
#include "tests/support/bytes.h"
#include "tests/support/handles.h"
#include "tests/support/process.h"
#if !defined(_WIN32)
#  include "tests/support/pty.h"
#endif
#include "tests/support/raw_pipe.h"
#include "tests/support/unchanged.h"
#include "transport/pipe.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Generous: a child under Wine takes tens of milliseconds to start.
constexpr auto kBound = 10s;

void* asPointer(int32_t end) { return reinterpret_cast<void*>(static_cast<intptr_t>(end)); }

// A door program: the pipe line's child.
class Child : public support::Child {
public:
    bool start(const std::vector<std::string>& args) { return support::Child::start(PIPE_CHILD, args); }
};

// Starts a door on `line`'s peer ends and hands them over: the child holds
// them now, and the creator keeps its own two ends out of the child, so that
// each side sees the other leave.
bool startDoor(Child& child, TPipe& line, std::vector<std::string> args) {
    raw::keepOutOfChildren(line.RxPipe);
    raw::keepOutOfChildren(line.TxPipe);
    args.insert(args.begin() + 1, {std::to_string(line.PeerRxPipe), std::to_string(line.PeerTxPipe)});
    const bool started = child.start(args);
    raw::close(line.PeerRxPipe);
    raw::close(line.PeerTxPipe);
    line.PeerRxPipe = line.PeerTxPipe = -1;
    return started;
}

// The two kinds of write end a line can hold: one of the pair Initialize
// made, and the write end of a pipe made elsewhere that ConnectServer
// adopted (on POSIX written in another way, as a real pipe must be).
// `reader` is the end that reads what the line writes.
struct WriteEndKind {
    const char* name;
    bool adopted;
};
const WriteEndKind kWriteEnds[] = {{"made by Initialize", false}, {"adopted pipe", true}};

bool setUpWriter(TPipe& line, const WriteEndKind& kind, int32_t& reader) {
    if (!kind.adopted) {
        if (line.Initialize() != 1) return false;
        reader = line.PeerRxPipe;
        return true;
    }
    int32_t w = -1;
    if (!raw::makePipe(reader, w)) return false;
    line.ConnectServer(asPointer(-1), asPointer(w));
    return true;
}

// Closes the reader that setUpWriter gave out.
void closeReader(TPipe& line, int32_t reader) {
    raw::close(reader);
    if (line.PeerRxPipe == reader) line.PeerRxPipe = -1;
}

// Reads until `want` bytes came or the bound passed, asking BytesReady
// first as an engine that must not block does.
std::string receive(TPipe& line, size_t want) {
    std::string got;
    const auto deadline = Clock::now() + kBound;
    while (got.size() < want && Clock::now() < deadline) {
        if (line.BytesReady() != 1) {
            std::this_thread::sleep_for(1ms);
            continue;
        }
        uint8_t buffer[1024];
        got.append(reinterpret_cast<char*>(buffer), line.ReadBytes(buffer, sizeof buffer));
    }
    return got;
}

// ---------------------------------------------------------------------------

TEST(RealPipe, InitializeCarriesBytesBothWays) {
    const support::Unchanged unchanged;  // checked once the test's objects are gone
    TPipe line;
    ASSERT_EQ(line.Initialize(), 1);
    for (int32_t end : {line.PeerRxPipe, line.PeerTxPipe, line.RxPipe, line.TxPipe}) {
        EXPECT_NE(end, -1);
        EXPECT_TRUE(raw::inheritable(end)) << "end " << end;
    }

    EXPECT_EQ(line.BytesReady(), 0);
    EXPECT_EQ(line.Abort, 0);
    ASSERT_EQ(raw::write(line.PeerTxPipe, "ab\0c", 4), 4u);
    EXPECT_EQ(line.BytesReady(), 1);
    for (uint8_t expected : {'a', 'b', '\0', 'c'}) EXPECT_EQ(line.ReadByte(), expected);
    EXPECT_EQ(line.BytesReady(), 0);

    std::string data = "sent directly";
    line.SendBytes(support::bytes(data), static_cast<uint16_t>(data.size()));
    char got[64] = {};
    EXPECT_EQ(std::string(got, raw::read(line.PeerRxPipe, got, sizeof got)), data);
}

TEST(RealPipe, SecondTransportAttachesThroughConnectServer) {
    const support::Unchanged unchanged;  // checked once the test's objects are gone
    TPipe creator, door;
    ASSERT_EQ(creator.Initialize(), 1);
    EXPECT_EQ(door.ConnectServer(asPointer(creator.PeerRxPipe), asPointer(creator.PeerTxPipe)), 1);
    // The door owns the ends now.
    creator.PeerRxPipe = creator.PeerTxPipe = -1;

    std::string out = support::pattern(300);
    creator.BufferBytes(support::bytes(out), 300);
    creator.UnbufferBytes();
    EXPECT_EQ(receive(door, 300), out);

    std::string back = "and back";
    door.SendBytes(support::bytes(back), static_cast<uint16_t>(back.size()));
    door.SendByte('!');
    EXPECT_EQ(receive(creator, back.size() + 1), back + "!");
}

TEST(RealPipe, ChildProcessInheritsThePeerEndsAndAttaches) {
    const support::Unchanged unchanged;  // checked once the test's objects are gone
    TPipe line;
    ASSERT_EQ(line.Initialize(), 1);
    Child child;
    ASSERT_TRUE(startDoor(child, line, {"echo"}));

    std::string text = "hello, door";
    line.SendBytes(support::bytes(text), static_cast<uint16_t>(text.size()));
    EXPECT_EQ(receive(line, text.size()), text);
    line.SendByte('Q');
    EXPECT_EQ(receive(line, 1), "Q");
    EXPECT_EQ(child.wait(), 0);
}

// The peer's exit: everything it wrote first comes out, then the pipe counts
// as broken, and the writes give up at once instead of killing us.
TEST(RealPipe, PeerExitDeliversEverythingThenAbort) {
    const support::Unchanged unchanged;  // checked once the test's objects are gone
    TPipe line;
    ASSERT_EQ(line.Initialize(), 1);
    Child child;
    constexpr size_t kCount = 20000;  // more than one pipe's worth
    ASSERT_TRUE(startDoor(child, line, {"say", std::to_string(kCount)}));

    std::string got;
    const auto deadline = Clock::now() + kBound;
    while (Clock::now() < deadline) {
        if (line.BytesReady() == 1) {
            uint8_t buffer[1024];
            got.append(reinterpret_cast<char*>(buffer), line.ReadBytes(buffer, sizeof buffer));
        } else if (line.Abort == 1) {
            break;
        } else {
            std::this_thread::sleep_for(1ms);
        }
    }
    EXPECT_EQ(got.size(), kCount);
    EXPECT_EQ(got, support::pattern(kCount)) << "bytes lost or changed before the pipe broke";
    EXPECT_EQ(child.wait(), 0);

    EXPECT_EQ(line.BytesReady(), 0);
    EXPECT_EQ(line.Abort, 1);
    uint8_t b = 1;
    EXPECT_EQ(line.ReadBytes(&b, 1), 0);
    EXPECT_EQ(line.ReadByte(), 0);

    std::string data = support::pattern(1000);
    const auto before = Clock::now();
    line.SendBytes(support::bytes(data), 1000);
    line.BufferBytes(support::bytes(data), 1000);
    line.UnbufferBytes();
    EXPECT_LT(Clock::now() - before, 1s);
}

// Nobody will read again: every write loop returns with Abort 1 (on POSIX
// without the process dying of SIGPIPE).
TEST(RealPipe, WriteIntoAGoneReaderEndsWithAbort) {
    const support::Unchanged unchanged;  // checked once the test's objects are gone
    struct Case {
        const char* name;
        void (*write)(TPipe&);
        uint16_t stagedAfter;
    };
    const Case cases[] = {
        {"SendByte", [](TPipe& p) { p.SendByte(1); }, 0},
        {"SendBytes",
         [](TPipe& p) {
             std::string d = support::pattern(500);
             p.SendBytes(support::bytes(d), 500);
         },
         0},
        {"UnbufferBytes",
         [](TPipe& p) {
             std::string d = support::pattern(50);
             p.BufferBytes(support::bytes(d), 50);
             p.UnbufferBytes();
         },
         50},
    };
    for (const WriteEndKind& kind : kWriteEnds) {
        for (const Case& c : cases) {
            for (bool unread : {false, true}) {
                SCOPED_TRACE(std::string(kind.name) + ", " + c.name + (unread ? ", reader left bytes unread" : ""));
                TPipe line;
                int32_t reader = -1;
                ASSERT_TRUE(setUpWriter(line, kind, reader));
                if (unread) line.SendByte('u');
                closeReader(line, reader);

                const auto before = Clock::now();
                c.write(line);
                EXPECT_LT(Clock::now() - before, 1s);
                EXPECT_EQ(line.Abort, 1);
                EXPECT_EQ(line.TxBytes, c.stagedAfter);
                if (!kind.adopted) {
                    // Our inbound pipe is healthy: BytesReady gives the sign back.
                    EXPECT_EQ(line.BytesReady(), 0);
                    EXPECT_EQ(line.Abort, 0);
                }
            }
        }
    }
#if !defined(_WIN32)
    sigset_t pending, mask;
    sigpending(&pending);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0) << "a SIGPIPE was left pending";
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    EXPECT_EQ(sigismember(&mask, SIGPIPE), 0) << "SIGPIPE left blocked";
#endif
}

// A full pipe that nobody reads: the flush retries until the owner's other
// thread sets Abort, and then keeps the bytes staged.
TEST(RealPipe, AbortFromAnotherThreadEndsAFlushRetry) {
    const support::Unchanged unchanged;  // checked once the test's objects are gone
    TPipe line;
    ASSERT_EQ(line.Initialize(), 1);
    raw::fill(line.TxPipe);
    std::string data = "waiting";
    line.BufferBytes(support::bytes(data), static_cast<uint16_t>(data.size()));

    std::atomic<bool> flushing{false};
    auto flush = std::async(std::launch::async, [&] {
        flushing = true;
        line.UnbufferBytes();
    });
    while (!flushing) std::this_thread::yield();
    std::this_thread::sleep_for(30ms);  // let it retry at least once
    support::setAbort(line);
    const bool ended = flush.wait_for(kBound) == std::future_status::ready;
    EXPECT_TRUE(ended) << "the flush did not see Abort";
    if (!ended) {
        char drain[4096];
        while (flush.wait_for(0s) != std::future_status::ready) raw::read(line.PeerRxPipe, drain, sizeof drain);
    }
    EXPECT_EQ(line.TxBytes, data.size());
    EXPECT_EQ(std::string(reinterpret_cast<char*>(line.TxBuffer), line.TxBytes), data);
}

// Only a gone reader sets Abort 1; a write end that names nothing keeps the
// retry until the owner sets Abort.
TEST(RealPipe, OtherWriteFailureRetriesUntilAbort) {
    const support::Unchanged unchanged;  // checked once the test's objects are gone
    TPipe line;
    ASSERT_EQ(line.Initialize(), 1);
    raw::close(line.TxPipe);
    std::atomic<bool> returned{false};
    auto owner = std::async(std::launch::async, [&] {
        std::this_thread::sleep_for(50ms);
        const bool early = returned;
        const uint16_t seen = std::atomic_ref<uint16_t>(line.Abort).load();
        std::atomic_ref<uint16_t>(line.Abort).store(2);
        return std::make_pair(early, seen);
    });
    std::string data = "lost";
    line.SendBytes(support::bytes(data), 4);
    returned = true;
    const auto [early, seen] = owner.get();
    EXPECT_FALSE(early) << "the write loop ended before the owner set Abort";
    EXPECT_EQ(seen, 0) << "Abort set by the transport without a broken pipe";
    line.TxPipe = -1;
}

TEST(RealPipe, DestructionLeavesNoEndOpen) {
    const support::Unchanged unchanged;  // checked once the test's objects are gone
    std::vector<int32_t> held;
    {
        TPipe creator;
        ASSERT_EQ(creator.Initialize(), 1);
        TPipe* door = new TPipe;
        door->ConnectServer(asPointer(creator.PeerRxPipe), asPointer(creator.PeerTxPipe));
        held = {creator.RxPipe, creator.TxPipe, creator.PeerRxPipe, creator.PeerTxPipe};
        creator.PeerRxPipe = creator.PeerTxPipe = -1;
        for (int32_t end : held) EXPECT_TRUE(raw::endOpen(end));
        TCom* com = door;
        delete com;
        EXPECT_FALSE(raw::endOpen(held[2]));
        EXPECT_FALSE(raw::endOpen(held[3]));
    }
    for (int32_t end : held) EXPECT_FALSE(raw::endOpen(end)) << "end " << end << " left open";
}

#if !defined(_WIN32)
// The lowest descriptor numbers free now, as many as asked for.
std::vector<int> freeDescriptors(size_t count) {
    std::vector<int> free;
    for (int fd = 0; free.size() < count; ++fd)
        if (fcntl(fd, F_GETFD) == -1) free.push_back(fd);
    return free;
}

// A limit that lets one pipe be made and not a second fails Initialize
// half-way. Initialize again, under the same limit or with room for both
// pipes, first gives back what the failed one kept: once the object is
// gone the process holds what it held before.
TEST(RealPipe, InitializeAgainAfterAHalfFailureLeavesNoEnd) {
    struct Case {
        const char* name;
        size_t roomAtSecond;  // free descriptor numbers under the limit, counting the object's own two
        uint16_t secondResult;
    };
    const Case cases[] = {
        {"the same limit", 2, 0},
        {"room for both pipes", 4, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const long before = support::openHandles();
        rlimit saved{};
        ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
        const std::vector<int> free = freeDescriptors(c.roomAtSecond + 1);
        auto limitTo = [&](size_t room) {
            rlimit tight = saved;
            tight.rlim_cur = static_cast<rlim_t>(free[room]);  // numbers below it only
            return setrlimit(RLIMIT_NOFILE, &tight) == 0;
        };
        std::vector<int32_t> firstEnds;
        {
            TPipe line;
            ASSERT_TRUE(limitTo(2));
            const uint16_t first = line.Initialize();
            firstEnds = {line.RxPipe, line.PeerTxPipe};
            ASSERT_TRUE(limitTo(c.roomAtSecond));
            const uint16_t second = line.Initialize();
            setrlimit(RLIMIT_NOFILE, &saved);
            ASSERT_EQ(first, 0);
            EXPECT_EQ(second, c.secondResult);

            // The first pipe of a half failure still reads.
            const char k = 'k';
            ASSERT_EQ(raw::write(line.PeerTxPipe, &k, 1), 1u);
            EXPECT_EQ(line.BytesReady(), 1);
            EXPECT_EQ(line.ReadByte(), 'k');
            EXPECT_EQ(support::openHandles(), before + (c.secondResult == 1 ? 4 : 2));
        }
        EXPECT_EQ(support::openHandles(), before) << "descriptors " << firstEnds[0] << " and " << firstEnds[1]
                                             << " of the first Initialize were never closed";
    }
}

// A SIGPIPE that was already pending when the write came is the caller's:
// it stays pending.
TEST(RealPipe, SigpipePendingBeforeStaysPending) {
    const support::Unchanged unchanged;  // checked once the test's objects are gone
    for (const WriteEndKind& kind : kWriteEnds) {
        SCOPED_TRACE(kind.name);
        TPipe line;
        int32_t reader = -1;
        ASSERT_TRUE(setUpWriter(line, kind, reader));
        closeReader(line, reader);

        sigset_t pipeOnly, previous, pending;
        sigemptyset(&pipeOnly);
        sigaddset(&pipeOnly, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeOnly, &previous);
        raise(SIGPIPE);
        line.SendByte(1);
        EXPECT_EQ(line.Abort, 1);
        sigpending(&pending);
        EXPECT_EQ(sigismember(&pending, SIGPIPE), 1);
        const timespec now{0, 0};
        sigtimedwait(&pipeOnly, nullptr, &now);
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }
}

// The peer that uses its ends as plain pipes, knowing nothing of the line,
// sees what a pipe shows: the bytes, then end of file once the line is gone;
// and its writes, once the line is gone, fail with EPIPE or end it by
// SIGPIPE as its own choice of the signal says.
TEST(RealPipe, APlainPeerSeesItsEndsAsPipes) {
    const support::Unchanged unchanged;  // checked once the test's objects are gone
    struct Case {
        const char* name;
        std::vector<std::string> args;
        long exitStatus;
        int signal;
    };
    const Case cases[] = {
        {"reads the bytes, then end of file", {"drain", "3000"}, 0, 0},
        {"writes, dies of SIGPIPE", {"flood"}, -1, SIGPIPE},
        {"writes with SIGPIPE ignored, gets EPIPE", {"flood", "ignore"}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Child child;
        {
            TPipe line;
            ASSERT_EQ(line.Initialize(), 1);
            ASSERT_TRUE(startDoor(child, line, c.args));
            std::string data = support::pattern(3000);
            line.SendBytes(support::bytes(data), 3000);
            std::this_thread::sleep_for(20ms);  // the flooding peer fills its pipe meanwhile
        }
        EXPECT_EQ(child.wait(), c.exitStatus);
        EXPECT_EQ(child.signal(), c.signal);
    }
}

// An end that takes no non-waiting write (a terminal here) is written
// after a poll for room instead, as on systems without RWF_NOWAIT.
TEST(RealPipe, WritesReachAnEndWithoutNonWaitingWrites) {
    const support::Unchanged unchanged;  // checked once the test's objects are gone
    support::Pty pty(true);
    if (!pty.opened()) GTEST_SKIP() << "no pseudo-terminal to be had";
    const int master = pty.main, slave = pty.sub;
    pty.sub = -1;  // the line's from here on: it closes its ends
    TPipe line;
    line.ConnectServer(asPointer(-1), asPointer(slave));
    std::string data = support::pattern(200);
    line.SendBytes(support::bytes(data), 200);
    line.BufferBytes(support::bytes(data), 10);
    line.UnbufferBytes();
    EXPECT_EQ(line.Abort, 0);
    std::string got;
    const auto deadline = Clock::now() + kBound;
    char buffer[512];
    while (got.size() < 210 && Clock::now() < deadline) got.append(buffer, raw::read(master, buffer, sizeof buffer));
    EXPECT_EQ(got, data + data.substr(0, 10));
}
#endif

}  // namespace
