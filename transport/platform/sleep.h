// Pauses for the transports' retry loops.
#pragma once

#include <cstdint>

namespace comm::platform {

void sleepMilliseconds(uint32_t ms);

// The pause of a loop that holds a rate, such as one send per millisecond:
// it ends `ms` after the end this thread's previous paced pause was due, so
// that a sleep which ran long is made up by the next one and the rate holds
// on average. A pause that comes later than that ends `ms` from now; the
// ends are never closer than `ms`. Every call gives up the processor.
void sleepPacedMilliseconds(uint32_t ms);

}  // namespace comm::platform
