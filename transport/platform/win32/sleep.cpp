#include "transport/platform/sleep.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace comm::platform {

void sleepMilliseconds(uint32_t ms) { Sleep(ms); }

}  // namespace comm::platform
