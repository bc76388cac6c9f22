// The TCP/IP line's logic over the scripted platform: the failures a real
// network will not produce on demand, the exact platform calls, their order
// and the pauses. The real thing, on loopback, is in tcpip_loopback_test.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/bytes.h"
#include "transport/platform/scripted/script.h"
#include "transport/platform/socket.h"
#include "transport/tcpip.h"

namespace {

namespace script = comm::platform::script;
using comm::platform::kInvalidSocket;
using comm::platform::kSocketNoBufferSpace;
using comm::platform::kSocketWouldBlock;
using script::Call;

// Neither kSocketWouldBlock nor kSocketNoBufferSpace, the two codes a send loop retries on, so a
// send loop or a refill answered with it sets Dropped.
constexpr int kReset = 10054;
// The first number of the dotted text sits in the highest byte: 0x0A is 10, then 1, 2, 3. That is
// why the tests take the leading number with HostAddr >> 24.
constexpr uint32_t k10_1_2_3 = 0x0A010203;

// The script holds the answers the platform calls will give and the record of what was called. The
// tests ask for it anew at each use and keep no reference across a script::reset().
script::Script& the() { return script::current(); }

// Position of the first `c` among the recorded calls; calls.size() if none.
size_t at(Call c) {
    // A reference, because both iterators must come from the same container. A call that was not
    // made gets the position past the end, so EXPECT_LT(at(x), at(y)) fails when x is missing.
    const auto& calls = the().calls;
    return static_cast<size_t>(std::find(calls.begin(), calls.end(), c) - calls.begin());
}

using support::staged;

// The socket numbers are made up and reach only the script, so no network is touched. Members are
// public because the cases of WaitingReadEnds call abortAfter through a ScriptedTcpip&, which
// protected access would refuse inside a test's derived class.
class ScriptedTcpip : public ::testing::Test {
public:
    // The script is shared by the tests, so answers left unused by one would be served to the
    // next.
    void SetUp() override { script::reset(); }
    // Runs while line still exists. A hook set by abortAfter points at this fixture, which is gone
    // once the test is over.
    void TearDown() override { script::reset(); }

    // A line with a data socket, as after an accept, and a fresh record.
    void connected(uint32_t number = 9) {
        // Sets the number directly, without a platform call. Only the list of calls is cleared:
        // sent, waits and sleeps keep what they hold, so call this before the traffic a test wants
        // to look at.
        line.Sock = number;
        the().calls.clear();
    }

    // Sets Abort once the platform call `c` has been made `times` times.
    void abortAfter(Call c, size_t times) {
        // The hook runs inside the line's own platform call, after that call was counted: with
        // times 3 the third call is made and the line meets Abort on its next look. The test is >=
        // and not ==, so Abort is set again by later calls of the same kind until the hook is
        // removed.
        the().onCall = [this, c, times](Call made) {
            if (made == c && the().count(c) >= times) line.Abort = 1;
        };
    }

    // Destroyed after TearDown, and its destructor closes a Sock or Listener that is not 0. Tests
    // therefore often set both to 0 at the end, as the numbers were never opened.
    TTcpip line;
};

// ---------------------------------------------------------------------------
// Set-up.

TEST_F(ScriptedTcpip, ConstructorStartsEmpty) {
    EXPECT_EQ(line.Abort, 0);
    EXPECT_EQ(line.RxBytes, 0);
    EXPECT_EQ(line.TxBytes, 0);
    EXPECT_EQ(line.Sock, 0u);
    EXPECT_EQ(line.Listener, 0u);
    EXPECT_EQ(line.Dropped, 0);
    EXPECT_EQ(line.RxPos, 0);
    EXPECT_EQ(line.HostAddr, 0u);
    EXPECT_STREQ(line.ClientIP, "");
    EXPECT_STREQ(line.ClientName, "");
    EXPECT_STREQ(line.HostIP, "");
    EXPECT_TRUE(the().calls.empty());
}

TEST_F(ScriptedTcpip, MembersLieAfterTComsInTheirOrder) {
    // Addresses are compared as integers because the members have different types, and < on
    // pointers to unlike types does not compile.
    const auto a = [](const void* p) { return reinterpret_cast<uintptr_t>(p); };
    // The chain of comparisons pins the order only, not the distances, so padding between members
    // is allowed. Moving a member or putting it in another place in the class breaks it.
    EXPECT_LT(a(&line.RxNext), a(&line.ClientIP));
    EXPECT_LT(a(&line.ClientIP), a(&line.ClientName));
    EXPECT_LT(a(&line.ClientName), a(&line.HostIP));
    EXPECT_LT(a(&line.HostIP), a(&line.HostAddr));
    EXPECT_LT(a(&line.HostAddr), a(&line.Sock));
    EXPECT_LT(a(&line.Sock), a(&line.Listener));
    EXPECT_LT(a(&line.Listener), a(&line.Dropped));
    EXPECT_LT(a(&line.Dropped), a(&line.RxPos));
    EXPECT_EQ(sizeof line.ClientIP, 16u);
    EXPECT_EQ(sizeof line.ClientName, 128u);
    EXPECT_EQ(sizeof line.HostIP, 16u);
    EXPECT_EQ(sizeof line.Sock, 4u);
}

// Each case lets Initialize get one step further than the case before it, and lastCall proves that
// nothing follows the step that failed, not even a close.
TEST_F(ScriptedTcpip, ListeningInitializeFailures) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        uint16_t result;
        uint32_t listener;
        const char* hostIP;
        const char* clientIP;
        Call lastCall;
    };
    const Case cases[] = {
        {"socket layer does not start", [] { the().socket.starts = false; }, 0, 0, "", "", Call::SocketStartup},
        // Never the invalid-socket value, which would read as a socket.
        {"socket creation fails", [] { the().socket.next = kInvalidSocket; }, 0, 0, "10.1.2.3", "",
         Call::SocketOpenListener},
        {"bind fails", [] { the().socket.bindWorks = false; }, 0, 7, "10.1.2.3", "", Call::SocketBind},
        {"listen fails", [] { the().socket.listenWorks = false; }, 0, 7, "10.1.2.3", "0.0.0.0", Call::SocketListen},
        {"listening", [] {}, 1, 7, "10.1.2.3", "0.0.0.0", Call::SocketListen},
    };
    for (const Case& c : cases) {
        script::reset();
        // Set before arrange so that a case can override it; a reset placed after arrange would
        // wipe out the failure just scripted.
        the().socket.localHostAddress = k10_1_2_3;
        c.arrange();
        TTcpip t;
        // 55 is a marker: it must survive each failure and become 0 only on success, so a failed
        // Initialize has not yet given up the old data socket.
        t.Sock = 55;  // a listening Initialize ends with no data socket
        EXPECT_EQ(t.Initialize(2323, 0), c.result) << c.name;
        EXPECT_EQ(t.Listener, c.listener) << c.name;
        EXPECT_STREQ(t.HostIP, c.hostIP) << c.name;
        EXPECT_STREQ(t.ClientIP, c.clientIP) << c.name;
        EXPECT_EQ(the().calls.back(), c.lastCall) << c.name;
        EXPECT_EQ(t.Sock, c.result == 1 ? 0u : 55u) << c.name;
        EXPECT_EQ(t.Dropped, 0) << c.name;
        // t dies at the end of the pass, and its destructor would otherwise close made-up numbers.
        t.Sock = 0;
        t.Listener = 0;
    }
}

