// The host's side of the hand-over on Windows (see programs/common/handover.h),
// and the one way this tree makes a socket from protocol information.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <winsock2.h>
#include <windows.h>

#include "programs/common/handover.h"

// One hand-over, host side: made before its node is started, given to it
// once there is a call, maybe much later. Closes what is left of its pipe
// when it goes; a node still waiting then finds the pipe closed and ends.
class SocketHandover {
public:
    SocketHandover() = default;
    SocketHandover(const SocketHandover&) = delete;
    SocketHandover& operator=(const SocketHandover&) = delete;
    ~SocketHandover();

    // Makes the pipe, its read end inheritable and its write end not.
    // false: no pipe.
    bool Open();
    // The read end: the one handle the node inherits.
    HANDLE Reader() const { return reader_; }
    // What the node's command line names the read end by.
    std::string Argument() const;
    // Once the node has started with its own copy of the read end: closes
    // the host's.
    void Started();
    // Writes the call's `arguments` (which the node takes in place of its
    // command line, the socket named by Argument()) and `socket`'s protocol
    // information for process `nodeId`, and closes the pipe. false: nothing
    // was written (the node has ended, for one), and the pipe stays open.
    bool Give(uint16_t socket, DWORD nodeId, const std::vector<std::string>& arguments);

private:
    HANDLE reader_ = nullptr;
    HANDLE writer_ = nullptr;
    // The read end's value, which the node's inherited copy has too.
    uintptr_t readerValue_ = 0;
};

// A socket made from `info` (WSASocketA with FROM_PROTOCOL_INFO), as a
// number a line can adopt; 0, with nothing left open, when none could be.
uint16_t socketFromProtocolInfo(WSAPROTOCOL_INFOA& info);
