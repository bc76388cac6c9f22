#include "transport/pipe.h"

#include <atomic>
#include <cstring>

#include "transport/platform/pipe.h"
#include "transport/platform/sleep.h"
#include "transport/staging.h"

namespace {

namespace platform = comm::platform;
using platform::kNoPipe;

// A flush that the pipe did not take whole waits this long before the next
// attempt: the peer is behind.
constexpr uint32_t kFlushPauseMs = 10;

void setAbort(TPipe& line, uint16_t value) {
    std::atomic_ref<uint16_t>(line.Abort).store(value, std::memory_order_release);
}

// One write. A pipe nobody will read again sets Abort, the pipe's own sign
// of a peer gone, so the write loops end instead of retrying for ever.
uint32_t writeOnce(TPipe& line, const uint8_t* data, uint32_t count) {
    const platform::PipeWritten w = platform::pipeWrite(line.TxPipe, data, count);
    if (w.broken) setAbort(line, 1);
    return w.count;
}

// The staging rule, with the common case (room left after this byte) kept
// here in the loop instead of a call per byte.
inline void stage(TPipe& line, uint8_t b) {
    if (line.TxBytes + 1 < comm::kTxCapacity) {
        line.TxBuffer[line.TxBytes] = b;
        line.TxBytes = static_cast<uint16_t>(line.TxBytes + 1);
    } else {
        comm::stageByte(line, b);
    }
}

// Closes every end the line holds and marks it closed.
void closeEnds(TPipe& line) {
    for (int32_t* end : {&line.RxPipe, &line.TxPipe, &line.PeerRxPipe, &line.PeerTxPipe}) {
        if (*end != kNoPipe) platform::pipeClose(*end);
        *end = kNoPipe;
    }
}

}  // namespace

TPipe::TPipe() : PeerRxPipe(kNoPipe), PeerTxPipe(kNoPipe), RxPipe(kNoPipe), TxPipe(kNoPipe) {
    Abort = 0;
    RxBytes = 0;
    TxBytes = 0;
}

// Staged bytes are not written: the peer may be gone.
TPipe::~TPipe() { closeEnds(*this); }

uint16_t TPipe::Initialize() {
    // Ends held from an earlier set-up (one that failed half-way, or one
    // that succeeded) would be overwritten and never closed.
    closeEnds(*this);
    // Inbound: we read, the peer writes. When it fails the outbound pipe is
    // not attempted; when the outbound one fails the inbound stays open.
    if (!platform::pipeCreate(RxPipe, PeerTxPipe)) return 0;
    if (!platform::pipeCreate(PeerRxPipe, TxPipe)) return 0;
    platform::pipePrepareWriteEnd(TxPipe);
    return 1;
}

uint16_t TPipe::ConnectServer(void* rxPipe, void* txPipe) {
    RxPipe = static_cast<int32_t>(reinterpret_cast<intptr_t>(rxPipe));
    TxPipe = static_cast<int32_t>(reinterpret_cast<intptr_t>(txPipe));
    if (TxPipe != kNoPipe) platform::pipePrepareWriteEnd(TxPipe);
    return 1;
}

uint16_t TPipe::WaitClient() { return 0; }

// Abort follows the pipe: cleared before each look, set when it is broken.
uint16_t TPipe::BytesReady() {
    if (RxPipe == kNoPipe) return 0;
    setAbort(*this, 0);
    uint32_t waiting = 0;
    if (!platform::pipePeek(RxPipe, waiting)) {
        setAbort(*this, 1);
        return 0;
    }
    return waiting > 0 ? 1 : 0;
}

// The reads wait inside the platform and do not look at Abort.
uint8_t TPipe::ReadByte() {
    if (RxPipe == kNoPipe) return 0;
    uint8_t b = 0;
    return platform::pipeRead(RxPipe, &b, 1) == 1 ? b : 0;
}

uint16_t TPipe::ReadBytes(uint8_t* dest, uint16_t max) {
    if (RxPipe == kNoPipe || max == 0) return 0;
    return static_cast<uint16_t>(platform::pipeRead(RxPipe, dest, max));
}

void TPipe::BufferByte(uint8_t b) { stage(*this, b); }

// Byte by byte, as the staging rule has it, with Abort read before each.
// Bytes that are only stored, with no flush among them, are copied at once:
// no platform call falls between them, so nothing can tell the two apart.
void TPipe::BufferBytes(uint8_t* data, uint16_t count) {
    uint16_t i = 0;
    while (i < count && !comm::abortRequested(*this)) {
        if (TxBytes + 1 < comm::kTxCapacity) {
            const uint16_t room = static_cast<uint16_t>(comm::kTxCapacity - 1 - TxBytes);
            const uint16_t run = count - i < room ? static_cast<uint16_t>(count - i) : room;
            std::memcpy(TxBuffer + TxBytes, data + i, run);
            TxBytes = static_cast<uint16_t>(TxBytes + run);
            i = static_cast<uint16_t>(i + run);
        } else {
            comm::stageByte(*this, data[i++]);  // the 128th: stored, then the flush
        }
    }
}

uint16_t TPipe::Carrier() { return 1; }

void TPipe::ClearOutbound() { TxBytes = 0; }

// Bytes waiting in the pipe stay readable.
void TPipe::ClearInbound() {}

// Retries at once: the platform's write already waits a little for room.
void TPipe::SendByte(uint8_t b) {
    if (TxPipe == kNoPipe) return;
    while (!comm::abortRequested(*this))
        if (writeOnce(*this, &b, 1) == 1) return;
}

void TPipe::SendBytes(uint8_t* data, uint16_t count) {
    if (TxPipe == kNoPipe) return;
    uint32_t left = count;
    while (left > 0 && !comm::abortRequested(*this)) {
        const uint32_t n = writeOnce(*this, data, left);
        data += n;
        left -= n;
    }
}

void TPipe::UnbufferBytes() {
    if (TxPipe == kNoPipe) return;
    while (TxBytes > 0 && !comm::abortRequested(*this)) {
        const uint32_t n = writeOnce(*this, TxBuffer, TxBytes);
        const bool shortWrite = n < TxBytes;
        comm::dropWritten(*this, static_cast<uint16_t>(n));
        if (shortWrite && !comm::abortRequested(*this)) platform::sleepMilliseconds(kFlushPauseMs);
    }
}
