// The terminal key assembly, fed as the console feeds it: bytes arrive in
// pieces into its pending buffer, and keys are taken until it waits or is
// empty. Fed whole, one byte at a time and split at pseudo-random points
// drawn from the input, all within the Esc gap, the same stream must give
// the same keys, with nothing left over once the gap has passed. Fed with
// gaps between the pieces, a key the key test has seen must be the key the
// reader takes, whatever arrived between the two. Both with and without
// UTF-8 input.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "transport/terminal/keymap.h"

namespace {

using comm::platform::Assembled;
using comm::platform::ConsoleKey;
using comm::platform::KeyAssembly;
using comm::platform::kSequenceGapMs;

struct Key {
    uint8_t character, scanCode;
    bool enhanced;
    bool operator==(const Key&) const = default;
};

Key plain(const ConsoleKey& k) {
    if (k.repeat != 1) std::abort();
    return Key{k.character, k.scanCode, k.enhanced};
}

struct Feeder {
    KeyAssembly a;
    int64_t now = 1000;
    std::vector<Key> keys;

    // Takes keys until the assembly waits or is empty. A key seen by the
    // key test is the one taken next.
    void drain() {
        for (;;) {
            ConsoleKey seen{}, taken{};
            int waitMs = 0;
            const Assembled peek = comm::platform::nextKey(a, now, false, seen, waitMs);
            if (peek == Assembled::Wait) {
                if (waitMs < 1 || waitMs > kSequenceGapMs || a.count == sizeof a.pending) std::abort();
                return;
            }
            if (peek == Assembled::Empty) {
                if (a.count != 0) std::abort();
                return;
            }
            if (comm::platform::nextKey(a, now, true, taken, waitMs) != Assembled::Key) std::abort();
            if (!(plain(seen) == plain(taken))) std::abort();
            keys.push_back(plain(taken));
        }
    }

    // One piece, read as the console reads: as much as the buffer has room
    // for, then the keys taken.
    void arrive(const uint8_t* data, size_t size) {
        while (size > 0) {
            const size_t room = sizeof a.pending - a.count;
            if (room == 0) std::abort();  // drain always frees a full buffer
            const size_t n = size < room ? size : room;
            std::memcpy(a.pending + a.count, data, n);
            comm::platform::keysArrived(a, n, now);
            data += n;
            size -= n;
            drain();
        }
    }

    void end() {
        now += kSequenceGapMs;
        drain();
        if (a.count != 0) std::abort();
    }
};

// Pieces ending at the given offsets (ascending, the last the size), all
// within the gap.
std::vector<Key> feed(const uint8_t* data, const std::vector<size_t>& ends, bool utf8) {
    Feeder f;
    f.a.utf8 = utf8;
    size_t from = 0;
    for (size_t e : ends) {
        f.arrive(data + from, e - from);
        from = e;
    }
    f.end();
    return f.keys;
}

// A key seen, then a piece after a gap, then the key taken.
void feedWithGaps(const uint8_t* data, const std::vector<size_t>& ends, bool utf8) {
    Feeder f;
    f.a.utf8 = utf8;
    size_t from = 0;
    for (size_t e : ends) {
        f.now += kSequenceGapMs;
        ConsoleKey seen{}, taken{};
        int waitMs = 0;
        const bool promised = comm::platform::nextKey(f.a, f.now, false, seen, waitMs) == Assembled::Key;
        if (e - from <= sizeof f.a.pending - f.a.count) {
            std::memcpy(f.a.pending + f.a.count, data + from, e - from);
            comm::platform::keysArrived(f.a, e - from, f.now);
            from = e;
        }
        if (promised) {
            if (comm::platform::nextKey(f.a, f.now, true, taken, waitMs) != Assembled::Key) std::abort();
            if (!(plain(seen) == plain(taken))) std::abort();
            f.keys.push_back(plain(taken));
        }
        f.drain();
        f.arrive(data + from, e - from);
        from = e;
    }
    f.end();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    for (bool utf8 : {false, true}) {
        const std::vector<Key> whole = feed(data, {size}, utf8);

        std::vector<size_t> ends;
        for (size_t i = 1; i <= size; ++i) ends.push_back(i);
        if (feed(data, ends, utf8) != whole) std::abort();

        // Two pieces, and pieces of 1 to 8 bytes, their lengths drawn from
        // the input itself.
        uint32_t state = 2166136261u;
        for (size_t i = 0; i < size; ++i) state = (state ^ data[i]) * 16777619u;
        if (size > 1 && feed(data, {1 + state % (size - 1), size}, utf8) != whole) std::abort();
        ends.clear();
        for (size_t at = 0; at < size;) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            at += 1 + state % 8;
            ends.push_back(at < size ? at : size);
        }
        if (feed(data, ends, utf8) != whole) std::abort();
        feedWithGaps(data, ends, utf8);
    }
    return 0;
}
