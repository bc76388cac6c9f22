#include "transport/platform/sleep.h"

#include <cerrno>
#include <ctime>

namespace comm::platform {

void sleepMilliseconds(uint32_t ms) {
    timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

}  // namespace comm::platform
