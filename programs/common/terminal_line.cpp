#include "programs/common/terminal_line.h"

#include <atomic>
#include <chrono>
#include <cstring>

#include "programs/common/sockets.h"
#include "transport/terminal/codepage.h"

namespace terminal {

void KeyQueue::makeRoom(uint16_t n) {
    if (count_ == 0) next_ = 0;
    if (next_ + count_ + n > kCapacity) {
        std::memmove(keys_, keys_ + next_, count_);
        next_ = 0;
    }
}

void KeyQueue::push(uint8_t b) {
    makeRoom(1);
    keys_[next_ + count_] = b;
    ++count_;
}

void KeyQueue::append(const uint8_t* bytes, uint16_t n) {
    makeRoom(n);
    std::memcpy(keys_ + next_ + count_, bytes, n);
    count_ = static_cast<uint16_t>(count_ + n);
}

uint8_t KeyQueue::pop() {
    --count_;
    return keys_[next_++];
}

uint16_t KeyQueue::take(uint8_t* dest, uint16_t max) {
    const uint16_t n = max < count_ ? max : count_;
    std::memcpy(dest, keys_ + next_, n);
    next_ = static_cast<uint16_t>(next_ + n);
    count_ = static_cast<uint16_t>(count_ - n);
    return n;
}

namespace {

using comm::platform::Assembled;

// As the console gives a key: an enhanced key with a character (the
// keypad's Enter and slash) is 0 and its scan code, like one without.
void pushKey(const comm::platform::ConsoleKey& key, KeyQueue& keys) {
    if (key.character != 0 && !key.enhanced) {
        keys.push(key.character);
    } else {
        keys.push(0);
        keys.push(key.scanCode);
    }
}

// Every key at the front whose bytes are complete at `now`; the wait the
// assembly asks for, or -1 when nothing is pending.
int drain(comm::platform::KeyAssembly& a, KeyQueue& keys, int64_t now) {
    comm::platform::ConsoleKey key{};
    int waitMs = -1;
    for (;;) {
        const Assembled got = comm::platform::nextKey(a, now, true, key, waitMs);
        if (got == Assembled::Key) {
            pushKey(key, keys);
            continue;
        }
        return got == Assembled::Wait ? waitMs : -1;
    }
}

}  // namespace

KeyInput::KeyInput(bool utf8) { assembly_.utf8 = utf8; }

void KeyInput::clear() { comm::platform::keysDiscarded(assembly_); }

void KeyInput::arrived(const uint8_t* bytes, size_t n, KeyQueue& keys, int64_t now) {
    // The assembly holds a few bytes at a time: each handful goes in as the
    // keys before it come out, all at the same time.
    while (n > 0) {
        const size_t room = sizeof assembly_.pending - assembly_.count;
        const size_t piece = n < room ? n : room;
        std::memcpy(assembly_.pending + assembly_.count, bytes, piece);
        comm::platform::keysArrived(assembly_, piece, now);
        drain(assembly_, keys, now);
        bytes += piece;
        n -= piece;
    }
}

int KeyInput::settle(KeyQueue& keys, int64_t now) { return drain(assembly_, keys, now); }

void KeyInput::arrived(const uint8_t* bytes, size_t n, KeyQueue& keys) { arrived(bytes, n, keys, nowMs()); }

int KeyInput::settle(KeyQueue& keys) { return settle(keys, nowMs()); }

int64_t nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

size_t cp437ToUtf8(const uint8_t* in, size_t count, uint8_t* out) {
    size_t n = 0;
    for (size_t i = 0; i < count; ++i) {
        if (in[i] < 0x80)
            out[n++] = in[i];
        else
            n += comm::platform::cp437ToUtf8(in[i], out + n);
    }
    return n;
}

}  // namespace terminal

TTerminalLine::TTerminalLine(Input input, Charset charset)
    : input_(input == Input::Keys && charset == Charset::Utf8),
      inputKind_(input),
      charset_(input == Input::Keys ? charset : Charset::Cp437) {}

size_t TTerminalLine::received(uint8_t*, size_t count) { return count; }

size_t TTerminalLine::escape(const uint8_t* in, size_t count, uint8_t* out) {
    std::memcpy(out, in, count);
    return count;
}

void TTerminalLine::transmit(uint8_t* data, uint16_t count) { TTcpip::SendBytes(data, count); }

void TTerminalLine::transmitByte(uint8_t b) { TTcpip::SendByte(b); }

bool TTerminalLine::stopped() {
    return Sock == 0 || Dropped != 0 || std::atomic_ref<uint16_t>(Abort).load(std::memory_order_acquire) != 0;
}

