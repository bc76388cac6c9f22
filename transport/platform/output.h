// The process's standard output stream, in text mode: a line feed written
// reaches the output as carriage return and line feed.
#pragma once

#include <cstdint>

namespace comm::platform {

// Buffered: may pass on early by the stream's own rules. Failures are not
// reported.
void outputWrite(const uint8_t* data, uint16_t count);

// Passes on everything buffered.
void outputFlush();

}  // namespace comm::platform
