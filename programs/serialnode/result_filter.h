// The modem's NO CARRIER among a call's bytes, on a port without carrier
// detect (a virtual modem on a pseudo-terminal), where that result is all
// that tells a call has ended. Pure: the line hands in the bytes it read
// and the time, and takes out the caller's keys.
#pragma once

#include <cstddef>
#include <cstdint>

namespace modem {

// A modem's result in verbose form begins with CR LF; matching those too
// keeps a caller's own "NO CARRIER" typed mid-line a key.
inline constexpr char kNoCarrier[] = "\r\nNO CARRIER";
inline constexpr size_t kNoCarrierLength = sizeof kNoCarrier - 1;

// How long bytes that may begin a NO CARRIER are held back from the engine:
// a modem sends its result in one burst, and a caller's lone Enter is not
// to wait noticeably.
inline constexpr int64_t kHoldMs = 100;

class ResultFilter {
public:
    // Takes `count` bytes that arrived at `nowMs`. The caller's keys among
    // them go to `keys`, oldest first: bytes held before may come out too,
    // so `keys` has room for `count + kNoCarrierLength`. Bytes that may
    // begin a NO CARRIER are held; nothing from a NO CARRIER on is a key.
    // Returns the number of keys.
    size_t take(const uint8_t* in, size_t count, int64_t nowMs, uint8_t* keys);

    // The held bytes, as keys, once they have waited kHoldMs at `nowMs`:
    // the rest of a result would have come by then. Returns their number.
    size_t expire(int64_t nowMs, uint8_t* keys);

    // True once a NO CARRIER has come.
    bool noCarrier() const { return noCarrier_; }
    // Bytes held back, and when expire will give them out.
    size_t held() const { return heldCount_; }
    int64_t heldUntil() const { return heldSince_ + kHoldMs; }

    void reset();

private:
    uint8_t held_[kNoCarrierLength];
    size_t heldCount_ = 0;
    int64_t heldSince_ = 0;
    bool noCarrier_ = false;
};

}  // namespace modem
