// TStdio: the local logon's line, the keyboard and screen of the console the
// program runs in.
#pragma once

#include <cstdint>

#include "transport/com.h"

class COMM_API TStdio : public TCom {
public:
    TStdio();
    ~TStdio() override;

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

    uint16_t Initialize();
};
