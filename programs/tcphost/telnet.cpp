#include "programs/tcphost/telnet.h"

#include <cstring>


namespace telnet {

namespace {

constexpr uint8_t kCr = 13, kLf = 10, kNul = 0;

// The options this host takes on for its own side, and the ones it wants
// of the caller's.
bool weOffer(uint8_t option) { return option == kEcho || option == kSuppressGoAhead || option == kBinary; }
bool weAccept(uint8_t option) {
    return option == kBinary || option == kTerminalType || option == kWindowSize;
}

char lower(uint8_t c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); }

}  // namespace

Filter::Filter(bool crPairs) : crPairs_(crPairs) {
    // The opening asked for these: each waits for the client's answer.
    for (int i = 0; i < 256; ++i) {
        if (weOffer(static_cast<uint8_t>(i))) us_[i].state = Q::WantYes;
        if (weAccept(static_cast<uint8_t>(i))) him_[i].state = Q::WantYes;
    }
}

bool Filter::terminalAnswered() const { return typeAnswered_ && sizeAnswered_; }

void Filter::reply(uint8_t verb, uint8_t option) {
    size_t& n = *replyCount_;
    replies_[n++] = kIac;
    replies_[n++] = verb;
    replies_[n++] = option;
}

// The client's side of an option we wanted came on.
void Filter::turnedOn(bool ours, uint8_t option) {
    if (ours || option != kTerminalType) return;
    // Its type is told only when asked for.
    const uint8_t ask[] = {kIac, kSb, kTerminalType, kSend, kIac, kSe};
    std::memcpy(replies_ + *replyCount_, ask, sizeof ask);
    *replyCount_ += sizeof ask;
}

// RFC 1143's tables, from the side of the one who receives `verb`. DO and
// DONT are about our side of the option, WILL and WONT about the client's.
void Filter::negotiate(uint8_t verb, uint8_t option) {
    const bool ours = verb == kDo || verb == kDont;
    Side& s = ours ? us_[option] : him_[option];
    const uint8_t yes = ours ? kWill : kDo;
    const uint8_t no = ours ? kWont : kDont;
    if (verb == kDo || verb == kWill) {
        switch (s.state) {
        case Q::No: {
            const bool wanted = (ours ? weOffer(option) : weAccept(option)) && s.cycles < kMostCycles;
            if (wanted) {
                s.state = Q::Yes;
                reply(yes, option);
                turnedOn(ours, option);
            } else if (!s.refused) {
                // Refused once; the same request again is not answered
                // until the client has withdrawn it.
                s.refused = true;
                reply(no, option);
                if (!ours && option == kTerminalType) typeAnswered_ = true;
                if (!ours && option == kWindowSize) sizeAnswered_ = true;
            }
            break;
        }
        case Q::Yes:
            break;
        case Q::WantNo:
            // Our DONT answered by WILL: the client insists, or it took back
            // what we queued.
            s.state = s.opposite ? Q::Yes : Q::No;
            s.opposite = false;
            break;
        case Q::WantYes:
            if (s.opposite) {
                s.state = Q::WantNo;
                s.opposite = false;
                reply(no, option);
            } else {
                s.state = Q::Yes;
                turnedOn(ours, option);
            }
            break;
        }
        return;
    }
    // A withdrawal makes a refused request new again, unless the client has
    // used up its turns: then the option stays refused, answered no more.
    if (s.cycles < kMostCycles) s.refused = false;
    switch (s.state) {
    case Q::No:
        break;
    case Q::Yes:
        s.state = Q::No;
        if (s.cycles < kMostCycles) ++s.cycles;
        reply(no, option);
        break;
    case Q::WantNo:
        if (s.opposite) {
            s.state = Q::WantYes;
            s.opposite = false;
            reply(yes, option);
        } else {
            s.state = Q::No;
        }
        break;
    case Q::WantYes:
        s.state = Q::No;
        s.opposite = false;
        break;
    }
    // A client that will not tell its terminal has answered too.
    if (!ours && option == kTerminalType) typeAnswered_ = true;
    if (!ours && option == kWindowSize) sizeAnswered_ = true;
}

// A subnegotiation longer than any we read is skipped to its end, however
// long it runs, holding no more than `sub_`.
void Filter::subByte(uint8_t b) {
    if (subCount_ < sizeof sub_)
        sub_[subCount_++] = b;
    else
        subTooLong_ = true;
}

// SB TERMINAL-TYPE IS name, and SB NAWS with two 16-bit numbers (RFC 1091,
// RFC 1073), each only while the client's side of the option is on.
void Filter::endSub() {
    const bool whole = !subTooLong_ && subCount_ > 0;
    const uint8_t option = whole ? sub_[0] : 0;
    const bool on = whole && him_[option].state == Q::Yes;
    Terminal t = terminal_;
    if (on && option == kTerminalType && subCount_ >= 3 && sub_[1] == kIs &&
        subCount_ - 2 < sizeof t.type) {
        size_t n = 0;
        for (size_t i = 2; i < subCount_; ++i) {
            // A name is letters, digits and punctuation (RFC 1010's list).
            if (sub_[i] <= ' ' || sub_[i] > '~') {
                n = 0;
                break;
            }
            t.type[n++] = lower(sub_[i]);
        }
        t.type[n] = '\0';
        if (n > 0) typeAnswered_ = true;
        else t = terminal_;
    } else if (on && option == kWindowSize && subCount_ == 5) {
        t.columns = static_cast<uint16_t>(sub_[1] << 8 | sub_[2]);
        t.rows = static_cast<uint16_t>(sub_[3] << 8 | sub_[4]);
        sizeAnswered_ = true;
    }
    if (std::strcmp(t.type, terminal_.type) != 0 || t.columns != terminal_.columns || t.rows != terminal_.rows) {
        terminal_ = t;
        ++terminalChanges_;
    }
    subCount_ = 0;
    subTooLong_ = false;
}

