#include "transport/platform/sleep.h"

#include "transport/platform/scripted/script.h"

namespace comm::platform {

void sleepMilliseconds(uint32_t ms) {
    script::record(script::Call::Sleep).sleeps.push_back(ms);
}

// Recorded as any other pause: the pacing is the real platforms' matter.
void sleepPacedMilliseconds(uint32_t ms) { sleepMilliseconds(ms); }

}  // namespace comm::platform
