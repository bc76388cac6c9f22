// The node's side of the hand-over on POSIX: the node is started for its
// call, the socket is inherited, and its number is the argument.
#include "programs/common/handover.h"

#include "programs/common/number.h"

bool AwaitCall(int&, char**&) { return true; }

// Anything but a plain number is no socket: "3x" or "-1" must not become
// some other descriptor of the node's.
uint16_t ReceiveSocket(const char* argument) {
    uint64_t n = 0;
    return common::parseNumber(argument, 1, 0xFFFF, n) ? asLineSocket(n) : 0;
}
