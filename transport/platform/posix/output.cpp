// The standard output stream on POSIX, which has no text mode of its own:
// the line feed to carriage return and line feed step is done here. On a
// terminal whose locale is UTF-8, bytes 0x80 to 0xFF go out as the UTF-8 of
// their code page 437 characters, so that a board's screens look as on the
// PC console; control bytes and everything else pass unchanged.

#include "transport/platform/output.h"

#include <cstdio>
#include <unistd.h>

#include "transport/platform/line_feeds.h"
#include "transport/terminal/codepage.h"

namespace comm::platform {
namespace {

// Decided at the first byte: into a file or a pipe the bytes are data.
bool drawsCodePage437() {
    static const bool draws = isatty(STDOUT_FILENO) == 1 && localeIsUtf8();
    return draws;
}

// Gathered in a block of our own, so the stream gets few calls.
void writeCodePage437(const uint8_t* data, const uint8_t* end) {
    uint8_t out[512];
    size_t n = 0;
    for (; data < end; ++data) {
        if (n > sizeof out - 3) {
            std::fwrite(out, 1, n, stdout);
            n = 0;
        }
        const uint8_t b = *data;
        if (b == '\n') {
            out[n++] = '\r';
            out[n++] = '\n';
        } else if (b >= 0x80) {
            n += cp437ToUtf8(b, out + n);
        } else {
            out[n++] = b;
        }
    }
    if (n > 0) std::fwrite(out, 1, n, stdout);
}

}  // namespace

void outputWrite(const uint8_t* data, uint16_t count) {
    if (drawsCodePage437())
        writeCodePage437(data, data + count);
    else
        writeWithCrLf(data, data + count);
}

void outputFlush() { std::fflush(stdout); }

}  // namespace comm::platform
