// The host's side of the hand-over on Windows (see programs/common/handover.h),
// and the one way this tree makes a socket from protocol information.
#pragma once

#include <cstdint>
#include <string>

#include <winsock2.h>
#include <windows.h>

#include "programs/common/handover.h"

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

// A socket made from `info` (WSASocketA with FROM_PROTOCOL_INFO), as a
// number a line can adopt; 0, with nothing left open, when none could be.
uint16_t socketFromProtocolInfo(WSAPROTOCOL_INFOA& info);