TEST_F(ScriptedTcpip, ListeningInitializeBindsThePortAndListensNonBlocking) {
    ASSERT_EQ(line.Initialize(2323, 0), 1);
    EXPECT_EQ(the().socket.boundPorts, std::vector<uint16_t>{2323});
    EXPECT_EQ(the().socket.backlogs, std::vector<int>{64});
    EXPECT_EQ(the().socket.nonBlocking, std::vector<uint32_t>{7});
    // The listener no longer blocks by the time callers can reach it, which WaitClient relies on
    // to answer at once when nobody is there.
    EXPECT_LT(at(Call::SocketSetNonBlocking), at(Call::SocketListen));
    EXPECT_EQ(the().count(Call::SocketOpenStream), 0u);
}

// A burst of callers needs room in the accept queue: at least 64, or the
// platform's largest where that is more.
TEST_F(ScriptedTcpip, ListenBacklog) {
    struct Case {
        int largest;
        int backlog;
    };
    // The backlog is the larger of 64 and the platform's value: 5 and 63 are raised to 64, 65 is
    // passed on as 65. The last case is the largest int, which must arrive unchanged, so
    // arithmetic on it or a narrower type would show.
    const Case cases[] = {{5, 64}, {63, 64}, {64, 64}, {65, 65}, {4096, 4096}, {0x7FFFFFFF, 0x7FFFFFFF}};
    for (const Case& c : cases) {
        script::reset();
        the().socket.largestBacklog = c.largest;
        TTcpip t;
        ASSERT_EQ(t.Initialize(2323, 0), 1);
        EXPECT_EQ(the().socket.backlogs, std::vector<int>{c.backlog}) << "largest " << c.largest;
        t.Listener = 0;
    }
}

TEST_F(ScriptedTcpip, ThisMachinesAddress) {
    struct Case {
        const char* name;
        bool named;
        uint16_t socketNumber;
        const char* hostIP;
        uint32_t hostAddr;
    };
    const Case cases[] = {
        {"listening", true, 0, "10.1.2.3", k10_1_2_3},
        {"adopting", true, 12, "10.1.2.3", k10_1_2_3},
        {"listening, name without an IPv4 record", false, 0, "0.0.0.0", 0},
        {"adopting, name without an IPv4 record", false, 12, "0.0.0.0", 0},
    };
    for (const Case& c : cases) {
        script::reset();
        the().socket.localHostNamed = c.named;
        // Given in the unnamed cases too, so a result of 0 there shows that the failed lookup was
        // heeded and not merely that the script had no address.
        the().socket.localHostAddress = k10_1_2_3;
        TTcpip t;
        EXPECT_EQ(t.Initialize(23, c.socketNumber), 1) << c.name;
        EXPECT_STREQ(t.HostIP, c.hostIP) << c.name;
        EXPECT_EQ(t.HostAddr, c.hostAddr) << c.name;
        EXPECT_EQ(t.HostAddr >> 24, c.named ? 10u : 0u) << c.name;
        t.Sock = t.Listener = 0;
    }
}

// The members are filled first, since only values that differ from the constructor's can show that
// adopting leaves them alone.
TEST_F(ScriptedTcpip, AdoptingTakesTheNumberAndTouchesNothingElse) {
    line.Listener = 3;
    std::strcpy(line.ClientIP, "1.1.1.1");
    std::strcpy(line.ClientName, "caller");
    ASSERT_EQ(line.Initialize(2323, 42), 1);
    EXPECT_EQ(line.Sock, 42u);
    EXPECT_EQ(line.Listener, 3u) << "overwritten? adopting keeps it, by contract";
    EXPECT_STREQ(line.ClientIP, "1.1.1.1");
    EXPECT_STREQ(line.ClientName, "caller");
    // An adopted socket gets the same two settings as an accepted one. Without the first, a
    // receive on it could block inside the platform, where Abort is not looked at.
    EXPECT_EQ(the().socket.nonBlocking, std::vector<uint32_t>{42});
    EXPECT_EQ(the().socket.noDelay, std::vector<uint32_t>{42});
    EXPECT_EQ(the().count(Call::SocketOpenListener) + the().count(Call::SocketBind), 0u) << "the port is not used";
    EXPECT_TRUE(the().socket.closed.empty());
    line.Listener = 0;
}

// A second set-up simply writes over both numbers: 5 gives way to 0 and 6 to the new listener 7.
// An owner who needs the old sockets closed must do it, or call ClosePort, beforehand.
TEST_F(ScriptedTcpip, InitializeOverwritesWithoutClosing) {
    line.Sock = 5;
    line.Listener = 6;
    ASSERT_EQ(line.Initialize(23, 0), 1);
    EXPECT_TRUE(the().socket.closed.empty());
    EXPECT_EQ(line.Listener, 7u);
}

