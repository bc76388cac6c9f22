// The node's side of the hand-over on POSIX: the socket is inherited, and
// its number is the argument.
#include "programs/common/handover.h"

#include <cstdlib>

uint16_t ReceiveSocket(const char* argument) { return asLineSocket(std::strtoul(argument, nullptr, 10)); }
