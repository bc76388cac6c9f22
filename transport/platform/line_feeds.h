// A text stream's line ends, shared by the platforms that write them
// themselves: POSIX, which has no text mode, and a Windows console, whose
// stream runs in binary mode.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace comm::platform {

// Writes the bytes from `data` to `end` to standard output, each line feed
// as carriage return and line feed, in as few stream calls as the line
// feeds allow.
inline void writeWithCrLf(const uint8_t* data, const uint8_t* end) {
    while (data < end) {
        const void* lf = std::memchr(data, '\n', static_cast<size_t>(end - data));
        const uint8_t* stop = lf ? static_cast<const uint8_t*>(lf) : end;
        if (stop > data) std::fwrite(data, 1, static_cast<size_t>(stop - data), stdout);
        if (!lf) break;
        std::fwrite("\r\n", 1, 2, stdout);
        data = stop + 1;
    }
}

}  // namespace comm::platform