TEST_F(ScriptedTcpip, WaitClientAcceptsACaller) {
    line.Listener = 4;
    // These four stand for what an earlier caller left behind: a lost line, unread input, staged
    // output and a read position inside the buffer.
    line.Dropped = 1;
    line.RxBytes = 3;
    line.TxBytes = 2;
    line.RxPos = 1;
    the().socket.callers.push_back({9, k10_1_2_3});
    EXPECT_EQ(line.WaitClient(), 9);
    EXPECT_EQ(line.Sock, 9u);
    EXPECT_STREQ(line.ClientIP, "10.1.2.3");
    EXPECT_STREQ(line.ClientName, "10.1.2.3");
    EXPECT_EQ(the().socket.acceptedOn, std::vector<uint32_t>{4});
    // The settings go to the accepted socket 9, not to listener 4; the line does not count on an
    // accepted socket inheriting them.
    EXPECT_EQ(the().socket.nonBlocking, std::vector<uint32_t>{9});
    EXPECT_EQ(the().socket.noDelay, std::vector<uint32_t>{9});
    // The new caller starts clean; Dropped stays.
    EXPECT_EQ(line.Dropped, 1);
    EXPECT_EQ(line.RxBytes, 0);
    EXPECT_EQ(line.TxBytes, 0);
    EXPECT_EQ(line.RxPos, 0);

    // Nobody else waiting: the first caller is forgotten, not closed.
    EXPECT_EQ(line.WaitClient(), 0);
    EXPECT_EQ(line.Sock, 0u);
    EXPECT_STREQ(line.ClientIP, "10.1.2.3");
    EXPECT_TRUE(the().socket.closed.empty());
    line.Listener = 0;
}

// Serving callers one after another on the listening object: nothing of
// caller A reaches caller B, neither A's unread input nor A's staged output.
TEST_F(ScriptedTcpip, NothingCrossesFromOneCallerToTheNext) {
    line.Listener = 4;
    the().socket.callers.push_back({9, k10_1_2_3});
    ASSERT_EQ(line.WaitClient(), 9);
    the().socket.receives.push_back({1, 0, "for A"});
    // Takes one of the five bytes, so "or A" stays buffered. If the next accept kept it, the read
    // for B would give 'o' instead of 'B'.
    ASSERT_EQ(line.ReadByte(), 'f');
    line.BufferByte('a');
    line.BufferByte('!');
    the().socket.callers.push_back({11, k10_1_2_3});
    ASSERT_EQ(line.WaitClient(), 11);
    the().socket.receives.push_back({1, 0, "B"});
    EXPECT_EQ(line.ReadByte(), 'B');
    EXPECT_EQ(line.BytesReady(), 0) << "A's unread input reached B";
    line.BufferByte('b');
    line.UnbufferBytes();
    EXPECT_EQ(the().socket.sent, std::vector<std::string>{"b"}) << "A's staged output reached B";
    line.Sock = line.Listener = 0;
}

// Nothing is cleared while nobody is accepted: an owner may still read
// what the last caller left.
TEST_F(ScriptedTcpip, WaitClientFindingNobodyClearsNothing) {
    line.Listener = 4;
    line.RxBytes = 3;
    line.RxPos = 1;
    line.TxBytes = 2;
    EXPECT_EQ(line.WaitClient(), 0);
    EXPECT_EQ(line.RxBytes, 3);
    EXPECT_EQ(line.RxPos, 1);
    EXPECT_EQ(line.TxBytes, 2);
    line.Listener = 0;
}

TEST_F(ScriptedTcpip, WaitClientWithoutAListenerAnswersZero) {
    line.Sock = 8;
    // The held number is dropped although there is no listener to ask, so an owner who still needs
    // socket 8 must save it before calling WaitClient.
    EXPECT_EQ(line.WaitClient(), 0);
    EXPECT_EQ(line.Sock, 0u);
    EXPECT_TRUE(the().socket.closed.empty()) << "the forgotten socket was closed";
}

TEST_F(ScriptedTcpip, AcceptedNumbersThe16BitInterfaceCannotCarry) {
    struct Case {
        uint32_t number;
        uint16_t answer;
    };
    // WaitClient answers in 16 bits. Cut down, 0x10005 would be 5, the number of some other
    // socket, and 0x10000 or 0x20000 would be 0, which means nobody called. Such a socket is
    // refused with answer 0, while 1 and 0xFFFF, the two ends of the usable range, pass.
    const Case cases[] = {{0x10005, 0}, {0x20000, 0}, {0x10000, 0}, {0xFFFF, 0xFFFF}, {1, 1}};
    for (const Case& c : cases) {
        script::reset();
        TTcpip t;
        t.Listener = 4;
        the().socket.callers.push_back({c.number, k10_1_2_3});
        EXPECT_EQ(t.WaitClient(), c.answer) << std::hex << c.number;
        EXPECT_EQ(t.Sock, c.answer) << std::hex << c.number;
        // The refused socket must be closed here, under its full number, because the owner is told
        // 0 and could not close it.
        EXPECT_EQ(the().socket.closed, c.answer == 0 ? std::vector<uint32_t>{c.number} : std::vector<uint32_t>{})
            << std::hex << c.number;
        t.Sock = t.Listener = 0;
    }
}

TEST_F(ScriptedTcpip, ConnectServerFailures) {
    struct Case {
        const char* name;
        const char* host;
        std::function<void()> arrange;
        uint16_t result;
        uint32_t sock;
        std::vector<std::string> lookups;
        std::vector<std::string> parsed;
    };
    // The first character decides the path: a digit sends the text to the converter and skips the
    // lookup, anything else is looked up by name. Sock tells how far a failure came: 0 when no
    // socket was opened, 7 when the connect itself was refused.
    const Case cases[] = {
        {"socket layer does not start", "bbs.example", [] { the().socket.starts = false; }, 0, 0, {}, {}},
        {"host name not found", "nowhere.example", [] {}, 0, 0, {"nowhere.example"}, {}},
        {"socket creation fails", "bbs.example", [] { the().socket.next = kInvalidSocket; }, 0, 0,
         {"bbs.example"}, {}},
        {"connection refused", "bbs.example", [] { the().socket.connectWorks = false; }, 0, 7, {"bbs.example"}, {}},
        {"connected by name", "bbs.example", [] {}, 1, 7, {"bbs.example"}, {}},
        {"digit first, converted", "10.1.2.3", [] {}, 1, 7, {}, {"10.1.2.3"}},
        {"digit first, never looked up even when no address", "9lives.example", [] {}, 1, 7, {}, {"9lives.example"}},
        // The converter's "no address" is the broadcast address's number:
        // a malformed text must not aim a connect there.
        {"digit first, malformed", "999.1.1.1", [] { the().socket.parsedAddress = 0xFFFFFFFF; }, 0, 0, {},
         {"999.1.1.1"}},
        {"the broadcast address itself", "255.255.255.255", [] { the().socket.parsedAddress = 0xFFFFFFFF; }, 1, 7, {},
         {"255.255.255.255"}},
    };
    for (const Case& c : cases) {
        script::reset();
        the().socket.hosts["bbs.example"] = 0x0A000001;
        the().socket.parsedAddress = 0x0A000002;
        the().socket.localAddress = k10_1_2_3;
        c.arrange();
        TTcpip t;
        EXPECT_EQ(t.ConnectServer(c.host, 2323), c.result) << c.name;
        // Each failure sets Dropped, even one that happens before a socket exists, so Carrier also
        // tells the owner that the call did not succeed.
        EXPECT_EQ(t.Dropped, c.result == 1 ? 0 : 1) << c.name;
        EXPECT_EQ(t.Sock, c.sock) << c.name;
        EXPECT_EQ(the().socket.lookups, c.lookups) << c.name;
        EXPECT_EQ(the().socket.parsed, c.parsed) << c.name;
        EXPECT_TRUE(the().socket.closed.empty()) << c.name << ": a failed step closes nothing";
        EXPECT_EQ(the().count(Call::SocketConnect), c.result == 1 ? 1u : (c.sock == 7 ? 1u : 0u)) << c.name;
        if (c.result == 1) {
            const uint32_t address = c.parsed.empty() ? 0x0A000001u : the().socket.parsedAddress;
            EXPECT_EQ(the().socket.connectedTo, std::vector<uint32_t>{address}) << c.name;
            EXPECT_EQ(the().socket.connectedPorts, std::vector<uint16_t>{2323}) << c.name;
            // HostAddr is this end's address, asked for after the connect, not the address called.
            // The broadcast case tells them apart: the called address starts with 255, HostAddr
            // with 10.
            EXPECT_EQ(t.HostAddr >> 24, 10u) << c.name;
            EXPECT_STREQ(t.HostIP, "") << c.name << ": no text is written";
        }
        t.Sock = 0;
    }
}

