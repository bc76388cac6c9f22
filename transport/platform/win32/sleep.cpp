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
// the end that is due, rounded up, and asked again should it wake before
// that end, so that a pause never ends earlier than it would on POSIX,
// which sleeps until the very end. Each Sleep is at least a millisecond.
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
    while (now.QuadPart < due) {
        const LONGLONG left = ((due - now.QuadPart) * 1000 + frequency.QuadPart - 1) / frequency.QuadPart;
        Sleep(static_cast<DWORD>(left));
        QueryPerformanceCounter(&now);
    }
}

}  // namespace comm::platform
