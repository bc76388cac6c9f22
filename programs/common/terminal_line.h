// The engine's line to a caller's terminal: what the caller types arrives
// as the PC console's key codes, assembled exactly as the console assembles
// them (transport/terminal: the same sequences, the same 50 ms gap across
// reads), and what the engine writes can go out as UTF-8 for a terminal
// that speaks it, as the console does on a UTF-8 terminal.
//
// Three pieces, for lines of any kind:
// - terminal::KeyQueue, the keys waiting for the engine;
// - terminal::KeyInput, the console's key assembly over bytes as they come
//   and the clock (a serial line feeds it what it reads, and waits as it
//   waits, within `settle`'s answer);
// - TTerminalLine, a TTcpip with both, for a socket (a TCP caller, or one
//   end of a local socket pair whose other end a protocol's front serves).
//   A protocol spoken over the stream (telnet) derives from it and takes its
//   commands out of what arrives and puts its escapes into what leaves.
#pragma once

#include <cstddef>
#include <cstdint>

#include "transport/tcpip.h"
#include "transport/terminal/keymap.h"

namespace terminal {

// The bytes the engine reads, in order.
class KeyQueue {
public:
    static constexpr uint16_t kCapacity = 2 * sizeof(TCom::RxBuffer) + 64;

    bool empty() const { return count_ == 0; }
    uint16_t size() const { return count_; }
    // Room for `n` more at the end (never more than kCapacity - size()).
    uint16_t room() const { return static_cast<uint16_t>(kCapacity - count_); }
    void push(uint8_t b);
    void append(const uint8_t* bytes, uint16_t n);
    // The front byte, taken; the queue must not be empty.
    uint8_t pop();
    // Up to `max` from the front into `dest`; answers how many.
    uint16_t take(uint8_t* dest, uint16_t max);
    void clear() { count_ = next_ = 0; }

private:
    void makeRoom(uint16_t n);
    uint8_t keys_[kCapacity];
    uint16_t count_ = 0;
    uint16_t next_ = 0;
};

// The console's key assembly for bytes read from a terminal. A key is 1
// byte (its character) or 2 (0, then its PC scan code). With `utf8`, the
// terminal's UTF-8 characters arrive as their code page 437 bytes.
class KeyInput {
public:
    explicit KeyInput(bool utf8 = false);

    // Bytes that arrived now: every key they complete goes to `keys`, which
    // has room for twice `n` and 64 more.
    void arrived(const uint8_t* bytes, size_t n, KeyQueue& keys);
    // The keys whose time has come (an Esc alone, once its gap has passed)
    // go to `keys`. Answers how long to wait for more bytes before asking
    // again, in milliseconds, or -1 when no byte is pending.
    int settle(KeyQueue& keys);
    void clear();

    // The same at a given time, in milliseconds of any steady clock.
    void arrived(const uint8_t* bytes, size_t n, KeyQueue& keys, int64_t nowMs);
    int settle(KeyQueue& keys, int64_t nowMs);

private:
    comm::platform::KeyAssembly assembly_;
};

// The milliseconds of the steady clock the key assembly reads.
int64_t nowMs();

// Code page 437 bytes to UTF-8: bytes below 0x80 as they are, the others as
// their characters. `out` has room for 3 times `count`; answers its length.
size_t cp437ToUtf8(const uint8_t* in, size_t count, uint8_t* out);

}  // namespace terminal

class TTerminalLine : public TTcpip {
public:
    // Keys: the caller's bytes become console key codes. Bytes: they are
    // passed as they are (a door's data), with no key assembly.
    enum class Input { Keys, Bytes };
    // Cp437: the engine's bytes go out as they are (an 8-bit terminal, or
    // one set to code page 437). Utf8: they go out as UTF-8, and typed
    // UTF-8 arrives as code page 437 bytes (Keys input only).
    enum class Charset { Cp437, Utf8 };

    explicit TTerminalLine(Input input = Input::Keys, Charset charset = Charset::Cp437);

    uint16_t BytesReady() override;
    void BufferByte(uint8_t b) override;
    void BufferBytes(uint8_t* data, uint16_t count) override;
    void ClearInbound() override;
    uint8_t ReadByte() override;
    uint16_t ReadBytes(uint8_t* dest, uint16_t max) override;
    void SendByte(uint8_t b) override;
    void SendBytes(uint8_t* data, uint16_t count) override;

protected:
    // A protocol's part of what arrived: the caller's data among `count`
    // bytes at `bytes`, moved to the front in place; answers its length.
    virtual size_t received(uint8_t* bytes, size_t count);
    // A protocol's escapes on the way out: `count` bytes of `in` to `out`,
    // which has room for twice `count`; answers the length.
    virtual size_t escape(const uint8_t* in, size_t count, uint8_t* out);
    // The socket's sends: `count` bytes as one unit, in order, as the plain
    // line's SendBytes sends; and one byte in one attempt, as its SendByte.
    virtual void transmit(uint8_t* data, uint16_t count);
    virtual void transmitByte(uint8_t b);

    // Whether a read is to give up, as the plain line's reads do.
    bool stopped();
    // Takes what the socket holds now into the queue, without waiting; false
    // when it held nothing.
    bool pump();
    // Waits until the socket has bytes or `ms` have passed (-1: until bytes,
    // Abort or the connection's loss, as the plain line's reads wait).
    void waitForBytes(int ms);

    terminal::KeyQueue keys_;

private:
    // Moves the received bytes from RxBuffer through the protocol and the
    // key assembly into the queue.
    void takeReceived();
    // Waits, as a read does, until a key is there; false when it gave up.
    bool waitForKey();
    // The engine's bytes as they go out: charset, then the protocol.
    size_t encode(const uint8_t* in, size_t count, uint8_t* out);

    terminal::KeyInput input_;
    Input inputKind_;
    Charset charset_;
    uint8_t encoded_[3 * 10922];  // one piece of SendBytes, in UTF-8
    uint8_t sendBuffer_[65534];   // the piece escaped; within a send's count
};
