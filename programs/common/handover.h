// How tcphost hands an accepted caller's socket to the node it starts.
//
// Linux: the node inherits the descriptor, and its number goes on the
// node's command line.
//
// Windows: an inherited socket handle is not enough under Wine (the node can
// receive on it, but send and getsockopt answer 10038, WSAENOTSOCK). So the
// host starts the node with the read end of a pipe instead, whose handle
// number goes on the command line; once the node's process id is known, the
// host duplicates the socket for it (WSADuplicateSocketA) and writes the
// protocol information into the pipe. The node reads it and makes its own
// socket from it (WSASocketA with FROM_PROTOCOL_INFO), which works in full
// under Wine as on Windows. Either way the host then closes its own copy.
#pragma once

#include <cstdint>
#include <string>

// Node side: the socket number to adopt with TTcpip::Initialize(0, number),
// made from the command line's argument; 0 when no socket came.
uint16_t ReceiveSocket(const char* argument);

// Socket numbers cross TTcpip's interface in 16 bits, and 0 there is no
// socket (a line given 0 listens instead): the number a line can adopt `n`
// as, or 0 when it cannot.
inline uint16_t asLineSocket(unsigned long long n) { return n <= 0xFFFF ? static_cast<uint16_t>(n) : 0; }
