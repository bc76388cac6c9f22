// The guard of comm's binary interface: a module built from its own frozen
// declaration of the classes (comm_abi.h), never from comm's headers, as a
// separately built engine or owner is. It makes each transport through
// comm's exported constructors, sets it up through the members it binds by
// name, calls every dispatch slot through its own table on a real line and
// reads the shared data at its own offsets. A moved member or a reordered
// operation in comm then shows as a wrong answer, a byte in the wrong place
// or nothing on the line.

#include "tests/abi/comm_abi.h"  // first: nothing of comm's may come before it

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>

#include "tests/support/bytes.h"
#include "tests/support/process.h"
#include "tests/support/raw_socket.h"
#include "tests/support/unchanged.h"

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <fcntl.h>
#  include <poll.h>
#  include <sys/ioctl.h>
#  include <termios.h>
#  include <unistd.h>

#  include "tests/support/pty.h"
#endif

#if defined(COMM_API)
#  error "one of comm's own headers came in"
#endif

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kBound = std::chrono::seconds(10);

// Hides the object's class from the optimiser, so that every call below
// takes the slot of the frozen table rather than the override by name.
TCom* opaque(TCom* line) {
    asm volatile("" : "+r"(line));
    return line;
}

using support::text;

unsigned char kBc[] = {'b', 'c'};
unsigned char kTu[] = {'t', 'u'};

// --- Raw pipe ends, the peer's side of a pipe line -----------------------

