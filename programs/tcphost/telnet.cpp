#include "programs/tcphost/telnet.h"

#include <atomic>
#include <cstring>

#include "transport/terminal/keymap.h"

namespace telnet {

namespace {

constexpr uint8_t kCr = 13, kLf = 10, kNul = 0;

// The options this host takes on for its own side, and the one it wants of
// the caller's.
bool weOffer(uint8_t option) { return option == kEcho || option == kSuppressGoAhead || option == kBinary; }
bool weAccept(uint8_t option) { return option == kBinary; }

void reply(uint8_t* replies, size_t& replyCount, uint8_t verb, uint8_t option) {
    replies[replyCount++] = kIac;
    replies[replyCount++] = verb;
    replies[replyCount++] = option;
}

}  // namespace

Filter::Filter(bool crPairs) : crPairs_(crPairs) {
    for (int i = 0; i < 256; ++i) {
        ours_[i] = weOffer(static_cast<uint8_t>(i)) ? Side::Asked : Side::No;
        theirs_[i] = weAccept(static_cast<uint8_t>(i)) ? Side::Asked : Side::No;
    }
}

// A request is answered only when it changes an option's state, and a
// refusal of what we asked for is taken without an answer: two ends that
// answer every request would echo each other for ever.
void Filter::negotiate(uint8_t verb, uint8_t option, uint8_t* replies, size_t& replyCount) {
    Side& side = verb == kDo || verb == kDont ? ours_[option] : theirs_[option];
    const bool on = verb == kDo || verb == kWill;
    if (on) {
        if (side == Side::Yes) return;
        const bool wanted = verb == kDo ? weOffer(option) : weAccept(option);
        if (!wanted) {
            reply(replies, replyCount, verb == kDo ? kWont : kDont, option);
            return;
        }
        if (side == Side::No) reply(replies, replyCount, verb == kDo ? kWill : kDo, option);
        side = Side::Yes;
    } else {
        if (side == Side::Yes) reply(replies, replyCount, verb == kDont ? kWont : kDont, option);
        side = Side::No;
    }
}

size_t Filter::take(const uint8_t* in, size_t count, uint8_t* data, uint8_t* replies, size_t& replyCount) {
    replyCount = 0;
    size_t n = 0;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t b = in[i];
        switch (state_) {
        case State::Data:
            if (b == kIac) {
                state_ = State::Command;
            } else if (crPairs_ && afterCr_ && (b == kNul || b == kLf)) {
                // Telnet's end of line is CR LF, a lone CR is CR NUL: the
                // engine gets CR, as Enter gives on the console.
                afterCr_ = false;
            } else {
                afterCr_ = b == kCr;
                data[n++] = b;
            }
            break;
        case State::Command:
            if (b == kIac) {
                data[n++] = kIac;  // an escaped 255 is data
                afterCr_ = false;
                state_ = State::Data;
            } else if (b >= kWill && b <= kDont) {
                verb_ = b;
                state_ = State::Option;
            } else {
                state_ = b == kSb ? State::Sub : State::Data;  // other commands carry nothing for the engine
            }
            break;
        case State::Option:
            negotiate(verb_, b, replies, replyCount);
            state_ = State::Data;
            break;
        case State::Sub:
            if (b == kIac) state_ = State::SubCommand;
            break;
        case State::SubCommand:
            // IAC SE ends it; IAC IAC is a 255 inside it.
            state_ = b == kSe ? State::Data : State::Sub;
            break;
        }
    }
    return n;
}

size_t escapeBinary(const uint8_t* in, size_t count, uint8_t* out) {
    size_t n = 0;
    for (size_t i = 0; i < count; ++i) {
        out[n++] = in[i];
        if (in[i] == kIac) out[n++] = kIac;
    }
    return n;
}

size_t escape(const uint8_t* in, size_t count, uint8_t* out, bool& afterCr) {
    size_t n = 0;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t b = in[i];
        if (b == kLf && !afterCr) out[n++] = kCr;
        out[n++] = b;
        if (b == kIac) out[n++] = kIac;
        afterCr = b == kCr;
    }
    return n;
}

size_t translateKeys(const uint8_t* in, size_t count, uint8_t* out) {
    using comm::platform::Decoded;
    size_t n = 0;
    size_t i = 0;
    while (i < count) {
        comm::platform::ConsoleKey key{};
        size_t used = 0;
        const Decoded d = comm::platform::decodeKey(in + i, count - i, false, key, used);
        if (d == Decoded::Incomplete) {
            out[n++] = in[i++];  // the Esc key; what followed is its own
            continue;
        }
        i += used;
        if (d == Decoded::Skip) continue;
        if (key.character != 0) {
            out[n++] = key.character;
        } else {
            out[n++] = 0;
            out[n++] = key.scanCode;
        }
    }
    return n;
}

}  // namespace telnet

