// Rates without a B constant, which Windows takes as readily as standard
// ones. Apart from serial.cpp because Linux's termios2 cannot share a
// translation unit with <termios.h>.
#pragma once

#include <cstdint>

namespace comm::platform {

// One change of the port's control flags to `cflag` and of both speeds to
// `baud`. False when the port could not be changed or does not run near
// that speed afterwards; the caller then restores what it had.
bool serialSetAnySpeed(int fd, unsigned cflag, uint32_t baud);

}  // namespace comm::platform
