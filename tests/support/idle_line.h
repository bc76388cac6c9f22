// A line on which nothing happens: the base of the transports that tests and
// benchmarks derive from TCom themselves, as an engine's owner may. Each
// overrides only what it is about.
#pragma once

#include <cstdint>

#include "transport/com.h"

class IdleLine : public TCom {
public:
    IdleLine() {
        Abort = 0;
        RxBytes = 0;
        TxBytes = 0;
        RxNext = RxBuffer;
    }

    uint16_t BytesReady() override { return 0; }
    void BufferByte(uint8_t) override {}
    void BufferBytes(uint8_t*, uint16_t) override {}
    uint16_t Carrier() override { return 1; }
    void ClearOutbound() override {}
    void ClearInbound() override {}
    uint8_t ReadByte() override { return 0; }
    uint16_t ReadBytes(uint8_t*, uint16_t) override { return 0; }
    void SendByte(uint8_t) override {}
    void SendBytes(uint8_t*, uint16_t) override {}
    void UnbufferBytes() override {}
};
