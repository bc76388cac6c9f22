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

}  // namespace comm
