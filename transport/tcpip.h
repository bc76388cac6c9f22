// TTcpip: a caller's line over a TCP connection, got by listening and
// accepting, by adopting a connected socket by its number, or by calling
// out to a host. IPv4 only.
#pragma once

#include <cstdint>

#include "transport/com.h"

class COMM_API TTcpip : public TCom {
public:
    TTcpip();
    ~TTcpip() override;

    uint16_t BytesReady() override;
    void BufferByte(uint8_t b) override;
    void BufferBytes(uint8_t* data, uint16_t count) override;
    uint16_t Carrier() override;
    void ClearOutbound() override;
    void ClearInbound() override;
    uint8_t ReadByte() override;
    uint16_t ReadBytes(uint8_t* dest, uint16_t max) override;
    void SendByte(uint8_t b) override;
    void SendBytes(uint8_t* data, uint16_t count) override;
    void UnbufferBytes() override;

    // Listens on `port` when `socketNumber` is 0, else adopts that
    // connected socket. 1 ready, 0 failed.
    uint16_t Initialize(uint16_t port, uint16_t socketNumber);
    // Accepts one waiting caller without waiting: its socket's number, or 0.
    uint16_t WaitClient();
    // Calls out to a host name or dotted address. 1 connected, 0 failed.
    uint16_t ConnectServer(const char* host, uint16_t port);
    // Closes the data socket, then the listening one.
    void ClosePort();

    // Address texts for the owner, "%ld.%ld.%ld.%ld".
    char ClientIP[16];
    char ClientName[128];
    char HostIP[16];
    uint32_t HostAddr;  // first octet most significant
    uint32_t Sock;      // 0: no data socket
    uint32_t Listener;  // 0: no listening socket
    uint16_t Dropped;   // 1 once the connection is lost; never cleared
    uint16_t RxPos;     // index in RxBuffer of the next unread byte
};