TTelnet::TTelnet(Bytes bytes) : filter_(bytes == Bytes::ForTheEngine), bytes_(bytes) {}

size_t TTelnet::escapeOut(const uint8_t* in, size_t count, uint8_t* out) {
    return bytes_ == Bytes::ForTheEngine ? telnet::escape(in, count, out, sentCr_) : telnet::escapeBinary(in, count, out);
}

void TTelnet::Open() {
    uint8_t opening[sizeof telnet::kOpening];
    std::memcpy(opening, telnet::kOpening, sizeof opening);
    TTcpip::SendBytes(opening, sizeof opening);
}

bool TTelnet::abortSet() { return std::atomic_ref<uint16_t>(Abort).load(std::memory_order_acquire) != 0; }

// The gate of every read, as the plain line has it.
bool TTelnet::stopped() { return Sock == 0 || Dropped != 0 || abortSet(); }

void TTelnet::takeReceived() {
    uint8_t* bytes = RxBuffer + RxPos;
    uint8_t replies[sizeof RxBuffer + 2];
    size_t replyCount = 0;
    const size_t data = filter_.take(bytes, RxBytes, bytes, replies, replyCount);
    RxBytes = 0;
    if (replyCount > 0) TTcpip::SendBytes(replies, static_cast<uint16_t>(replyCount));
    keyPos_ = 0;
    if (bytes_ == Bytes::ForTheEngine) {
        keyCount_ = static_cast<uint16_t>(telnet::translateKeys(bytes, data, keys_));
    } else {
        std::memcpy(keys_, bytes, data);
        keyCount_ = static_cast<uint16_t>(data);
    }
}

uint16_t TTelnet::BytesReady() {
    if (stopped()) return 0;
    while (keyCount_ == 0) {
        if (TTcpip::BytesReady() == 0) return 0;
        takeReceived();
    }
    return 1;
}

bool TTelnet::waitForKey() {
    for (;;) {
        if (stopped()) return false;
        if (keyCount_ > 0) return true;
        uint8_t none = 0;
        TTcpip::ReadBytes(&none, 0);  // waits for bytes and takes none
        if (RxBytes == 0) return false;
        takeReceived();
    }
}

uint8_t TTelnet::ReadByte() {
    if (!waitForKey()) return 0;
    --keyCount_;
    return keys_[keyPos_++];
}

uint16_t TTelnet::ReadBytes(uint8_t* dest, uint16_t max) {
    if (!waitForKey()) return 0;
    const uint16_t n = max < keyCount_ ? max : keyCount_;
    std::memcpy(dest, keys_ + keyPos_, n);
    keyPos_ = static_cast<uint16_t>(keyPos_ + n);
    keyCount_ = static_cast<uint16_t>(keyCount_ - n);
    return n;
}

void TTelnet::ClearInbound() {
    TTcpip::ClearInbound();
    keyCount_ = 0;
}

void TTelnet::BufferByte(uint8_t b) {
    uint8_t out[2];
    const size_t n = escapeOut(&b, 1, out);
    for (size_t i = 0; i < n; ++i) TTcpip::BufferByte(out[i]);
}

// Both go through the plain line in pieces that, escaped, fit a local
// buffer; each piece ends the loop as the plain line would (Abort, the
// carrier gone).
void TTelnet::BufferBytes(uint8_t* data, uint16_t count) {
    uint8_t out[2 * sizeof TxBuffer];
    while (count > 0 && !abortSet() && Carrier() == 1) {
        const uint16_t piece = count < sizeof TxBuffer ? count : sizeof TxBuffer;
        TTcpip::BufferBytes(out, static_cast<uint16_t>(escapeOut(data, piece, out)));
        data += piece;
        count = static_cast<uint16_t>(count - piece);
    }
}

void TTelnet::SendByte(uint8_t b) {
    uint8_t out[2];
    const size_t n = escapeOut(&b, 1, out);
    for (size_t i = 0; i < n; ++i) TTcpip::SendByte(out[i]);
}

// Large pieces: the plain line pauses 1 ms after every send, so the piece
// bounds the rate (a door's download of 64 KB pieces would otherwise go at
// 256 bytes a millisecond).
void TTelnet::SendBytes(uint8_t* data, uint16_t count) {
    uint8_t* const out = sendBuffer_;
    do {
        const uint16_t piece = count < sizeof sendBuffer_ / 2 ? count : sizeof sendBuffer_ / 2;
        TTcpip::SendBytes(out, static_cast<uint16_t>(escapeOut(data, piece, out)));
        data += piece;
        count = static_cast<uint16_t>(count - piece);
    } while (count > 0 && !stopped());
}
