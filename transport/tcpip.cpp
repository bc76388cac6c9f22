#include "transport/tcpip.h"

#include <cstdio>
#include <cstring>

#include "transport/platform/sleep.h"
#include "transport/platform/socket.h"
#include "transport/staging.h"

namespace platform = comm::platform;

namespace {

// A burst of callers must all find room in the accept queue: where it is
// full, Linux answers further handshakes with SYN cookies and then drops
// their final ACK, leaving callers "connected" to nobody.
constexpr int kLeastBacklog = 64;

void writeDotted(char* text, uint32_t address) {
    std::snprintf(text, 16, "%ld.%ld.%ld.%ld", static_cast<long>(address >> 24 & 0xFF),
                  static_cast<long>(address >> 16 & 0xFF), static_cast<long>(address >> 8 & 0xFF),
                  static_cast<long>(address & 0xFF));
}

// Small writes go out at once: the line's own staging gathers them, and
// Nagle's wait for an acknowledgement would hold every flush after the
// first one back by the peer's delayed acknowledgement.
void readyDataSocket(uint32_t socket) {
    platform::socketSetNonBlocking(socket);
    platform::socketSetNoDelay(socket);
}

bool cannotMoveBytes(TTcpip& line) { return line.Sock == 0 || line.Dropped != 0 || comm::abortRequested(line); }

// One receive into the start of RxBuffer.
void refill(TTcpip& line) {
    const int got = platform::socketReceive(line.Sock, line.RxBuffer, comm::kRxCapacity);
    if (got > 0) {
        line.RxBytes = static_cast<uint16_t>(got);
        line.RxPos = 0;
    } else if (got == 0) {
        line.Dropped = 1;  // the peer has closed
    } else {
        line.RxBytes = 0;
        if (platform::socketLastError() != platform::kSocketWouldBlock) line.Dropped = 1;
    }
}

// Refills until bytes come, Abort is set or the connection is lost. Between
// two empty refills it sleeps in the platform until the socket is readable,
// so a silent line costs no processor; the slices only bound how late an
// Abort from another thread is seen, since bytes, a close or a reset end
// the wait at once. A wait whose time ran out has nothing to receive: only
// Abort and Dropped are looked at again.
//
// A last refill that did not fill the buffer took all the socket had, so
// the first refill would come back empty: the wait comes first then, and
// ends at once when bytes are already there. A wake-up costs a wait and a
// receive.
void waitForInput(TTcpip& line) {
    comm::WaitSlices slices;
    bool readable = line.RxPos >= comm::kRxCapacity;
    while (line.RxBytes == 0 && !comm::abortRequested(line) && line.Dropped == 0) {
        if (readable) {
            refill(line);
            if (line.RxBytes != 0 || line.Dropped != 0 || comm::abortRequested(line)) return;
        }
        readable = platform::socketWaitReadable(line.Sock, slices.next());
    }
}

// ReadByte when no byte can be served at once: no socket, nothing
// buffered, or Abort or Dropped set. Kept out of line so that the served
// byte's path stays short.
[[gnu::noinline]] uint8_t readByteWaiting(TTcpip& line) {
    if (line.Sock == 0) return 0;
    if (line.RxBytes == 0) waitForInput(line);
    // Buffered bytes stay for after the owner clears Abort.
    if (comm::abortRequested(line) || line.Dropped != 0 || line.RxBytes == 0) return 0;
    const uint8_t b = line.RxBuffer[line.RxPos];
    line.RxPos = static_cast<uint16_t>(line.RxPos + 1);
    line.RxBytes = static_cast<uint16_t>(line.RxBytes - 1);
    return b;
}

// Abort set or the carrier gone: every send, staging and wait loop ends.
bool stopRetrying(TCom& line) { return comm::abortRequested(line) || line.Carrier() != 1; }

enum class SendOutcome { Took, NoRoom, Lost };

// After a send: 10035 (would block) and 10055 (no buffer space) mean no
// room for now; anything else has lost the connection.
SendOutcome outcomeOfSend(TTcpip& line, int sent) {
    if (sent >= 0) return SendOutcome::Took;
    const int error = platform::socketLastError();
    if (error == platform::kSocketWouldBlock || error == platform::kSocketNoBufferSpace) return SendOutcome::NoRoom;
    line.Dropped = 1;
    return SendOutcome::Lost;
}

// What a send loop does between two sends. After bytes went out (or the
// line was lost) it pauses 1 ms, paced against the previous pause's end, so
// that a sleep which runs long does not lower the rate of 128 bytes per ms;
// the pace is this thread's, shared by every line it serves (sleep.h). A
// socket without room sleeps in the platform until it can take bytes, in
// slices that grow while it stays full, and Abort and the carrier are
// looked at after each slice, as after each pass: a caller who stops
// reading then costs no processor. A wait that promised room which the
// next send did not find (no buffer space lasts while the socket looks
// writable) is followed by a plain sleep of the slice, so that it never
// spins.
class SendPacing {
public:
    // False when the loop is to end: Abort set or the carrier gone.
    bool after(TTcpip& line, SendOutcome outcome) {
        if (outcome != SendOutcome::NoRoom) {
            slices_.reset();
            promised_ = false;
            platform::sleepPacedMilliseconds(1);
            return true;
        }
        for (;;) {
            const uint32_t slice = slices_.next();
            if (promised_) {
                platform::sleepMilliseconds(slice);
                promised_ = false;
                return true;
            }
            if (platform::socketWaitWritable(line.Sock, slice)) {
                promised_ = true;
                return true;
            }
            if (stopRetrying(line)) return false;
        }
    }

private:
    comm::WaitSlices slices_;
    bool promised_ = false;
};

}  // namespace

