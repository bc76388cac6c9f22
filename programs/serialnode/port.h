// What the node asks of its port beyond TSerial's operations, one source per
// platform: whether the port has modem lines at all, and whether its other
// side has gone.
#pragma once

#include <cstdint>

// True when the port reports the modem's lines, so that carrier detect
// means something; a pseudo-terminal has none.
bool portHasModemLines(int32_t port);

// True once the port's other side has closed (the program behind a
// pseudo-terminal ended); a real port never closes.
bool portClosed(int32_t port);
