// How the POSIX serial service writes SetParameters into termios, apart from
// the port, so that what it asks for can be checked where a port does not
// keep it (a pseudo-terminal forces 8 bits and no parity).
#pragma once

#include <termios.h>

#include "transport/platform/serial.h"

namespace comm::platform {

// Changes the control flags as `settings` ask: size, parity, stop bits, CTS
// flow, reads that never depend on the carrier. False, with `cflag`
// unchanged, when the port is to refuse the whole change.
bool serialControlFlags(tcflag_t& cflag, const SerialSettings& settings);

// The path a Device name opens: "COMn" (n from 1 to 256, any case) names
// /dev/ttyS(n-1), written into `path`, unless a file of that very name
// exists; every other name is a path, returned unchanged.
const char* serialDevicePath(const char* device, char (&path)[32]);

// The B constant of a standard rate; B0 when the rate has none.
speed_t serialSpeedCode(uint32_t baud);

}  // namespace comm::platform
