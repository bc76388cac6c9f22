// TCom: the one interface through which the host engine moves a caller's
// bytes. The engine is built separately and calls the virtual operations
// through the dispatch table, so their order below is part of the ABI.
#pragma once

#include <cstdint>

#include "transport/export.h"

class COMM_API TCom {
public:
    TCom();
    virtual ~TCom();

    virtual uint16_t BytesReady() = 0;
    virtual void BufferByte(uint8_t b) = 0;
    virtual void BufferBytes(uint8_t* data, uint16_t count) = 0;
    virtual uint16_t Carrier() = 0;
    virtual void ClearOutbound() = 0;
    virtual void ClearInbound() = 0;
    virtual uint8_t ReadByte() = 0;
    virtual uint16_t ReadBytes(uint8_t* dest, uint16_t max) = 0;
    virtual void SendByte(uint8_t b) = 0;
    virtual void SendBytes(uint8_t* data, uint16_t count) = 0;
    virtual void UnbufferBytes() = 0;

    // Set by the owner, possibly from another thread, to make waits and
    // retries give up. Write it with std::atomic_ref from another thread.
    uint16_t Abort;
    uint16_t RxBytes;
    uint16_t TxBytes;
    uint8_t RxBuffer[2048];
    uint8_t TxBuffer[128];
    uint8_t* RxNext;
};
