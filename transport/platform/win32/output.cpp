// The standard output stream on Win32: the C runtime's stdout in text mode,
// which itself turns each line feed into carriage return and line feed.

#include "transport/platform/output.h"

#include <cstdio>
#include <fcntl.h>
#include <io.h>

namespace comm::platform {
namespace {

// A program may have switched stdout to binary; the line-feed rule needs
// text mode. Set once, before the first byte, so nothing buffered is caught
// half-way.
void ensureTextMode() {
    static bool done = false;
    if (done) return;
    done = true;
    _setmode(_fileno(stdout), _O_TEXT);
}

}  // namespace

void outputWrite(const uint8_t* data, uint16_t count) {
    ensureTextMode();
    std::fwrite(data, 1, count, stdout);
}

void outputFlush() { std::fflush(stdout); }

}  // namespace comm::platform