// A connect on a non-blocking socket returns before the connection stands, so its result could not
// be taken as success or failure. The local address is read last, as the system settles it when it
// connects.
TEST_F(ScriptedTcpip, ConnectServerConnectsBeforeGoingNonBlocking) {
    the().socket.hosts["bbs.example"] = 1;
    ASSERT_EQ(line.ConnectServer("bbs.example", 23), 1);
    EXPECT_LT(at(Call::SocketOpenStream), at(Call::SocketConnect));
    EXPECT_LT(at(Call::SocketConnect), at(Call::SocketSetNonBlocking));
    EXPECT_LT(at(Call::SocketSetNonBlocking), at(Call::SocketLocalAddress));
    EXPECT_EQ(the().socket.noDelay, std::vector<uint32_t>{7});
    EXPECT_EQ(the().count(Call::SocketOpenListener), 0u);
}

TEST_F(ScriptedTcpip, ASuccessAfterAFailureLeavesDroppedSet) {
    // The text starts with a digit and goes to the converter, so no host has to be scripted. The
    // first call leaves 7 in Sock, and the second replaces it with 8.
    the().socket.connectWorks = false;
    EXPECT_EQ(line.ConnectServer("10.0.0.1", 23), 0);
    the().socket.connectWorks = true;
    the().socket.next = 8;
    EXPECT_EQ(line.ConnectServer("10.0.0.1", 23), 1);
    EXPECT_EQ(line.Dropped, 1);
    EXPECT_EQ(line.Carrier(), 0);
    EXPECT_TRUE(the().socket.closed.empty()) << "the first socket is overwritten, not closed";
}

TEST_F(ScriptedTcpip, ClosePortClosesTheDataSocketFirst) {
    line.Sock = 5;
    // Only 0 means no socket. Any other number is handed to the platform's close, even the
    // invalid-socket value, which is why set-up must not store that value.
    line.Listener = kInvalidSocket;
    line.Dropped = 1;
    line.ClosePort();
    EXPECT_EQ(the().socket.closed, (std::vector<uint32_t>{5, kInvalidSocket}));
    EXPECT_EQ(line.Sock, 0u);
    EXPECT_EQ(line.Listener, 0u);
    EXPECT_EQ(line.Dropped, 1);
    // Both numbers were set to 0 by the first call. Closing a number twice could hit a socket
    // opened since then under the same number.
    line.ClosePort();
    EXPECT_EQ(the().socket.closed.size(), 2u) << "a second ClosePort closed something";
}

TEST_F(ScriptedTcpip, DestructorClosesBothSockets) {
    {
        // The inner block ends t's life before the check, as the closes are recorded only when its
        // destructor runs. The order is that of ClosePort, data socket first.
        TTcpip t;
        t.Sock = 5;
        t.Listener = 6;
    }
    EXPECT_EQ(the().socket.closed, (std::vector<uint32_t>{5, 6}));
}

// ---------------------------------------------------------------------------
// The byte stream.

TEST_F(ScriptedTcpip, RefillOutcomes) {
    struct Case {
        const char* name;
        script::SocketAnswer answer;
        uint16_t ready;
        uint16_t rxBytes;
        uint16_t dropped;
    };
    // An answer is a result, then an error code, then the bytes. The text sets how many bytes
    // arrive, 3 for "abc", whereas {0} is the peer's orderly end. A full buffer, which a send loop
    // retries on, takes the line down when a receive reports it.
    const Case cases[] = {
        {"bytes", {1, 0, "abc"}, 1, 3, 0},
        {"peer closed", {0}, 0, 0, 1},
        {"would block", {-1, kSocketWouldBlock}, 0, 0, 0},
        {"no buffer space is an error here", {-1, kSocketNoBufferSpace}, 0, 0, 1},
        {"reset", {-1, kReset}, 0, 0, 1},
    };
    for (const Case& c : cases) {
        script::reset();
        TTcpip t;
        t.Sock = 9;
        // A stale read position. A refill stores from the start of the buffer, so RxPos must
        // return to 0 or the next read would begin at index 100.
        t.RxPos = 100;
        the().socket.receives.push_back(c.answer);
        EXPECT_EQ(t.BytesReady(), c.ready) << c.name;
        EXPECT_EQ(t.RxBytes, c.rxBytes) << c.name;
        EXPECT_EQ(t.Dropped, c.dropped) << c.name;
        EXPECT_EQ(t.Carrier(), c.dropped ? 0 : 1) << c.name;
        // One receive whatever the outcome: BytesReady asks the socket once and does not wait.
        EXPECT_EQ(the().count(Call::SocketReceive), 1u) << c.name;
        if (c.ready) {
            EXPECT_EQ(t.RxPos, 0) << c.name;
        }
        t.Sock = 0;
    }
}

