// TSerial: a caller's line over a serial port with a modem on it.
#pragma once

#include <cstdint>

#include "transport/com.h"

class COMM_API TSerial : public TCom {
public:
    TSerial();
    ~TSerial() override;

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

    // Opens Device and applies the line settings below: 1 opened, 0 not.
    uint16_t Initialize();
    void SetParameters(uint32_t baud, uint16_t dataBits, uint8_t parity, uint16_t stopBits);
    void SetDTR(uint16_t on);
    void SetRTS(uint16_t on);

    // Line settings, read by Initialize. Device is handed to the platform
    // as it is: at most 31 characters.
    char Device[32];
    uint32_t Baud;
    uint16_t DataBits;
    uint16_t StopBits;
    uint8_t Parity;  // N, E, O or M
    // The platform's handle of the open port (a HANDLE on Windows, a
    // descriptor on POSIX); -1 while none is open.
    int32_t PortHandle;
};
