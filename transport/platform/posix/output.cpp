// The standard output stream on POSIX, which has no text mode of its own:
// the line feed to carriage return and line feed step is done here.

#include "transport/platform/output.h"

#include <cstdio>
#include <cstring>

namespace comm::platform {

void outputWrite(const uint8_t* data, uint16_t count) {
    const uint8_t* end = data + count;
    while (data < end) {
        const void* lf = std::memchr(data, '\n', static_cast<size_t>(end - data));
        const uint8_t* stop = lf ? static_cast<const uint8_t*>(lf) : end;
        if (stop > data) std::fwrite(data, 1, static_cast<size_t>(stop - data), stdout);
        if (!lf) break;
        std::fwrite("\r\n", 1, 2, stdout);
        data = stop + 1;
    }
}

void outputFlush() { std::fflush(stdout); }

}  // namespace comm::platform
