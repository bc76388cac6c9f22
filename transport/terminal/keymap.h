// Terminal input bytes to the PC console's key presses. Pure: no terminal,
// no clock; the console hands in the bytes it read and the time.
//
// decodeKey reads the one key press at the front of a buffer. The key
// assembly keeps the bytes read and not yet a key, and decides when an Esc
// (or a character split across reads) is complete: a terminal sends a key's
// sequence in one write, so what arrives within kSequenceGapMs of the bytes
// before it may belong to them, and what comes after such a gap never does.
#pragma once

#include <cstddef>
#include <cstdint>

#include "transport/platform/console.h"

namespace comm::platform {

enum class Decoded {
    Key,         // `key` holds a key press made of `used` bytes
    Skip,        // `used` bytes are no key press (an unknown sequence)
    Incomplete,  // an Esc or a UTF-8 character whose rest may still be arriving
};

// Decodes the key press at the front of `in` (count > 0). With `utf8`,
// bytes above ASCII are UTF-8 characters and give their code page 437 byte.
Decoded decodeKey(const uint8_t* in, size_t count, bool utf8, ConsoleKey& key, size_t& used);

// How long the rest of a key's sequence may take after its first bytes; a
// person cannot type the next key that fast.
constexpr int64_t kSequenceGapMs = 50;

struct KeyAssembly {
    uint8_t pending[32];      // bytes read from the terminal, not yet a key
    size_t count = 0;
    size_t sealed = 0;        // of those, the front ones that came before a gap
    bool skipping = false;    // inside an unknown sequence longer than `pending`
    int64_t lastArrival = 0;  // when the last bytes came, in milliseconds
    bool utf8 = false;        // the terminal sends UTF-8
};

// Forgets every pending byte, as when the terminal's input is discarded.
void keysDiscarded(KeyAssembly& a);

// Records that `n` bytes were read at `nowMs` into `pending + count` (room
// for `sizeof pending - count`).
void keysArrived(KeyAssembly& a, size_t n, int64_t nowMs);

enum class Assembled {
    Key,    // `key` is the key press at the front
    Wait,   // the front may still be growing: ask again within `waitMs`
    Empty,  // nothing pending that is a key press
};

// The key press at the front at `nowMs`, dropping in front of it whatever
// is no key press; `take` removes the key too. A Key answered without
// `take` is the one a call with `take` gives next, whatever arrives between.
Assembled nextKey(KeyAssembly& a, int64_t nowMs, bool take, ConsoleKey& key, int& waitMs);

}  // namespace comm::platform
