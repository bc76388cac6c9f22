#include "transport/platform/sleep.h"

#include <cerrno>
#include <ctime>

namespace comm::platform {

namespace {

timespec later(timespec t, uint32_t ms) {
    t.tv_sec += static_cast<time_t>(ms / 1000);
    t.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (t.tv_nsec >= 1000000000L) {
        t.tv_sec += 1;
        t.tv_nsec -= 1000000000L;
    }
    return t;
}

bool before(const timespec& a, const timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// When this thread's last paced pause was due to end.
thread_local timespec pacedEnd{0, 0};

}  // namespace

void sleepMilliseconds(uint32_t ms) {
    timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

// A sleep until an absolute time: waking late does not move the next end.
void sleepPacedMilliseconds(uint32_t ms) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    timespec due = later(pacedEnd, ms);
    if (!before(now, due)) due = later(now, ms);
    pacedEnd = due;
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) == EINTR) {
    }
}

}  // namespace comm::platform