// The texts start empty and HostAddr at 0 until an operation writes them.
TTcpip::TTcpip() : ClientIP{}, ClientName{}, HostIP{}, HostAddr(0), Sock(0), Listener(0), Dropped(0), RxPos(0) {
    Abort = 0;
    RxBytes = 0;
    TxBytes = 0;
}

TTcpip::~TTcpip() { ClosePort(); }

uint16_t TTcpip::Initialize(uint16_t port, uint16_t socketNumber) {
    if (!platform::socketStartup()) return 0;

    // A machine whose name has no IPv4 record (a container's, often) can
    // still listen: the address reads 0.0.0.0.
    uint32_t address = 0;
    if (!platform::socketLocalHostAddress(address)) address = 0;
    HostAddr = address;
    writeDotted(HostIP, address);

    if (socketNumber != 0) {
        Sock = socketNumber;
        readyDataSocket(Sock);
        // As after a refill that filled the buffer: the first read receives
        // before it waits, so that a number that is no socket (a silent
        // pipe end never polls readable) is found and dropped at once.
        RxBytes = 0;
        RxPos = comm::kRxCapacity;
        return 1;
    }

    // A socket that was never made leaves "none", not the invalid-socket
    // value that would read as a socket to close.
    Listener = platform::socketOpenListener();
    if (Listener == platform::kInvalidSocket) {
        Listener = 0;
        return 0;
    }
    if (!platform::socketBind(Listener, port)) return 0;
    writeDotted(ClientIP, 0);  // the bound any-address
    platform::socketSetNonBlocking(Listener);
    const int largest = platform::socketLargestBacklog();
    if (!platform::socketListen(Listener, largest > kLeastBacklog ? largest : kLeastBacklog)) return 0;
    Sock = 0;
    return 1;
}

uint16_t TTcpip::WaitClient() {
    Sock = 0;  // forgotten, not closed: it may belong to a node by now
    uint32_t peer = 0;
    const uint32_t accepted = platform::socketAccept(Listener, peer);
    if (accepted == 0) return 0;
    // A number the 16-bit interface cannot carry, or would carry as "none",
    // could never be handed on or adopted.
    if (accepted > 0xFFFF || (accepted & 0xFFFF) == 0) {
        platform::socketClose(accepted);
        return 0;
    }
    Sock = accepted;
    // A new caller starts clean: an owner that serves callers on this very
    // object must not hand one caller's input or staged output to the next.
    RxBytes = 0;
    RxPos = 0;
    TxBytes = 0;
    writeDotted(ClientIP, peer);
    std::memcpy(ClientName, ClientIP, sizeof ClientIP);
    readyDataSocket(Sock);
    return static_cast<uint16_t>(Sock);
}