TEST_F(ScriptedTcpip, BytesReadyServesTheBufferWithoutAReceive) {
    connected();
    the().socket.receives.push_back({1, 0, "hi"});
    // This call makes the single receive. The later ones find 'h' and 'i', then 'i' alone, in the
    // buffer and leave the platform out of it.
    ASSERT_EQ(line.BytesReady(), 1);
    EXPECT_EQ(line.BytesReady(), 1);
    EXPECT_EQ(line.ReadByte(), 'h');
    EXPECT_EQ(line.BytesReady(), 1);
    EXPECT_EQ(line.ReadByte(), 'i');
    EXPECT_EQ(the().count(Call::SocketReceive), 1u);
    EXPECT_EQ(the().socket.received, std::vector<uint32_t>{9});
    line.Sock = 0;
}

// Each operation's gate: no data socket, Dropped, Abort; with bytes buffered,
// so that a gate that came after the buffer test would show.
TEST_F(ScriptedTcpip, GatesComeBeforeTheBufferAndThePlatform) {
    struct Gate {
        const char* name;
        uint32_t sock;
        uint16_t dropped;
        uint16_t abort;
    };
    // Each gate is closed alone while the other two stand open, so a missing check cannot hide
    // behind another.
    const Gate gates[] = {{"no data socket", 0, 0, 0}, {"dropped", 9, 1, 0}, {"abort", 9, 0, 1}};
    struct Op {
        const char* name;
        std::function<int(TTcpip&)> call;
    };
    // Static, so the lambdas below can use it without capturing it.
    static uint8_t out[4] = {1, 2, 3, 4};
    const Op ops[] = {
        {"BytesReady", [](TTcpip& t) { return t.BytesReady(); }},
        {"ReadByte", [](TTcpip& t) { return t.ReadByte(); }},
        {"ReadBytes", [](TTcpip& t) {
             uint8_t dest[8];
             return t.ReadBytes(dest, sizeof dest);
         }},
        {"SendByte", [](TTcpip& t) { t.SendByte(1); return 0; }},
        {"SendBytes", [](TTcpip& t) { t.SendBytes(out, 4); return 0; }},
        {"UnbufferBytes", [](TTcpip& t) { t.UnbufferBytes(); return 0; }},
    };
    for (const Gate& g : gates) {
        for (const Op& op : ops) {
            script::reset();
            TTcpip t;
            t.Sock = g.sock;
            t.Dropped = g.dropped;
            t.Abort = g.abort;
            t.RxBytes = 2;
            // A read that slipped past its gate would return this byte, 97, instead of 0.
            t.RxBuffer[0] = 'a';
            t.TxBytes = 3;
            // The three sending operations answer 0 in any case. For them the proof lies in the
            // empty list of calls and in TxBytes still being 3.
            EXPECT_EQ(op.call(t), 0) << op.name << ", " << g.name;
            EXPECT_TRUE(the().calls.empty()) << op.name << ", " << g.name << ": a platform call";
            EXPECT_EQ(t.RxBytes, 2) << op.name << ", " << g.name << ": buffered bytes consumed";
            EXPECT_EQ(t.TxBytes, 3) << op.name << ", " << g.name;
            t.Sock = 0;
        }
    }
}

TEST_F(ScriptedTcpip, WithoutADataSocketTheCarrierIsUp) {
    // Carrier goes by Dropped, not by whether there is a socket, so a line that has not been set
    // up counts as up. Staging needs no socket either.
    EXPECT_EQ(line.Carrier(), 1);
    line.BufferByte('x');
    EXPECT_EQ(staged(line), "x");
}

TEST_F(ScriptedTcpip, BufferedBytesOutliveAnAbortedRead) {
    connected();
    the().socket.receives.push_back({1, 0, "xy"});
    ASSERT_EQ(line.BytesReady(), 1);
    line.Abort = 1;
    // This 0 looks just like a zero byte from the peer. Only Abort and the unchanged RxBytes tell
    // the owner that nothing was read, and once Abort is cleared reading goes on from the same
    // byte.
    EXPECT_EQ(line.ReadByte(), 0);
    EXPECT_EQ(line.RxBytes, 2);
    line.Abort = 0;
    EXPECT_EQ(line.ReadByte(), 'x');
    EXPECT_EQ(the().count(Call::SocketReceive), 1u);
    line.Sock = 0;
}

TEST_F(ScriptedTcpip, AFailedSendHidesTheBufferedBytes) {
    connected();
    the().socket.receives.push_back({1, 0, "xy"});
    // The receive and the send take from separate queues, so the two bytes arrive first and the
    // reset meets the later SendBytes. Unlike Abort, which can be cleared to read on, Dropped is
    // not cleared by a later set-up, so "xy" stays out of reach.
    the().socket.sends.push_back({-1, kReset});
    ASSERT_EQ(line.BytesReady(), 1);
    std::string s = "z";
    line.SendBytes(support::bytes(s), 1);
    EXPECT_EQ(line.Dropped, 1);
    uint8_t dest[4];
    EXPECT_EQ(line.BytesReady(), 0);
    EXPECT_EQ(line.ReadByte(), 0);
    EXPECT_EQ(line.ReadBytes(dest, 4), 0);
    line.Sock = 0;
}

// The waiting read sleeps in the platform between two empty receives, in
// growing slices, and looks at Abort and Dropped on every pass.
TEST_F(ScriptedTcpip, WaitingReadWaitsInTheSocketBetweenReceives) {
    connected();
    for (int i = 0; i < 8; ++i) the().socket.receives.push_back({-1, kSocketWouldBlock});
    the().socket.receives.push_back({1, 0, "k"});
    EXPECT_EQ(line.ReadByte(), 'k');
    EXPECT_EQ(the().count(Call::SocketReceive), 9u);
    // The slices double from 1 to 32, and the next, 64, is cut to 50. That keeps the first answers
    // quick and lets Abort wait at most about 50 ms to be noticed. Nine waits belong to nine
    // receives: eight that found nothing and the one that brought 'k'.
    EXPECT_EQ(the().socket.waits, (std::vector<uint32_t>{1, 2, 4, 8, 16, 32, 50, 50, 50}));
    // Each wait lies between two receives.
    for (size_t i = 0; i + 1 < the().calls.size(); ++i)
        if (the().calls[i] == Call::SocketWaitReadable) {
            EXPECT_NE(the().calls[i + 1], Call::SocketWaitReadable) << "two waits without a receive";
        }
    line.Sock = 0;
}

