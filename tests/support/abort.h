// Abort set from another thread than the line's owner: a release store, as
// the line's waits read it (a plain store there would be a data race).
#pragma once

#include <atomic>
#include <cstdint>

namespace support {

template <typename Line>
void setAbort(Line& line, uint16_t value = 1) {
    std::atomic_ref<uint16_t>(line.Abort).store(value, std::memory_order_release);
}

}  // namespace support
