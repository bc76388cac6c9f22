#include "programs/serialnode/result_filter.h"

#include <cstring>

namespace modem {

size_t ResultFilter::take(const uint8_t* in, size_t count, int64_t nowMs, uint8_t* keys) {
    size_t n = 0;
    for (size_t i = 0; i < count && !noCarrier_; ++i) {
        if (heldCount_ == 0) heldSince_ = nowMs;
        held_[heldCount_++] = in[i];
        // Bytes that can no longer begin the result are keys, oldest first.
        // What stays held then begins with the byte that came now, and
        // waits its own hold time.
        while (heldCount_ > 0 && std::memcmp(held_, kNoCarrier, heldCount_) != 0) {
            keys[n++] = held_[0];
            std::memmove(held_, held_ + 1, --heldCount_);
            if (heldCount_ > 0) heldSince_ = nowMs;
        }
        if (heldCount_ == kNoCarrierLength) {
            noCarrier_ = true;
            heldCount_ = 0;
        }
    }
    return n;
}

size_t ResultFilter::expire(int64_t nowMs, uint8_t* keys) {
    if (heldCount_ == 0 || nowMs < heldUntil()) return 0;
    const size_t n = heldCount_;
    std::memcpy(keys, held_, n);
    heldCount_ = 0;
    return n;
}

void ResultFilter::reset() {
    heldCount_ = 0;
    noCarrier_ = false;
}

}  // namespace modem
