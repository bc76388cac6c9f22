// The local socket pair between the web front's relay and the caller's
// line, and the one platform step the front takes on it.
#pragma once

#include <cstdint>

namespace web {

struct Pair {
    intptr_t relay = -1;   // the front's end
    intptr_t engine = -1;  // the line's end, a number TTcpip adopts (16 bits)
    int family = 0;        // of both, as a generic stream socket takes them
    int protocol = 0;
};

// A connected pair of local stream sockets, kept out of the processes the
// node starts (a door must not hold the line). false: none could be made.
bool makePair(Pair& pair);

// No more bytes from `socket`: the other end reads what was sent, then the
// end. The socket itself stays open for its owner.
void endSending(intptr_t socket);

}  // namespace web
