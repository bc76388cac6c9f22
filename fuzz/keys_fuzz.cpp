// The terminal key decoder, fed as the console feeds it: bytes gather in a
// pending buffer, each call decodes the key press at its front, and an Esc
// that may start a sequence waits for more bytes unless none are coming.
// The same stream fed whole, one byte at a time and split at pseudo-random
// points drawn from the input must give the same keys. Every
// call sees a buffer of exactly its count, so a read past it is caught, and
// must make progress or ask for more.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "transport/platform/posix/keymap.h"

namespace {

using comm::platform::ConsoleKey;
using comm::platform::Decoded;

struct Key {
    uint8_t character, scanCode;
    bool enhanced;
    bool operator==(const Key&) const = default;
};

// One decoding call on a copy of exactly `count` bytes.
Decoded decodeExact(const std::vector<uint8_t>& pending, ConsoleKey& key, size_t& used) {
    std::unique_ptr<uint8_t[]> exact(new uint8_t[pending.size()]);
    std::memcpy(exact.get(), pending.data(), pending.size());
    used = 0;
    const Decoded d = comm::platform::decodeKey(exact.get(), pending.size(), key, used);
    if (d != Decoded::Incomplete && (used == 0 || used > pending.size())) std::abort();
    // Only an Esc can be waiting for the rest of its sequence.
    if (d == Decoded::Incomplete && pending[0] != 27) std::abort();
    return d;
}

// Decodes the front of `pending` until it is empty or asks for more; at the
// end of the input a waiting Esc is the Esc key, as the console takes it.
void drain(std::vector<uint8_t>& pending, bool endOfInput, std::vector<Key>& keys) {
    while (!pending.empty()) {
        ConsoleKey key{};
        size_t used = 0;
        const Decoded d = decodeExact(pending, key, used);
        if (d == Decoded::Incomplete) {
            if (!endOfInput) return;
            key = ConsoleKey{27, 1, false, 1};
            used = 1;
        } else if (d == Decoded::Key) {
            if (key.repeat != 1) std::abort();
            keys.push_back(Key{key.character, key.scanCode, key.enhanced});
        }
        if (d == Decoded::Incomplete) keys.push_back(Key{27, 1, false});
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(used));
    }
}

// Feeds the stream in pieces ending at the given offsets (ascending, the
// last one the stream's size).
std::vector<Key> feed(const uint8_t* data, const std::vector<size_t>& ends) {
    std::vector<Key> keys;
    std::vector<uint8_t> pending;
    size_t from = 0;
    for (size_t i = 0; i < ends.size(); ++i) {
        pending.insert(pending.end(), data + from, data + ends[i]);
        from = ends[i];
        drain(pending, i + 1 == ends.size(), keys);
    }
    if (!pending.empty()) std::abort();
    return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::vector<Key> whole = feed(data, {size});

    std::vector<size_t> ends;
    for (size_t i = 1; i <= size; ++i) ends.push_back(i);
    if (feed(data, ends) != whole) std::abort();

    // Two pieces, and pieces of 1 to 8 bytes, their lengths drawn from the
    // input itself.
    uint32_t state = 2166136261u;
    for (size_t i = 0; i < size; ++i) state = (state ^ data[i]) * 16777619u;
    if (size > 1 && feed(data, {1 + state % (size - 1), size}) != whole) std::abort();
    ends.clear();
    for (size_t at = 0; at < size;) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        at += 1 + state % 8;
        ends.push_back(at < size ? at : size);
    }
    if (feed(data, ends) != whole) std::abort();
    return 0;
}
