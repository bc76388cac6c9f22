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

#if defined(_WIN32)

#  include <winsock2.h>
#  include <windows.h>

// One hand-over, host side; made before the node is started, given to it
// after. Closes what is left of its pipe when it goes.
class SocketHandover {
public:
    SocketHandover() = default;
    SocketHandover(const SocketHandover&) = delete;
    SocketHandover& operator=(const SocketHandover&) = delete;
    ~SocketHandover();

    // Makes the pipe, its read end inheritable and its write end not, and
    // keeps the socket itself from being inherited. false: no pipe.
    bool Open(uint16_t socket);
    // What goes on the node's command line in place of the socket number.
    std::string Argument() const;
    // After the node has started: closes the host's copy of the read end,
    // writes the socket's protocol information for process `nodeId` and
    // closes the pipe. false: nothing was written, and the node finds the
    // pipe closed.
    bool Give(DWORD nodeId);

private:
    uint16_t socket_ = 0;
    HANDLE reader_ = nullptr;
    HANDLE writer_ = nullptr;
};

#endif

// Node side: the socket number to adopt with TTcpip::Initialize(0, number),
// made from the command line's argument; 0 when no socket came.
uint16_t ReceiveSocket(const char* argument);
