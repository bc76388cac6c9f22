// What the staging transports share beyond TCom's interface. Internal to
// comm: nothing here is exported.
#pragma once

#include <atomic>
#include <cstdint>

#include "transport/com.h"

namespace comm {

inline constexpr uint16_t kTxCapacity = sizeof(TCom::TxBuffer);
inline constexpr uint16_t kRxCapacity = sizeof(TCom::RxBuffer);

// Abort may be written by the owner's other thread while a loop runs; every
// pass reads it afresh through an atomic view.
inline bool abortRequested(TCom& line) {
    return std::atomic_ref<uint16_t>(line.Abort).load(std::memory_order_acquire) != 0;
}

// The staging rule of BufferByte: store, count, and flush through the
// dispatch table once 128 bytes are staged.
void stageByte(TCom& line, uint8_t b);

// After a flush wrote `written` of the staged bytes: keep the rest, in
// order, at the front of TxBuffer.
void dropWritten(TCom& line, uint16_t written);

// Asked before each pass of stageBlocks; true stops taking bytes.
using StopTest = bool (*)(TCom& line);

// BufferBytes of the block-copying lines: fills the free room of TxBuffer
// block by block and flushes through the dispatch table each time it is
// full. Bytes not taken once `stop` answers true are dropped, and so is the
// rest when a flush makes no room at all (no line, carrier gone), so that a
// line that cannot drain never hangs the caller.
void stageBlocks(TCom& line, const uint8_t* data, uint16_t count, StopTest stop);

// The slices, in milliseconds, of a waiting read that sleeps in the platform
// until the line is readable: short while input may follow at once, growing
// while the line stays silent, so that an idle line costs almost nothing and
// an Abort from another thread is seen within the longest slice. A byte that
// arrives ends a slice at once whatever its length.
class WaitSlices {
public:
    static constexpr uint32_t kFirst = 1;
    static constexpr uint32_t kLongest = 50;

    // The next slice to wait: 1, 2, 4, ... 32, then 50 on every later call.
    uint32_t next() {
        const uint32_t slice = slice_;
        slice_ = slice_ * 2 > kLongest ? kLongest : slice_ * 2;
        return slice;
    }

    // Back to the shortest slice, once bytes have arrived.
    void reset() { slice_ = kFirst; }

private:
    uint32_t slice_ = kFirst;
};

}  // namespace comm
