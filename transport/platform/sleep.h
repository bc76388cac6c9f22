// Pauses for the transports' retry loops.
#pragma once

#include <cstdint>

namespace comm::platform {

void sleepMilliseconds(uint32_t ms);

// The pause of a loop that holds a rate, such as one send per millisecond:
// it ends `ms` after the end this thread's previous paced pause was due, so
// that a sleep which ran long is made up by the next one and the rate holds
// on average. A pause that comes later than that ends `ms` from now; the
// ends are never closer than `ms`, and a pause never ends before its end
// is due. Every call gives up the processor.
//
// The pacing is kept per thread, not per line: a thread that serves several
// lines paces them together, so one line's pause can end sooner than `ms`
// after it began when another line's pause was due just before. Lines on
// threads of their own pace apart.
void sleepPacedMilliseconds(uint32_t ms);

}  // namespace comm::platform
