// TPipe: a caller's line over two anonymous pipes shared with another
// process on the same machine.
#pragma once

#include <cstdint>

#include "transport/com.h"

class COMM_API TPipe : public TCom {
public:
    TPipe();
    ~TPipe() override;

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

    // The creating side: makes both pipes. 1 when both were created.
    uint16_t Initialize();
    // The attaching side: adopts the end to read from and the end to write
    // to (on POSIX, descriptors carried as their integer values). Always 1.
    uint16_t ConnectServer(void* rxPipe, void* txPipe);
    // Nothing to wait for on a pipe: always 0.
    uint16_t WaitClient();

    // Platform handles (descriptors on POSIX); -1 while not open. The peer
    // ends are for the owner to hand to the peer process.
    int32_t PeerRxPipe;  // read end of the outbound pipe
    int32_t PeerTxPipe;  // write end of the inbound pipe
    int32_t RxPipe;      // what this transport reads from
    int32_t TxPipe;      // what this transport writes to
};