// A wake-up costs a wait and a receive: after a refill that did not fill
// the buffer the socket is known empty, so the wait comes first; after one
// that filled it, more is likely waiting and is received at once.
TEST_F(ScriptedTcpip, WaitingReadWaitsFirstOnlyWhenTheSocketWasEmptied) {
    struct Case {
        const char* name;
        std::string before;  // what the last refill brought, all read
        std::vector<Call> calls;
    };
    // A refill takes up to 2048 bytes, so "ab" proves the socket was emptied, while exactly 2048
    // leaves that open. The fresh line must stay the first case, because line is one object for
    // all three and remembers how its last refill went.
    const Case cases[] = {
        {"fresh line", "", {Call::SocketWaitReadable, Call::SocketReceive}},
        {"after a short refill", "ab", {Call::SocketWaitReadable, Call::SocketReceive}},
        {"after a full refill", std::string(2048, 'f'), {Call::SocketReceive}},
    };
    for (const Case& c : cases) {
        script::reset();
        line.Sock = 9;
        line.RxBytes = 0;
        line.RxPos = 0;
        if (!c.before.empty()) {
            the().socket.receives.push_back({1, 0, c.before});
            ASSERT_EQ(line.BytesReady(), 1) << c.name;
            // The buffer must be read empty, or the read under test would be served from it
            // without a platform call.
            for (size_t i = 0; i < c.before.size(); ++i) ASSERT_EQ(line.ReadByte(), c.before[i]) << c.name;
            the().calls.clear();
        }
        the().socket.receives.push_back({1, 0, "n"});
        EXPECT_EQ(line.ReadByte(), 'n') << c.name;
        EXPECT_EQ(the().calls, c.calls) << c.name;
    }
    line.Sock = 0;
}

TEST_F(ScriptedTcpip, WaitingReadEnds) {
    struct Case {
        const char* name;
        std::function<void(ScriptedTcpip&)> arrange;
        size_t receives;
    };
    // With no answer queued the waits run out, so the Abort case makes no receive at all. In the
    // other two, each queued answer costs one receive and the last one ends the read.
    const Case cases[] = {
        {"Abort during the third wait", [](ScriptedTcpip& f) { f.abortAfter(Call::SocketWaitReadable, 3); }, 0},
        {"peer closes", [](ScriptedTcpip&) {
             the().socket.receives = {{-1, kSocketWouldBlock}, {0}};
         }, 2},
        {"reset", [](ScriptedTcpip&) {
             the().socket.receives = {{-1, kSocketWouldBlock}, {-1, kSocketWouldBlock}, {-1, kReset}};
         }, 3},
    };
    for (const Case& c : cases) {
        for (int op = 0; op < 2; ++op) {
            script::reset();
            // script::reset() does not touch the line. Dropped from the case before would close
            // the gate, and the read would end without the receives counted below.
            line.Abort = 0;
            line.Dropped = 0;
            line.Sock = 9;
            c.arrange(*this);
            uint8_t dest[8];
            EXPECT_EQ(op == 0 ? line.ReadByte() : line.ReadBytes(dest, 8), 0) << c.name << (op ? ", ReadBytes" : "");
            EXPECT_EQ(the().count(Call::SocketReceive), c.receives) << c.name;
        }
    }
    line.Sock = 0;
}

// A wait whose time runs out with nothing readable is followed by another
// wait, not by a receive that could only find nothing.
TEST_F(ScriptedTcpip, WaitsThatRunOutMakeNoReceive) {
    connected();
    // Without this the read would go on for good, as nothing is queued and the peer has not
    // closed. The ninth wait sets Abort, which the next pass sees.
    abortAfter(Call::SocketWaitReadable, 9);
    EXPECT_EQ(line.ReadByte(), 0);
    EXPECT_EQ(the().count(Call::SocketReceive), 0u);
    EXPECT_EQ(the().socket.waits, (std::vector<uint32_t>{1, 2, 4, 8, 16, 32, 50, 50, 50}));
    line.Sock = 0;
}

TEST_F(ScriptedTcpip, NoRefillWhenSetOnEntryOrBuffered) {
    connected();
    line.Dropped = 1;
    EXPECT_EQ(line.ReadByte(), 0);
    line.Dropped = 0;
    line.Abort = 1;
    EXPECT_EQ(line.ReadByte(), 0);
    line.Abort = 0;
    line.RxBytes = 1;
    // Unread bytes start at RxPos, not at the start of the buffer: with RxPos 5 and RxBytes 1 the
    // only byte is at index 5.
    line.RxPos = 5;
    line.RxBuffer[5] = 'q';
    EXPECT_EQ(line.ReadByte(), 'q');
    EXPECT_EQ(the().count(Call::SocketReceive), 0u);
    line.Sock = 0;
}

TEST_F(ScriptedTcpip, ReadBytes) {
    connected();
    the().socket.receives.push_back({1, 0, support::ascending('a', 30)});
    uint8_t dest[100] = {};
    // 100 bytes are asked for and 30 come back: ReadBytes waits only until there is something, not
    // until the request is filled.
    EXPECT_EQ(line.ReadBytes(dest, 100), 30);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(dest), 30), support::ascending('a', 30));

    // Max 0 waits like ReadByte, then consumes nothing.
    the().socket.receives.push_back({-1, kSocketWouldBlock});
    the().socket.receives.push_back({1, 0, "xyz"});
    EXPECT_EQ(line.ReadBytes(dest, 0), 0);
    EXPECT_EQ(line.RxBytes, 3);
    EXPECT_EQ(line.ReadBytes(dest, 2), 2);
    // Two bytes are asked for and only 'z' is left, so it answers 1 without a further receive. The
    // three receives counted below are "abc..." for the first read, the empty one and "xyz".
    EXPECT_EQ(line.ReadBytes(dest + 2, 2), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(dest), 3), "xyz");
    EXPECT_EQ(the().count(Call::SocketReceive), 3u);
    line.Sock = 0;
}

TEST_F(ScriptedTcpip, ARefillTakesAtMost2048Bytes) {
    connected();
    the().socket.receives.push_back({1, 0, std::string(3000, 'r')});
    ASSERT_EQ(line.BytesReady(), 1);
    EXPECT_EQ(line.RxBytes, 2048);
    // Stands for reading all 2048. The script keeps the rest of an answer that did not fit, so the
    // next receive brings 3000 - 2048 = 952.
    line.RxBytes = 0;
    ASSERT_EQ(line.BytesReady(), 1);
    EXPECT_EQ(line.RxBytes, 952);
    line.Sock = 0;
}