#if defined(_WIN32)
using End = HANDLE;
const End kNoEnd = nullptr;
bool makePipe(End& readEnd, End& writeEnd) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    return CreatePipe(&readEnd, &writeEnd, &inherit, 0) != 0;
}
void* asArgument(End e) { return e; }
End fromMember(int value) { return reinterpret_cast<End>(static_cast<intptr_t>(value)); }
void closeEnd(End e) { CloseHandle(e); }
void keepOutOfChildren(End e) { SetHandleInformation(e, HANDLE_FLAG_INHERIT, 0); }
support::End toSupport(End e) { return reinterpret_cast<support::End>(e); }
void put(End e, const std::string& bytes) {
    DWORD n = 0;
    WriteFile(e, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
}
// Bytes waiting now; -1 once the writer has gone and nothing is left.
long waiting(End e) {
    DWORD count = 0;
    return PeekNamedPipe(e, nullptr, 0, nullptr, &count, nullptr) ? static_cast<long>(count) : -1;
}
std::string takeNow(End e, long count) {
    std::string got(static_cast<size_t>(count), '\0');
    DWORD n = 0;
    if (count > 0) ReadFile(e, got.data(), static_cast<DWORD>(count), &n, nullptr);
    got.resize(n);
    return got;
}
void pause() { Sleep(1); }
#else
using End = int;
const End kNoEnd = -1;
bool makePipe(End& readEnd, End& writeEnd) {
    int ends[2];
    if (pipe(ends) != 0) return false;
    readEnd = ends[0];
    writeEnd = ends[1];
    return true;
}
void* asArgument(End e) { return reinterpret_cast<void*>(static_cast<intptr_t>(e)); }
End fromMember(int value) { return value; }
void closeEnd(End e) { close(e); }
void keepOutOfChildren(End e) { fcntl(e, F_SETFD, FD_CLOEXEC); }
support::End toSupport(End e) { return e; }
void put(End e, const std::string& bytes) { ASSERT_EQ(write(e, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }
long waiting(End e) {
    pollfd p{e, POLLIN, 0};
    if (poll(&p, 1, 0) != 1) return 0;
    int count = 0;
    if (ioctl(e, FIONREAD, &count) != 0) return -1;
    return count > 0 ? count : -1;  // readable with nothing in it: the writer has gone
}
std::string takeNow(End e, long count) {
    std::string got(static_cast<size_t>(count > 0 ? count : 0), '\0');
    const ssize_t n = count > 0 ? read(e, got.data(), got.size()) : 0;
    got.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return got;
}
void pause() { usleep(1000); }
#endif

// What arrives at `e` until `count` bytes are in or the bound passes.
std::string take(End e, size_t count) {
    std::string got;
    for (const auto until = Clock::now() + kBound; got.size() < count && Clock::now() < until;) {
        const long n = waiting(e);
        if (n < 0) break;
        if (n == 0)
            pause();
        else
            got += takeNow(e, std::min<long>(n, static_cast<long>(count - got.size())));
    }
    return got;
}

// --- The pipe line ---------------------------------------------------------

// Every slot on a pipe pair whose peer ends this test holds.
TEST(AbiGuard, TPipeSlotsOnAPipePair) {
    support::Unchanged unchanged;
    End inRead, inWrite, outRead, outWrite;  // the line reads inRead, writes outWrite
    ASSERT_TRUE(makePipe(inRead, inWrite));
    ASSERT_TRUE(makePipe(outRead, outWrite));
    TPipe* pipe = new TPipe;
    ASSERT_EQ(pipe->ConnectServer(asArgument(inRead), asArgument(outWrite)), 1);
    EXPECT_EQ(pipe->WaitClient(), 0);
    TCom* line = opaque(pipe);
    EXPECT_EQ(line->Abort, 0);
    EXPECT_EQ(line->RxBytes, 0);
    EXPECT_EQ(line->TxBytes, 0);

    // The pipe's key test clears Abort before it looks; the carrier is 1.
    line->Abort = 5;
    EXPECT_EQ(line->BytesReady(), 0);
    EXPECT_EQ(line->Abort, 0);
    EXPECT_EQ(line->Carrier(), 1);

    put(inWrite, "xyz");
    EXPECT_EQ(line->BytesReady(), 1);
    EXPECT_EQ(line->RxBytes, 0) << "the pipe line keeps no received bytes";
    EXPECT_EQ(line->ReadByte(), 'x');
    unsigned char dest[8] = {};
    EXPECT_EQ(line->ReadBytes(dest, sizeof dest), 2);
    EXPECT_EQ(text(dest, 2), "yz");
    put(inWrite, "q");
    line->ClearInbound();  // bytes waiting in the pipe stay
    EXPECT_EQ(line->ReadByte(), 'q');

    line->BufferByte('a');
    line->BufferBytes(kBc, 2);
    EXPECT_EQ(line->TxBytes, 3);
    EXPECT_EQ(text(line->TxBuffer, 3), "abc");
    EXPECT_EQ(waiting(outRead), 0) << "staging wrote";
    line->SendByte('s');
    EXPECT_EQ(take(outRead, 1), "s");
    line->SendBytes(kTu, 2);
    EXPECT_EQ(take(outRead, 2), "tu");
    EXPECT_EQ(line->TxBytes, 3) << "direct output touched the staged bytes";
    line->UnbufferBytes();
    EXPECT_EQ(line->TxBytes, 0);
    EXPECT_EQ(take(outRead, 3), "abc");
    line->BufferByte('z');
    line->ClearOutbound();
    EXPECT_EQ(line->TxBytes, 0);
    line->UnbufferBytes();
    EXPECT_EQ(waiting(outRead), 0) << "a cleared byte was written";

    // Abort as the owner sets it, at the frozen offset: staging stops.
    line->Abort = 1;
    line->BufferBytes(kBc, 2);
    EXPECT_EQ(line->TxBytes, 0);
    line->Abort = 0;

    // The writer gone: the key test answers 0 and sets Abort.
    closeEnd(inWrite);
    EXPECT_EQ(line->BytesReady(), 0);
    EXPECT_EQ(line->Abort, 1);

    // The deleting destructor closes the line's ends: its writing end's
    // reader sees the end of the pipe.
    delete line;
    EXPECT_EQ(take(outRead, 1), "");
    EXPECT_LT(waiting(outRead), 0) << "the line's writing end is still open";
    closeEnd(outRead);
}

// The creating side: Initialize makes both pipes, whose peer ends carry
// bytes both ways; the complete-object destructor, called on its own,
// releases all four ends.
TEST(AbiGuard, TPipeInitializeAndTheCompleteDestructor) {
    support::Unchanged unchanged;
    alignas(TPipe) unsigned char storage[sizeof(TPipe)];
    TCom* line = opaque(new (storage) TPipe);
    TPipe& pipe = *reinterpret_cast<TPipe*>(storage);
    ASSERT_EQ(pipe.Initialize(), 1);
    for (int end : {pipe.PeerRxPipe, pipe.PeerTxPipe, pipe.RxPipe, pipe.TxPipe}) EXPECT_NE(end, -1);
    put(fromMember(pipe.PeerTxPipe), "k");
    EXPECT_EQ(line->ReadByte(), 'k');
    line->SendByte('m');
    EXPECT_EQ(take(fromMember(pipe.PeerRxPipe), 1), "m");
    line->~TCom();
}

// --- The TCP/IP line -------------------------------------------------------

// A listening line, a raw caller, and the line that accepted it.
class AbiTcpip : public testing::Test {
protected:
    void SetUp() override {
        raw::startup();
        listener = new TTcpip;
        ASSERT_EQ(listener->Initialize(0, 0), 1);
        ASSERT_NE(listener->Listener, 0u);
        EXPECT_EQ(listener->Sock, 0u);
        port = raw::localPort(listener->Listener);
    }
    void TearDown() override {
        if (peer != raw::kNone) raw::closeSocket(peer);
        delete opaque(listener);
    }

    // WaitClient never waits: ask until the caller is seen.
    unsigned short accept(TTcpip& line) {
        for (const auto until = Clock::now() + kBound; Clock::now() < until; pause())
            if (const unsigned short n = line.WaitClient()) return n;
        return 0;
    }

    // The key test until it answers 1, for bytes still on their way.
    static unsigned short ready(TCom* line) {
        for (const auto until = Clock::now() + kBound; Clock::now() < until; pause())
            if (line->BytesReady() == 1) return 1;
        return 0;
    }

    support::Unchanged unchanged;
    TTcpip* listener = nullptr;
    unsigned short port = 0;
    raw::Socket peer = raw::kNone;
};

TEST_F(AbiTcpip, SlotsOnALoopbackConnection) {
    peer = raw::connectTo(port);
    ASSERT_NE(peer, raw::kNone);
    const unsigned short number = accept(*listener);
    ASSERT_NE(number, 0);
    EXPECT_EQ(listener->Sock, number);
    EXPECT_STREQ(listener->ClientIP, "127.0.0.1");
    TCom* line = opaque(listener);

    EXPECT_EQ(line->BytesReady(), 0);
    EXPECT_EQ(line->Carrier(), 1);
    raw::sendAll(peer, "xyz");
    ASSERT_EQ(ready(line), 1);
    EXPECT_EQ(line->RxBytes, 3);
    EXPECT_EQ(text(line->RxBuffer, 3), "xyz");
    EXPECT_EQ(line->ReadByte(), 'x');
    EXPECT_EQ(line->RxBytes, 2);
    unsigned char dest[8] = {};
    EXPECT_EQ(line->ReadBytes(dest, sizeof dest), 2);
    EXPECT_EQ(text(dest, 2), "yz");
    raw::sendAll(peer, "qw");
    ASSERT_EQ(ready(line), 1);
    EXPECT_EQ(line->Carrier(), 1);
    EXPECT_EQ(line->RxBytes, 2) << "the carrier refilled";
    line->ClearInbound();
    EXPECT_EQ(line->RxBytes, 0);

    line->BufferByte('a');
    line->BufferBytes(kBc, 2);
    EXPECT_EQ(line->TxBytes, 3);
    EXPECT_EQ(text(line->TxBuffer, 3), "abc");
    EXPECT_FALSE(raw::readable(peer, 0)) << "staging sent";
    line->SendByte('s');
    line->SendBytes(kTu, 2);
    EXPECT_EQ(line->TxBytes, 3) << "direct output touched the staged bytes";
    line->UnbufferBytes();
    EXPECT_EQ(line->TxBytes, 0);
    EXPECT_EQ(raw::receive(peer, 6), "stuabc");
    line->BufferByte('z');
    line->ClearOutbound();
    EXPECT_EQ(line->TxBytes, 0);

    // Abort at the frozen offset: the key test and the reads answer 0
    // even with bytes buffered, which stay for later.
    raw::sendAll(peer, "w");
    ASSERT_EQ(ready(line), 1);
    line->Abort = 1;
    EXPECT_EQ(line->BytesReady(), 0);
    EXPECT_EQ(line->ReadByte(), 0);
    line->Abort = 0;
    EXPECT_EQ(line->ReadByte(), 'w');

    // The caller hangs up: the line is lost, its carrier 0.
    raw::closeSocket(peer);
    peer = raw::kNone;
    for (const auto until = Clock::now() + kBound; line->Carrier() == 1 && Clock::now() < until; pause())
        line->BytesReady();
    EXPECT_EQ(line->Carrier(), 0);
    EXPECT_EQ(listener->Dropped, 1);
}

// Calling out, the by-name set-up members, and the deleting destructor,
// which closes the connection: the other side reads its end.
TEST_F(AbiTcpip, ConnectServerClosePortAndTheDestructor) {
    TTcpip* caller = new TTcpip;
    ASSERT_EQ(caller->ConnectServer("127.0.0.1", port), 1);
    EXPECT_NE(caller->Sock, 0u);
    const unsigned short number = accept(*listener);
    ASSERT_NE(number, 0);
    TCom* out = opaque(caller);
    TCom* in = opaque(listener);
    out->SendByte('h');
    ASSERT_EQ(ready(in), 1);
    EXPECT_EQ(in->ReadByte(), 'h');
    delete out;
    for (const auto until = Clock::now() + kBound; in->Carrier() == 1 && Clock::now() < until; pause())
        in->BytesReady();
    EXPECT_EQ(in->Carrier(), 0) << "the caller's destructor left its socket open";
    listener->ClosePort();
    EXPECT_EQ(listener->Sock, 0u);
    EXPECT_EQ(listener->Listener, 0u);
}

// --- The serial line -------------------------------------------------------

// A port that was never opened, on every platform: the data at the frozen
// offsets is what the slots work on.
TEST(AbiGuard, TSerialSlotsOnAPortNeverOpened) {
    support::Unchanged unchanged;
    TSerial* serial = new TSerial;
    EXPECT_STREQ(serial->Device, "COM2");
    EXPECT_EQ(serial->Baud, 19200u);
    EXPECT_EQ(serial->DataBits, 8);
    EXPECT_EQ(serial->Parity, 'N');
    EXPECT_EQ(serial->StopBits, 1);
    EXPECT_EQ(serial->PortHandle, -1);
    std::strcpy(serial->Device, "no-such-port-for-the-abi-guard");
    EXPECT_EQ(serial->Initialize(), 0);
    serial->SetParameters(9600, 7, 'E', 2);
    serial->SetDTR(0);
    serial->SetRTS(0);
    TCom* line = opaque(serial);

    EXPECT_EQ(line->BytesReady(), 0);
    EXPECT_EQ(line->Carrier(), 0);
    // Received bytes as a refill leaves them: served from RxNext on, though
    // a port never opened is never ready.
    std::memcpy(line->RxBuffer, "xyz", 3);
    line->RxNext = line->RxBuffer;
    line->RxBytes = 3;
    EXPECT_EQ(line->BytesReady(), 0);
    EXPECT_EQ(line->Carrier(), 0);
    EXPECT_EQ(line->ReadByte(), 'x');
    EXPECT_EQ(line->RxNext, line->RxBuffer + 1);
    EXPECT_EQ(line->RxBytes, 2);
    unsigned char dest[8] = {};
    EXPECT_EQ(line->ReadBytes(dest, 1), 1);
    EXPECT_EQ(dest[0], 'y');
    EXPECT_EQ(line->ReadBytes(dest, sizeof dest), 1);
    EXPECT_EQ(dest[0], 'z');
    EXPECT_EQ(line->RxBytes, 0);
    EXPECT_EQ(line->ReadByte(), 0);
    EXPECT_EQ(line->ReadBytes(dest, sizeof dest), 0);

    // Nothing can be written: staged bytes stay, direct ones go nowhere.
    line->BufferByte('a');
    line->BufferBytes(kBc, 2);
    line->SendByte('s');
    line->SendBytes(kTu, 2);
    line->UnbufferBytes();
    EXPECT_EQ(line->TxBytes, 3);
    EXPECT_EQ(text(line->TxBuffer, 3), "abc");
    line->Abort = 1;
    line->BufferBytes(kBc, 2);
    EXPECT_EQ(line->TxBytes, 3) << "staged while Abort was set";
    line->BufferByte('d');  // the staging rule looks not at Abort
    EXPECT_EQ(text(line->TxBuffer, line->TxBytes), "abcd");
    delete line;
}

#if !defined(_WIN32)

bool portReadable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 10000) == 1;
}

// A pseudo-terminal as the port: the subordinate side's name as Device.
TEST(AbiGuard, TSerialSlotsOnAPty) {
    support::Unchanged unchanged;
    const support::Pty pty;
    ASSERT_TRUE(pty.opened());
    const int main = pty.main;
    const char* name = pty.name;
    ASSERT_LT(std::strlen(name), sizeof TSerial::Device);
    TSerial* serial = new TSerial;
    std::strcpy(serial->Device, name);
    serial->Baud = 38400;
    ASSERT_EQ(serial->Initialize(), 1);
    ASSERT_GE(serial->PortHandle, 0);
    termios settings{};
    ASSERT_EQ(tcgetattr(serial->PortHandle, &settings), 0);
    EXPECT_EQ(cfgetospeed(&settings), B38400) << "Baud not read at its offset";
    serial->SetParameters(9600, 8, 'N', 1);
    ASSERT_EQ(tcgetattr(serial->PortHandle, &settings), 0);
    EXPECT_EQ(cfgetospeed(&settings), B9600);
    serial->SetDTR(1);  // a pty has no modem lines: bound, called, no effect
    serial->SetRTS(1);
    TCom* line = opaque(serial);

    EXPECT_EQ(line->BytesReady(), 0);
    EXPECT_EQ(line->Carrier(), 0) << "a pty has no carrier";
    put(main, "xyz");
    ASSERT_TRUE(portReadable(serial->PortHandle));
    EXPECT_EQ(line->Carrier(), 0);
    EXPECT_EQ(line->RxBytes, 0) << "the carrier read the port";
    ASSERT_EQ(line->BytesReady(), 1);
    ASSERT_EQ(line->RxBytes, 3);
    EXPECT_EQ(text(line->RxBuffer, 3), "xyz");
    EXPECT_EQ(line->RxNext, line->RxBuffer);
    EXPECT_EQ(line->ReadByte(), 'x');
    unsigned char dest[8] = {};
    EXPECT_EQ(line->ReadBytes(dest, sizeof dest), 2);
    EXPECT_EQ(text(dest, 2), "yz");
    put(main, "q");
    ASSERT_TRUE(portReadable(serial->PortHandle));
    ASSERT_EQ(line->BytesReady(), 1);
    EXPECT_EQ(line->RxBytes, 1);
    line->ClearInbound();
    EXPECT_EQ(line->RxBytes, 0);

    line->BufferByte('a');
    line->BufferBytes(kBc, 2);
    EXPECT_EQ(line->TxBytes, 3);
    EXPECT_EQ(text(line->TxBuffer, 3), "abc");
    line->SendByte('s');
    EXPECT_EQ(take(main, 1), "s");
    line->SendBytes(kTu, 2);
    EXPECT_EQ(take(main, 2), "tu");
    EXPECT_EQ(line->TxBytes, 3);
    line->UnbufferBytes();
    EXPECT_EQ(take(main, 3), "abc");
    EXPECT_EQ(line->TxBytes, 0);
    line->BufferByte('z');
    line->ClearOutbound();
    EXPECT_EQ(line->TxBytes, 0);

    const int port = serial->PortHandle;
    delete line;
    EXPECT_EQ(fcntl(port, F_GETFD), -1) << "the destructor left the port open";
}

#endif

// --- The console, in a child process ---------------------------------------

// The child (abi_console_child) makes a TStdio and calls one slot per
// command line on its standard input, answering on its standard error; the
// transport's output goes to its standard output, a pipe here. On POSIX
// the child's controlling terminal is a pty whose other side types; on
// Windows the child has no console, so nobody can type.
class ConsoleChild {
public:
    ConsoleChild() {
        End childIn = kNoEnd, childOut = kNoEnd, childErr = kNoEnd;
        if (!makePipe(childIn, commands_) || !makePipe(output_, childOut) || !makePipe(replies_, childErr)) return;
        for (End mine : {commands_, output_, replies_}) keepOutOfChildren(mine);
        support::ChildSetup setup;
        setup.input = toSupport(childIn);
        setup.output = toSupport(childOut);
        setup.error = toSupport(childErr);
        setup.detached = true;
#if !defined(_WIN32)
        if (!terminal_.opened()) return;
        keepOutOfChildren(terminal_.main);
        setup.terminal = terminal_.sub;
#endif
        started_ = process_.start(ABI_CONSOLE_CHILD, {}, setup);
#if !defined(_WIN32)
        terminal_.closeSub();
#endif
        for (End theirs : {childIn, childOut, childErr}) closeEnd(theirs);
    }

    ~ConsoleChild() {
        if (commands_ != kNoEnd) closeEnd(commands_);  // the child ends at the end of its commands
        process_.wait();
        for (End mine : {output_, replies_})
            if (mine != kNoEnd) closeEnd(mine);
    }

    bool started() const { return started_; }

    // One command, its one-line answer (without the line end).
    std::string ask(const std::string& command) {
        put(commands_, command + "\n");
        std::string answer;
        for (const auto until = Clock::now() + kBound; Clock::now() < until;) {
            const long n = waiting(replies_);
            if (n < 0) break;
            if (n == 0) {
                pause();
                continue;
            }
            answer += takeNow(replies_, 1);
            if (!answer.empty() && answer.back() == '\n') {
                answer.pop_back();
                if (!answer.empty() && answer.back() == '\r') answer.pop_back();
                return answer;
            }
        }
        return "no answer to " + command + " (" + answer + ")";
    }

    // What the transport has written so far and nobody has taken. The child
    // writes before it answers, so this is complete once an answer came.
    std::string output() {
        const long n = waiting(output_);
        return n > 0 ? takeNow(output_, n) : "";
    }

    void type(const std::string& keys) {
#if !defined(_WIN32)
        put(terminal_.main, keys);
#else
        (void)keys;
#endif
    }

    // The key test until it answers 1, for keys on their way.
    bool keyArrives() {
        for (const auto until = Clock::now() + kBound; Clock::now() < until; pause())
            if (ask("BytesReady") == "1") return true;
        return false;
    }

private:
    bool started_ = false;
    End commands_ = kNoEnd, output_ = kNoEnd, replies_ = kNoEnd;
    support::Child process_;
#if !defined(_WIN32)
    support::Pty terminal_;  // the child's controlling terminal; we type on its main side
#endif
};

TEST(AbiGuard, TStdioSlotsInAChildProcess) {
    ConsoleChild child;
    ASSERT_TRUE(child.started());
    ASSERT_EQ(child.ask("layout"), "0 0 0") << "Abort, RxBytes and TxBytes after construction";
    EXPECT_EQ(child.ask("Initialize"), "1");

    // Output shares one stream: staged bytes wait in it until a direct one
    // or the flush sends them; a line feed leaves as CR LF.
    EXPECT_EQ(child.ask("BufferByte 61"), "ok");
    EXPECT_EQ(child.ask("BufferBytes 62 63"), "ok");
    EXPECT_EQ(child.output(), "") << "staging flushed";
    EXPECT_EQ(child.ask("layout"), "0 0 0") << "the console stages in its stream, not in TxBuffer";
    EXPECT_EQ(child.ask("SendByte 64"), "ok");
    EXPECT_EQ(child.output(), "abcd");
    EXPECT_EQ(child.ask("SendBytes 65 0a 66"), "ok");
    EXPECT_EQ(child.output(), "e\r\nf");
    EXPECT_EQ(child.ask("BufferBytes 67 68"), "ok");
    EXPECT_EQ(child.ask("ClearOutbound"), "ok");
    EXPECT_EQ(child.ask("ClearInbound"), "ok");
    EXPECT_EQ(child.output(), "");
    EXPECT_EQ(child.ask("UnbufferBytes"), "ok");
    EXPECT_EQ(child.output(), "gh") << "ClearOutbound dropped what the console had written";

#if defined(_WIN32)
    // No console: nobody is on the line and nothing waits.
    EXPECT_EQ(child.ask("Carrier"), "0");
    EXPECT_EQ(child.ask("BytesReady"), "0");
    EXPECT_EQ(child.ask("ReadByte"), "0");
    EXPECT_EQ(child.ask("ReadBytes 8"), "0");
#else
    EXPECT_EQ(child.ask("Carrier"), "1");
    EXPECT_EQ(child.ask("BytesReady"), "0");
    child.type("x");
    ASSERT_TRUE(child.keyArrives());
    EXPECT_EQ(child.ask("Carrier"), "1");
    EXPECT_EQ(child.ask("ReadByte"), "120");
    child.type("y");
    ASSERT_TRUE(child.keyArrives());
    EXPECT_EQ(child.ask("ReadBytes 8"), "1 121");
    child.type("q");
    ASSERT_TRUE(child.keyArrives());
    EXPECT_EQ(child.ask("ClearInbound"), "ok");
    EXPECT_EQ(child.ask("BytesReady"), "0") << "type-ahead kept";
#endif
    EXPECT_EQ(child.ask("layout"), "0 0 0");
    EXPECT_EQ(child.ask("delete"), "ok");
    EXPECT_EQ(child.output(), "");
}

}  // namespace