uint16_t TTcpip::ConnectServer(const char* host, uint16_t port) {
    if (!platform::socketStartup()) {
        Dropped = 1;
        return 0;
    }
    uint32_t address = 0;
    if (host != nullptr && host[0] >= '0' && host[0] <= '9') {
        // Never looked up by name. A text the converter refuses would aim
        // the connect at the broadcast address it answers with instead.
        address = platform::socketParseAddress(host);
        if (address == platform::kNoAddress && std::strcmp(host, "255.255.255.255") != 0) {
            Dropped = 1;
            return 0;
        }
    } else if (host == nullptr || !platform::socketLookupHost(host, address)) {
        Dropped = 1;
        return 0;
    }
    Sock = platform::socketOpenStream();
    if (Sock == platform::kInvalidSocket) {
        Sock = 0;
        Dropped = 1;
        return 0;
    }
    // Still blocking: this waits as long as the platform's attempt lasts.
    if (!platform::socketConnect(Sock, address, port)) {
        Dropped = 1;
        return 0;
    }
    readyDataSocket(Sock);
    HostAddr = platform::socketLocalAddress(Sock);
    return 1;
}

void TTcpip::ClosePort() {
    if (Sock != 0) {
        platform::socketClose(Sock);
        Sock = 0;
    }
    if (Listener != 0) {
        platform::socketClose(Listener);
        Listener = 0;
    }
}

uint16_t TTcpip::BytesReady() {
    if (cannotMoveBytes(*this)) return 0;
    if (RxBytes > 0) return 1;
    refill(*this);
    return RxBytes > 0 ? 1 : 0;
}

// A buffered byte on a live line is served with one load of each field the
// rules look at, Abort last, since only it can change behind our back.
uint8_t TTcpip::ReadByte() {
    const uint16_t buffered = RxBytes;
    if (buffered != 0 && Sock != 0 && Dropped == 0 && !comm::abortRequested(*this)) {
        const uint16_t at = RxPos;
        RxPos = static_cast<uint16_t>(at + 1);
        RxBytes = static_cast<uint16_t>(buffered - 1);
        return RxBuffer[at];
    }
    return readByteWaiting(*this);
}

uint16_t TTcpip::ReadBytes(uint8_t* dest, uint16_t max) {
    if (Sock == 0) return 0;
    waitForInput(*this);
    if (comm::abortRequested(*this) || Dropped != 0) return 0;
    const uint16_t n = max < RxBytes ? max : RxBytes;
    std::memcpy(dest, RxBuffer + RxPos, n);
    RxBytes = static_cast<uint16_t>(RxBytes - n);
    RxPos = static_cast<uint16_t>(RxPos + n);
    return n;
}

uint16_t TTcpip::Carrier() { return Dropped != 0 ? 0 : 1; }

// Staged bytes are dropped unsent, as on the serial and pipe lines, so the
// operation means the same on every line.
void TTcpip::ClearOutbound() { TxBytes = 0; }

void TTcpip::ClearInbound() { RxBytes = 0; }

// One attempt: a byte the socket does not take is lost.
void TTcpip::SendByte(uint8_t b) {
    if (cannotMoveBytes(*this)) return;
    platform::socketSend(Sock, &b, 1);
}

void TTcpip::SendBytes(uint8_t* data, uint16_t count) {
    if (cannotMoveBytes(*this)) return;
    SendPacing pacing;
    for (;;) {
        SendOutcome outcome = SendOutcome::Took;
        if (count > 0) {
            const int sent = platform::socketSend(Sock, data, count);
            if (sent > 0) {
                data += sent;
                count = static_cast<uint16_t>(count - sent);
            }
            outcome = outcomeOfSend(*this, sent);
        }
        if (!pacing.after(*this, outcome)) return;
        if (count == 0 || stopRetrying(*this)) return;
    }
}

void TTcpip::UnbufferBytes() {
    if (cannotMoveBytes(*this) || TxBytes == 0) return;
    SendPacing pacing;
    for (;;) {
        const int sent = platform::socketSend(Sock, TxBuffer, TxBytes);
        if (sent > 0) comm::dropWritten(*this, static_cast<uint16_t>(sent));
        if (!pacing.after(*this, outcomeOfSend(*this, sent))) return;
        if (TxBytes == 0 || stopRetrying(*this)) return;
    }
}

void TTcpip::BufferByte(uint8_t b) { comm::stageByte(*this, b); }

void TTcpip::BufferBytes(uint8_t* data, uint16_t count) {
    if (count == 0 || comm::abortRequested(*this)) return;
    // A dropped line still takes one block, up to the free room, and no
    // more: the carrier is asked before the first pass.
    if (Carrier() != 1) {
        const uint16_t room = static_cast<uint16_t>(comm::kTxCapacity - TxBytes);
        comm::stageBlocks(*this, data, count < room ? count : room, comm::abortRequested);
        return;
    }
    comm::stageBlocks(*this, data, count, stopRetrying);
}