TEST_F(ScriptedTcpip, ClearInboundDropsOnlyWhatIsBuffered) {
    connected();
    the().socket.receives.push_back({1, 0, "old"});
    // Stands for bytes still in the socket. ClearInbound makes no receive, so they reach the next
    // read, and an owner who wants silence must clear more than once.
    the().socket.receives.push_back({1, 0, "new"});
    ASSERT_EQ(line.BytesReady(), 1);
    line.ClearInbound();
    EXPECT_EQ(line.RxBytes, 0);
    EXPECT_EQ(line.ReadByte(), 'n');
    line.Sock = 0;
}

TEST_F(ScriptedTcpip, ClearOutboundDiscardsTheStagedBytes) {
    connected();
    line.BufferByte('a');
    line.BufferByte('b');
    line.ClearOutbound();
    EXPECT_EQ(line.TxBytes, 0);
    // A flush with nothing staged makes no send, so no empty block reaches the platform.
    line.UnbufferBytes();
    EXPECT_TRUE(the().socket.sent.empty());
    line.Sock = 0;
}

// Each send loop: SendBytes and the flush, on "hello".
void sendHello(TTcpip& t, bool flush) {
    std::string s = "hello";
    if (flush) {
        // Five bytes are far below the 128 that make BufferByte flush by itself, so the send
        // happens in UnbufferBytes and nowhere earlier.
        for (char ch : s) t.BufferByte(static_cast<uint8_t>(ch));
        t.UnbufferBytes();
    } else {
        t.SendBytes(support::bytes(s), 5);
    }
}

// The calls of a send loop, as a text: S a send, P1 a 1 ms pause, W4 a
// 4 ms wait for room, Z8 an 8 ms sleep instead of a wait.
std::string sendTrace() {
    std::string trace;
    size_t pause = 0, wait = 0;
    for (Call c : the().calls) {
        if (c == Call::SocketSend) trace += "S ";
        if (c == Call::Sleep) {
            // calls holds only the kind of each call. The lengths are in separate lists in the
            // same order, so pause and wait step through them alongside; clearing one list without
            // the others would pair them wrongly.
            const uint32_t ms = the().sleeps[pause++];
            trace += (ms == 1 ? "P" : "Z") + std::to_string(ms) + " ";
        }
        if (c == Call::SocketWaitWritable) trace += "W" + std::to_string(the().socket.writeWaits[wait++]) + " ";
    }
    // Drops the space after the last entry. A trace without entries is left alone, as pop_back on
    // an empty string is undefined.
    if (!trace.empty()) trace.pop_back();
    return trace;
}

// After a send that took bytes, or lost the line, the loop pauses 1 ms; a
// socket without room is waited on until it can take bytes.
TEST_F(ScriptedTcpip, SendOutcomes) {
    struct Case {
        const char* name;
        std::vector<script::SocketAnswer> answers;
        std::vector<std::string> sent;
        uint16_t dropped;
        const char* trace;
    };
    // When the script has no answer left, a send takes everything offered: {2} and {1} give "he"
    // and "l", then "lo" goes out whole. A reset still gets its pause, because the loop ends only
    // after it.
    const Case cases[] = {
        {"all at once", {}, {"hello"}, 0, "S P1"},
        {"short sends", {{2}, {1}}, {"he", "l", "lo"}, 0, "S P1 S P1 S P1"},
        // The wait promised room the send did not find: a sleep, not a spin.
        {"would block, retried", {{-1, kSocketWouldBlock}, {-1, kSocketWouldBlock}}, {"hello"}, 0, "S W1 S Z2 S P1"},
        {"no buffer space, retried", {{-1, kSocketNoBufferSpace}}, {"hello"}, 0, "S W1 S P1"},
        {"reset", {{-1, kReset}}, {}, 1, "S P1"},
        {"reset after a short send", {{3}, {-1, kReset}}, {"hel"}, 1, "S P1 S P1"},
    };
    for (int flush = 0; flush < 2; ++flush) {
        for (const Case& c : cases) {
            script::reset();
            TTcpip t;
            t.Sock = 9;
            the().socket.sends.assign(c.answers.begin(), c.answers.end());
            sendHello(t, flush);
            const std::string name = std::string(c.name) + (flush ? ", flush" : ", SendBytes");
            EXPECT_EQ(the().socket.sent, c.sent) << name;
            EXPECT_EQ(t.Dropped, c.dropped) << name;
            EXPECT_EQ(sendTrace(), c.trace) << name;
            if (flush) {
                // A flush that loses the line keeps what was not sent: all of "hello" when the
                // first send fails, "lo" when "hel" had gone out.
                EXPECT_EQ(staged(t), c.dropped ? std::string("hello").substr(c.sent.empty() ? 0 : 3) : "") << name;
            }
            t.Sock = 0;
        }
    }
}

