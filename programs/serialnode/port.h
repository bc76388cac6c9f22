// What the node asks of its port beyond TSerial's operations, one source per
// platform: why an open failed, whether what opened is a port at all,
// whether the port has modem lines, and whether its other side has gone.
#pragma once

#include <cstdint>
#include <string>

// Before the open: why `device` is no port (a regular file, a folder), or
// empty when it may be one. A name that does not exist as given is left to
// the open, which also knows names like COM2.
std::string portRefusal(const char* device);

// Right after TSerial::Initialize answered 0: the system's reason, from the
// error of the failed open.
std::string portOpenError();

// True when the open port is a terminal device (a serial port or a
// pseudo-terminal), not a file, a pipe or the null device.
bool portIsTerminal(int32_t port);

// True when the port reports the modem's lines, so that carrier detect
// means something; a pseudo-terminal has none.
bool portHasModemLines(int32_t port);

// True once the port's other side has closed (the program behind a
// pseudo-terminal ended); a real port never closes.
bool portClosed(int32_t port);
