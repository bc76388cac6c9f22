// Pauses for the transports' retry loops.
#pragma once

#include <cstdint>

namespace comm::platform {

void sleepMilliseconds(uint32_t ms);

}  // namespace comm::platform