size_t Filter::take(const uint8_t* in, size_t count, uint8_t* data, uint8_t* replies, size_t& replyCount) {
    replyCount = 0;
    replies_ = replies;
    replyCount_ = &replyCount;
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
            } else if (b == kSb) {
                subCount_ = 0;
                subTooLong_ = false;
                state_ = State::Sub;
            } else {
                state_ = State::Data;  // other commands carry nothing for the engine
            }
            break;
        case State::Option:
            negotiate(verb_, b);
            state_ = State::Data;
            break;
        case State::Sub:
            if (b == kIac)
                state_ = State::SubCommand;
            else
                subByte(b);
            break;
        case State::SubCommand:
            // IAC SE ends it; IAC IAC is a 255 inside it.
            if (b == kSe) {
                endSub();
                state_ = State::Data;
            } else {
                if (b == kIac) subByte(b);
                state_ = State::Sub;
            }
            break;
        }
    }
    replies_ = nullptr;
    replyCount_ = nullptr;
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

bool Link::waiting() {
    const std::lock_guard<std::mutex> hold(queue_);
    return queuedCount_ > 0;
}

void Link::sendQueued(TTcpip& line) {
    uint8_t answers[sizeof queued_];
    size_t n = 0;
    {
        const std::lock_guard<std::mutex> hold(queue_);
        std::memcpy(answers, queued_, queuedCount_);
        n = queuedCount_;
        queuedCount_ = 0;
    }
    if (n > 0) line.TTcpip::SendBytes(answers, static_cast<uint16_t>(n));
}

// A unit's sender looks at the queue after it, once, and the reading side
// looks at `writing_` after it queued: one of the two sees the other, so an
// answer is never left behind. Once is enough: what comes later finds no
// unit going out.
void Link::sendQueuedAfterUnit(TTcpip& line) {
    --writing_;
    if (!waiting()) return;
    const std::lock_guard<std::mutex> hold(sending_);
    sendQueued(line);
}

void Link::send(TTcpip& line, uint8_t* data, uint16_t count) {
    ++writing_;
    {
        const std::lock_guard<std::mutex> hold(sending_);
        sendQueued(line);
        line.TTcpip::SendBytes(data, count);
    }
    sendQueuedAfterUnit(line);
}

void Link::sendByte(TTcpip& line, uint8_t b) {
    ++writing_;
    {
        const std::lock_guard<std::mutex> hold(sending_);
        sendQueued(line);
        line.TTcpip::SendByte(b);
    }
    sendQueuedAfterUnit(line);
}

void Link::reply(TTcpip& line, const uint8_t* replies, size_t count) {
    while (count > 0) {
        size_t n = 0;
        {
            const std::lock_guard<std::mutex> hold(queue_);
            const size_t room = sizeof queued_ - queuedCount_;
            n = count < room ? count : room;
            std::memcpy(queued_ + queuedCount_, replies, n);
            queuedCount_ += n;
        }
        replies += n;
        count -= n;
        // A full queue waits for the unit going out, then goes itself.
        if (count > 0) {
            const std::lock_guard<std::mutex> hold(sending_);
            sendQueued(line);
        }
    }
    if (writing_.load() == 0) {
        const std::lock_guard<std::mutex> hold(sending_);
        sendQueued(line);
    }
}

}  // namespace telnet

TTelnet::TTelnet(Bytes bytes, Charset charset)
    : TTerminalLine(bytes == Bytes::ForTheEngine ? Input::Keys : Input::Bytes, charset),
      filter_(bytes == Bytes::ForTheEngine),
      bytes_(bytes) {}

void TTelnet::Open() {
    uint8_t opening[sizeof telnet::kOpening];
    std::memcpy(opening, telnet::kOpening, sizeof opening);
    transmit(opening, sizeof opening);
}

size_t TTelnet::escape(const uint8_t* in, size_t count, uint8_t* out) {
    return bytes_ == Bytes::ForTheEngine ? telnet::escape(in, count, out, sentCr_) : telnet::escapeBinary(in, count, out);
}

void TTelnet::transmit(uint8_t* data, uint16_t count) {
    if (link_ != nullptr)
        link_->send(*this, data, count);
    else
        TTcpip::SendBytes(data, count);
}

void TTelnet::transmitByte(uint8_t b) {
    if (link_ != nullptr)
        link_->sendByte(*this, b);
    else
        TTcpip::SendByte(b);
}

size_t TTelnet::received(uint8_t* bytes, size_t count) {
    uint8_t replies[telnet::Filter::replyRoom(sizeof RxBuffer)];
    size_t replyCount = 0;
    const uint32_t changes = filter_.terminalChanges();
    const size_t data = filter_.take(bytes, count, bytes, replies, replyCount);
    if (replyCount > 0) {
        if (link_ != nullptr) {
            link_->reply(*this, replies, replyCount);
        } else {
            // What the engine staged was written first, and may end in half
            // of an escaped pair: it goes out before the answers.
            if (TxBytes > 0) UnbufferBytes();
            TTcpip::SendBytes(replies, static_cast<uint16_t>(replyCount));
        }
    }
    if (report_ != nullptr) report(changes);
    return data;
}

void TTelnet::report(uint32_t changesBefore) {
    if (filter_.terminalChanges() != changesBefore) {
        const telnet::Terminal& t = filter_.terminal();
        if (t.type[0] != '\0') report_->setType(t.type);
        report_->setSize(t.columns, t.rows);
    }
    if (!reportedKnown_ && filter_.terminalAnswered()) {
        reportedKnown_ = true;
        report_->known();
    }
}
