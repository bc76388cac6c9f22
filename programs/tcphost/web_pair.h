// The web front's platform steps: the local socket pair between its relay
// and the caller's line, and its own copy of the caller's socket.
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

// A second socket for the caller's connection, for the front, which closes
// it when it is done (the node closes its own gently). On Windows it is
// made for overlapped use, as Asio's completion port wants. 0: none.
uint16_t copyForFront(uint16_t socket);

// No more bytes from `socket`: the other end reads what was sent, then the
// end. The socket itself stays open for its owner.
void endSending(intptr_t socket);

}  // namespace web