// A socket that stays full: the loop sleeps in the platform in slices that
// grow to 50 ms, sends again only once the socket has room, starts the
// slices afresh after bytes went out, and looks at Abort and the carrier
// after every slice.
TEST_F(ScriptedTcpip, AFullSocketIsWaitedOnInGrowingSlices) {
    const script::SocketAnswer full{-1, kSocketWouldBlock};
    struct Case {
        const char* name;
        std::vector<script::SocketAnswer> answers;
        std::vector<bool> writable;
        std::function<void(TTcpip&, Call)> meanwhile;
        std::vector<std::string> sent;
        const char* trace;
    };
    // Builds a hook that acts once, during the nth wait for room. The number and the action are
    // captured by value, since the hook is called long after this lambda has returned.
    const auto onWait = [](size_t n, std::function<void(TTcpip&)> act) {
        return [n, act](TTcpip& t, Call c) {
            if (c == Call::SocketWaitWritable && the().count(c) == n) act(t);
        };
    };
    // With no writable answers a wait reports room. If the send then fails all the same, the next
    // slice is a sleep and the one after it a wait again, with lengths that keep doubling: W1, Z2,
    // W4, Z8. Where Abort or a lost carrier ends the loop there is no closing P1, and room found
    // during the same slice is not used.
    const Case cases[] = {
        {"room after eight slices", {full}, {false, false, false, false, false, false, false, true}, nullptr,
         {"hello"}, "S W1 W2 W4 W8 W16 W32 W50 W50 S P1"},
        {"slices start afresh after bytes went out", {full, {2}, full}, {false, true, false, true}, nullptr,
         {"he", "llo"}, "S W1 W2 S P1 S W1 W2 S P1"},
        {"no buffer space while the socket looks writable",
         {{-1, kSocketNoBufferSpace}, {-1, kSocketNoBufferSpace}, {-1, kSocketNoBufferSpace}, {-1, kSocketNoBufferSpace}},
         {}, nullptr, {"hello"}, "S W1 S Z2 S W4 S Z8 S P1"},
        {"Abort during the third slice", {full}, std::vector<bool>(20, false),
         onWait(3, [](TTcpip& t) { t.Abort = 1; }), {}, "S W1 W2 W4"},
        {"carrier lost during the third slice", {full}, std::vector<bool>(20, false),
         onWait(3, [](TTcpip& t) { t.Dropped = 1; }), {}, "S W1 W2 W4"},
        {"Abort during a slice that found room", {full}, {false, true},
         onWait(2, [](TTcpip& t) { t.Abort = 1; }), {}, "S W1 W2"},
    };
    for (int flush = 0; flush < 2; ++flush) {
        for (const Case& c : cases) {
            script::reset();
            TTcpip t;
            t.Sock = 9;
            the().socket.sends.assign(c.answers.begin(), c.answers.end());
            the().socket.writable.assign(c.writable.begin(), c.writable.end());
            // The hook holds references to t and c, so it is removed below before t is destroyed.
            if (c.meanwhile) the().onCall = [&t, &c](Call made) { c.meanwhile(t, made); };
            sendHello(t, flush);
            const std::string name = std::string(c.name) + (flush ? ", flush" : ", SendBytes");
            EXPECT_EQ(the().socket.sent, c.sent) << name;
            EXPECT_EQ(sendTrace(), c.trace) << name;
            // A loop waiting for room must not wake for incoming bytes: it does not read them, so
            // the socket would stay readable and the wait would return at once.
            EXPECT_EQ(the().count(Call::SocketWaitReadable), 0u) << name;
            the().onCall = nullptr;
            t.Sock = 0;
        }
    }
}

TEST_F(ScriptedTcpip, SendBytesOfNothingPausesOnce) {
    connected();
    uint8_t none = 0;
    // The loop's pause comes before its check for remaining bytes, so it runs once even for a
    // count of 0.
    line.SendBytes(&none, 0);
    EXPECT_EQ(the().count(Call::SocketSend), 0u);
    EXPECT_EQ(the().sleeps, std::vector<uint32_t>{1});
    line.Sock = 0;
}

TEST_F(ScriptedTcpip, SendByteMakesOneAttemptAndNoPause) {
    connected();
    the().socket.sends.push_back({-1, kReset});
    line.SendByte('x');
    EXPECT_EQ(the().count(Call::SocketSend), 1u);
    EXPECT_EQ(the().count(Call::SocketLastError), 0u) << "its result is not looked at";
    EXPECT_TRUE(the().sleeps.empty());
    // A refused byte is simply gone, and the owner is not told. The loss shows only when a later
    // receive or SendBytes meets the error.
    EXPECT_EQ(line.Dropped, 0);
    line.Sock = 0;
}

TEST_F(ScriptedTcpip, RetriesStopOnAbort) {
    connected();
    // Far more refusals than needed: if Abort were missed, the count would show more than three
    // sends instead of the loop ending by a success.
    for (int i = 0; i < 100; ++i) the().socket.sends.push_back({-1, kSocketWouldBlock});
    abortAfter(Call::SocketSend, 3);
    std::string s = "hello";
    line.SendBytes(support::bytes(s), 5);
    EXPECT_EQ(the().count(Call::SocketSend), 3u);

    // A flush stopped by Abort after part went out keeps the rest in order.
    script::reset();
    line.Abort = 0;
    // 128 bytes fill the staging block, so BufferBytes flushes by itself. The first send takes 50,
    // the second is refused and sets Abort, and the 78 bytes from 50 on stay staged.
    the().socket.sends = {{50}, {-1, kSocketWouldBlock}};
    abortAfter(Call::SocketSend, 2);
    std::string block = support::ascending(0, 128);
    line.BufferBytes(support::bytes(block), 128);
    EXPECT_EQ(the().socket.sent, std::vector<std::string>{support::ascending(0, 50)});
    EXPECT_EQ(staged(line), support::ascending(50, 78));
    line.Abort = 0;
    // The hook must go before the next flush: two sends have already been counted, so it would set
    // Abort again at the third.
    the().onCall = nullptr;
    line.UnbufferBytes();
    EXPECT_EQ(the().socket.sent.back(), support::ascending(50, 78));
    EXPECT_EQ(line.TxBytes, 0);
    line.Sock = 0;
}

TEST_F(ScriptedTcpip, BufferBytes) {
    struct Case {
        const char* name;
        uint32_t sock;
        uint16_t dropped;
        uint16_t abort;
        uint16_t count;
        std::vector<size_t> sends;  // sizes
        uint16_t staged;
    };
    // 300 bytes, Abort, and a line that cannot drain: the staging table
    // (staging_test) has them for every staging line.
    const Case cases[] = {
        {"count 0", 9, 0, 0, 0, {}, 0},
        {"dropped, a small block", 9, 1, 0, 20, {}, 20},
    };
    for (const Case& c : cases) {
        script::reset();
        TTcpip t;
        t.Sock = c.sock;
        t.Dropped = c.dropped;
        t.Abort = c.abort;
        std::string s(300, 'b');
        t.BufferBytes(support::bytes(s), c.count);
        std::vector<size_t> sizes;
        for (const auto& w : the().socket.sent) sizes.push_back(w.size());
        EXPECT_EQ(sizes, c.sends) << c.name;
        EXPECT_EQ(t.TxBytes, c.staged) << c.name;
        t.Sock = 0;
    }
}

TEST_F(ScriptedTcpip, BufferBytesStopsWhenAFlushLosesTheLine) {
    connected();
    // Both answers are used up by the first flush. The carrier is looked at before more is taken,
    // so the other 300 - 128 = 172 bytes are not staged, and BufferBytes does not report this: the
    // owner has to check Carrier.
    the().socket.sends = {{100}, {-1, kReset}};
    std::string s(300, 'c');
    line.BufferBytes(support::bytes(s), 300);
    EXPECT_EQ(line.Dropped, 1);
    // 128 staged, 100 sent, the reset: 28 left, and no more taken.
    EXPECT_EQ(line.TxBytes, 28);
    line.Sock = 0;
}

}  // namespace
