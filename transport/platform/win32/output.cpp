// The standard output stream on Win32: the C runtime's stdout, where a line
// feed reaches the output as carriage return and line feed (by text mode
// into a file or a pipe, written here on a console).

#include "transport/platform/output.h"
#include "transport/platform/line_feeds.h"

#include <cstdio>
#include <fcntl.h>
#include <io.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace comm::platform {
namespace {

// The runtime leaves a console's stdout unbuffered: every byte would be a
// write of its own, and Wine's console wraps each write in a cursor hide
// and show, so that a screenful crawls. Fully buffered, a flush is one
// write. The buffer is ours, so that setting it allocates nothing.
char streamBuffer[4096];

// On a console the stream is binary and the line feeds are turned into CR
// LF here, which gives the console the same bytes as text mode. Wine's
// runtime, in text mode on a console, reads the bytes as characters of the
// C runtime's locale (Latin-1 in the "C" locale) instead of handing them to
// the console in its own code page: box drawing came out as "ÉÍ»".
bool ownLineFeeds = false;

// A program may have switched stdout's mode; the line-feed rule needs text
// mode, or binary mode with our own CR LF on a console. Set once, before
// the first byte: what the program wrote before
// is passed on first, so nothing buffered is caught half-way.
void prepareStream() {
    static bool done = false;
    if (done) return;
    done = true;
    std::fflush(stdout);
    DWORD mode = 0;
    const HANDLE out = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stdout)));
    ownLineFeeds = out != INVALID_HANDLE_VALUE && GetConsoleMode(out, &mode) != 0;
    _setmode(_fileno(stdout), ownLineFeeds ? _O_BINARY : _O_TEXT);
    std::setvbuf(stdout, streamBuffer, _IOFBF, sizeof streamBuffer);
}

}  // namespace

void outputWrite(const uint8_t* data, uint16_t count) {
    prepareStream();
    if (!ownLineFeeds) {
        std::fwrite(data, 1, count, stdout);
        return;
    }
    writeWithCrLf(data, data + count);
}

void outputFlush() { std::fflush(stdout); }

}  // namespace comm::platform
