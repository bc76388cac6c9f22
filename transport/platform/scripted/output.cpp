/*
 * Output gathers in the script's `written`, and a flush copies all of it to `flushed`, so the two
 * differ while written bytes await a flush.
 */
#include "transport/platform/output.h"

#include "transport/platform/scripted/script.h"

namespace comm::platform {

void outputWrite(const uint8_t* data, uint16_t count) {
    script::Script& s = script::record(script::Call::OutputWrite);
    s.written.append(reinterpret_cast<const char*>(data), count);
}

void outputFlush() {
    script::Script& s = script::record(script::Call::OutputFlush);
    s.flushed = s.written;
}

}  // namespace comm::platform
