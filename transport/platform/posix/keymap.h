// Terminal input bytes to the PC console's key presses.
#pragma once

#include <cstddef>
#include <cstdint>

#include "transport/platform/console.h"

namespace comm::platform {

enum class Decoded {
    Key,         // `key` holds a key press made of `used` bytes
    Skip,        // `used` bytes are no key press (an unknown sequence)
    Incomplete,  // an Esc whose sequence may still be arriving
};

// Decodes the key press at the front of `in` (count > 0).
Decoded decodeKey(const uint8_t* in, size_t count, ConsoleKey& key, size_t& used);

}  // namespace comm::platform
