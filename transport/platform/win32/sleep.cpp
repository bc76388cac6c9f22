#include "transport/platform/sleep.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace comm::platform {

namespace {

// When this thread's last paced pause was due to end, in performance
// counter ticks.
thread_local LONGLONG pacedEnd = 0;

}  // namespace

void sleepMilliseconds(uint32_t ms) { Sleep(ms); }

// Sleep counts whole milliseconds only: it is asked for the time left to
// the end that is due, rounded to the nearest, so that the ends keep their
// spacing on average however long each Sleep runs.
void sleepPacedMilliseconds(uint32_t ms) {
    // Fixed at boot: asked once.
    static const LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    const LONGLONG step = frequency.QuadPart * ms / 1000;
    LONGLONG due = pacedEnd + step;
    if (due <= now.QuadPart) due = now.QuadPart + step;
    pacedEnd = due;
    const LONGLONG left = (due - now.QuadPart) * 1000 + frequency.QuadPart / 2;
    Sleep(static_cast<DWORD>(left / frequency.QuadPart));
}

}  // namespace comm::platform