void TTerminalLine::takeReceived() {
    uint8_t* bytes = RxBuffer + RxPos;
    const size_t data = received(bytes, RxBytes);
    RxBytes = 0;
    if (inputKind_ == Input::Keys)
        input_.arrived(bytes, data, keys_);
    else
        keys_.append(bytes, static_cast<uint16_t>(data));
}

// Keys are taken in only once the engine has read the earlier ones, so the
// queue always has room for a whole receive's.
bool TTerminalLine::pump() {
    if (!keys_.empty() || TTcpip::BytesReady() == 0) return false;
    takeReceived();
    return true;
}

void TTerminalLine::waitForBytes(int ms) {
    if (RxBytes > 0 || stopped()) return;
    if (ms < 0) {
        uint8_t none = 0;
        TTcpip::ReadBytes(&none, 0);  // waits for bytes and takes none
    } else {
        net::readable(Sock, ms);
    }
}

uint16_t TTerminalLine::BytesReady() {
    if (stopped()) return 0;
    for (;;) {
        if (!keys_.empty()) return 1;
        if (inputKind_ == Input::Keys) input_.settle(keys_);
        if (!keys_.empty()) return 1;
        if (!pump()) return 0;
    }
}

bool TTerminalLine::waitForKey() {
    for (;;) {
        if (stopped()) return false;
        if (!keys_.empty()) return true;
        // A key's sequence whose rest may still come waits for it, at most
        // until the gap has passed; then the assembly decides.
        const int gap = inputKind_ == Input::Keys ? input_.settle(keys_) : -1;
        if (!keys_.empty()) return true;
        waitForBytes(gap);
        pump();
    }
}

uint8_t TTerminalLine::ReadByte() {
    if (!waitForKey()) return 0;
    return keys_.pop();
}

uint16_t TTerminalLine::ReadBytes(uint8_t* dest, uint16_t max) {
    if (!waitForKey()) return 0;
    return keys_.take(dest, max);
}

void TTerminalLine::ClearInbound() {
    TTcpip::ClearInbound();
    keys_.clear();
    input_.clear();
}

size_t TTerminalLine::encode(const uint8_t* in, size_t count, uint8_t* out) {
    if (charset_ == Charset::Cp437) return escape(in, count, out);
    const size_t n = terminal::cp437ToUtf8(in, count, encoded_);
    return escape(encoded_, n, out);
}

// A byte that goes out as several (a UTF-8 character, an escaped pair) is
// staged whole: a flush never leaves half of it behind for a protocol's
// answer to overtake.
void TTerminalLine::BufferByte(uint8_t b) {
    uint8_t out[6];
    const size_t n = encode(&b, 1, out);
    if (n > 1 && TxBytes + n > sizeof TxBuffer) UnbufferBytes();
    for (size_t i = 0; i < n; ++i) TTcpip::BufferByte(out[i]);
}

// Through the plain line in pieces that, encoded, fit a local buffer; each
// piece ends the loop as the plain line would (Abort, the carrier gone).
void TTerminalLine::BufferBytes(uint8_t* data, uint16_t count) {
    uint8_t out[6 * sizeof TxBuffer];
    while (count > 0 && std::atomic_ref<uint16_t>(Abort).load(std::memory_order_acquire) == 0 && Carrier() == 1) {
        const uint16_t piece = count < sizeof TxBuffer ? count : sizeof TxBuffer;
        TTcpip::BufferBytes(out, static_cast<uint16_t>(encode(data, piece, out)));
        data += piece;
        count = static_cast<uint16_t>(count - piece);
    }
}

// One byte in one attempt; a byte that goes out as several goes as one
// unit, whole, or not at all when the line has stopped.
void TTerminalLine::SendByte(uint8_t b) {
    uint8_t out[6];
    const size_t n = encode(&b, 1, out);
    if (n == 1)
        transmitByte(out[0]);
    else
        transmit(out, static_cast<uint16_t>(n));
}

// Large pieces: the plain line pauses 1 ms after every send, so the piece
// bounds the rate (a door's download of 64 KB pieces would otherwise go at
// 256 bytes a millisecond).
void TTerminalLine::SendBytes(uint8_t* data, uint16_t count) {
    const uint16_t most = charset_ == Charset::Cp437 ? sizeof sendBuffer_ / 2 : sizeof encoded_ / 3;
    do {
        const uint16_t piece = count < most ? count : most;
        transmit(sendBuffer_, static_cast<uint16_t>(encode(data, piece, sendBuffer_)));
        data += piece;
        count = static_cast<uint16_t>(count - piece);
    } while (count > 0 && !stopped());
}
