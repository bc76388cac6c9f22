// How tcphost hands an accepted caller's socket to the node it starts.
//
// Linux: the node inherits the descriptor, and its number goes on the
// node's command line.
//
// Windows: an inherited socket handle is not enough under Wine (the node can
// receive on it, but send and getsockopt answer 10038, WSAENOTSOCK). So the
// host starts the node with the read end of a pipe instead (`tcpnode
// --await PIPE`), ahead of its caller: starting a process costs 40 ms and
// more under Wine, which a caller should not wait for. When a call comes,
// the host duplicates the socket for the waiting node (WSADuplicateSocketA)
// and writes the call's arguments and the socket's protocol information
// into the pipe. The node takes the arguments as its command line, and
// makes its own socket from the information (WSASocketA with
// FROM_PROTOCOL_INFO), which works in full under Wine as on Windows. A node
// still waiting when the host ends finds the pipe closed and ends too.
// Either way the host then closes its own copy of the socket.
#pragma once

#include <cstdint>
#include <string>

// Node side, before the command line is read: a node started ahead of its
// caller waits here for the call and gets the call's arguments in place of
// its own; any other command line is left as it is. false: the host went
// before a caller came, and the node should end.
bool AwaitCall(int& argc, char**& argv);

// Node side: the socket number to adopt with TTcpip::Initialize(0, number),
// made from the command line's argument; 0 when no socket came.
uint16_t ReceiveSocket(const char* argument);

// Socket numbers cross TTcpip's interface in 16 bits, and 0 there is no
// socket (a line given 0 listens instead): the number a line can adopt `n`
// as, or 0 when it cannot.
inline uint16_t asLineSocket(unsigned long long n) { return n <= 0xFFFF ? static_cast<uint16_t>(n) : 0; }
