// The engine's line over SSH: the node's end of the front's socket pair,
// read with the console's key assembly (TTerminalLine), so Up is 0 72 as on
// the console and over telnet. The caller's terminal is raw, as a telnet
// client's is in character mode: a line feed the engine writes without a
// CR before it goes out as CR LF, as the console and the telnet line send
// it. Every other byte goes as it is; SSH has no escapes of its own.
#pragma once

#include "programs/common/terminal_line.h"

class TSshLine : public TTerminalLine {
public:
    using TTerminalLine::TTerminalLine;

protected:
    size_t escape(const uint8_t* in, size_t count, uint8_t* out) override {
        size_t n = 0;
        for (size_t i = 0; i < count; ++i) {
            if (in[i] == '\n' && !afterCr_) out[n++] = '\r';
            out[n++] = in[i];
            afterCr_ = in[i] == '\r';
        }
        return n;
    }

private:
    bool afterCr_ = false;
};
