// The exact output speed of a terminal (pty_speed.cpp, apart because
// Linux's termios2 cannot share a translation unit with <termios.h>).
#pragma once

#include <cstdint>

uint32_t ptyOutputSpeed(int fd);
