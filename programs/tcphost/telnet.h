// A TCP line that speaks telnet to its caller, for the nodes of tcphost.
// The engine still sees a TCom: what it reads are the caller's keys, freed
// of telnet's commands and turned into the PC console's key codes, and the
// bytes it writes reach the caller as telnet wants them (255 doubled, a
// bare line feed as CR LF).
#pragma once

#include <cstddef>
#include <cstdint>

#include "transport/tcpip.h"

namespace telnet {

inline constexpr uint8_t kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251, kSb = 250, kSe = 240;
inline constexpr uint8_t kBinary = 0, kEcho = 1, kSuppressGoAhead = 3;

// What the host says first: it echoes, suppresses go-ahead, and sends and
// asks for 8-bit binary data, so that a client goes to character mode
// without a local echo.
inline constexpr uint8_t kOpening[] = {kIac, kWill, kEcho, kIac, kWill, kSuppressGoAhead,
                                       kIac, kDo,   kBinary, kIac, kWill, kBinary};

// The caller's side of a telnet connection: takes the bytes as they come,
// in any pieces, and keeps the caller's data apart from commands, which it
// answers. State carries over from one piece to the next, so a command or
// a CR pair split across reads is understood.
class Filter {
public:
    // `crPairs`: CR NUL and CR LF give CR, as telnet's text lines want. Off
    // for binary data (a door's file transfer), where every byte but IAC
    // stands for itself.
    explicit Filter(bool crPairs = true);

    // The data among `count` bytes at `in`, written to `data` (never more
    // than `count` bytes; `data` may be `in`); the answers to the options
    // asked for go to `replies` (never more than `count` + 2 bytes: a
    // command begun in the piece before may end here), their
    // number to `replyCount`. Returns the number of data bytes.
    size_t take(const uint8_t* in, size_t count, uint8_t* data, uint8_t* replies, size_t& replyCount);

private:
    enum class State { Data, Command, Option, Sub, SubCommand };
    // Per option and side: off, on, or offered by us and not yet answered.
    enum class Side : uint8_t { No, Yes, Asked };

    void negotiate(uint8_t verb, uint8_t option, uint8_t* replies, size_t& replyCount);

    State state_ = State::Data;
    uint8_t verb_ = 0;
    bool afterCr_ = false;
    bool crPairs_;
    Side ours_[256];
    Side theirs_[256];
};

// Writes `count` bytes of `in` to `out` as telnet sends them: every 255
// doubled, and a line feed that follows no CR as CR LF (the client's
// terminal is raw in character mode; the console line does the same).
// `afterCr` carries the last byte's state from one piece to the next.
// `out` has room for twice `count`. Returns the bytes written.
size_t escape(const uint8_t* in, size_t count, uint8_t* out, bool& afterCr);

// Only every 255 doubled, for binary data. Returns the bytes written.
size_t escapeBinary(const uint8_t* in, size_t count, uint8_t* out);

// Terminal key sequences (ESC [ A for Up) to the PC console's keys (0 72),
// within one piece of data: a sequence cut off at its end gives Esc and
// the bytes that followed it, as on the local console. Writes at most
// twice `count` bytes; returns their number.
size_t translateKeys(const uint8_t* in, size_t count, uint8_t* out);

}  // namespace telnet

class TTelnet : public TTcpip {
public:
    // ForTheEngine: keys become console key codes and text lines take
    // telnet's line ends, as the engine and its caller's terminal want.
    // AsTheyAre: only telnet's own commands and escapes are taken out and
    // put in, so a door's binary data (a ZMODEM transfer) passes unchanged.
    enum class Bytes { ForTheEngine, AsTheyAre };
    explicit TTelnet(Bytes bytes = Bytes::ForTheEngine);

    // Sends the opening offers; call once the socket is adopted.
    void Open();

    uint16_t BytesReady() override;
    void BufferByte(uint8_t b) override;
    void BufferBytes(uint8_t* data, uint16_t count) override;
    void ClearInbound() override;
    uint8_t ReadByte() override;
    uint16_t ReadBytes(uint8_t* dest, uint16_t max) override;
    void SendByte(uint8_t b) override;
    void SendBytes(uint8_t* data, uint16_t count) override;

private:
    bool abortSet();
    bool stopped();
    // Moves the received bytes from RxBuffer through the filter into Keys.
    void takeReceived();
    // Waits, as a read does, until a key is there; false when it gave up.
    bool waitForKey();
    size_t escapeOut(const uint8_t* in, size_t count, uint8_t* out);

    telnet::Filter filter_;
    uint8_t keys_[2 * sizeof(TCom::RxBuffer)];
    uint16_t keyCount_ = 0;
    uint16_t keyPos_ = 0;
    bool sentCr_ = false;
    Bytes bytes_;
    uint8_t sendBuffer_[65534];  // escaped, every byte may double; within a send's count
};
