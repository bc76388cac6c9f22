#include "programs/serialnode/modem_line.h"

#include <algorithm>
#include <cstring>

#include "programs/serialnode/port.h"

namespace {

using Clock = TModemLine::Clock;

int64_t msOf(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

// What the line itself puts in Abort, besides the alarm's kSliceOver: a
// call that is over, for the engine, whose loops stop on Abort. Any other
// value is the owner's.
constexpr uint16_t kCallOver = 3;

void setFlag(uint16_t& flag, uint16_t value) {
    std::atomic_ref<uint16_t>(flag).store(value, std::memory_order_release);
}

// `count` bytes of code page 437 to `out` as UTF-8, `piece` bytes at a
// time through `buffer` (three bytes for each).
template <class Out>
void encodeInPieces(const uint8_t* data, uint16_t count, uint8_t* buffer, uint16_t piece, Out out) {
    for (uint16_t done = 0; done < count;) {
        const uint16_t n = std::min<uint16_t>(static_cast<uint16_t>(count - done), piece);
        out(buffer, static_cast<uint16_t>(terminal::cp437ToUtf8(data + done, n, buffer)));
        done = static_cast<uint16_t>(done + n);
    }
}

}  // namespace

TAlarm::TAlarm(uint16_t& flag) : flag_(flag), thread_([this] { run(); }) {}

TAlarm::~TAlarm() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
    }
    changed_.notify_one();
    thread_.join();
}

void TAlarm::Arm(Clock::time_point deadline) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        deadline_ = deadline;
        armed_ = true;
    }
    changed_.notify_one();
}

void TAlarm::Disarm() {
    std::lock_guard<std::mutex> lock(mutex_);
    armed_ = false;
}

void TAlarm::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!quit_) {
        if (!armed_) {
            changed_.wait(lock);
        } else if (Clock::now() >= deadline_) {
            // Under the lock, so that a Disarm that returned is never followed
            // by a late Abort.
            uint16_t none = 0;
            std::atomic_ref<uint16_t>(flag_).compare_exchange_strong(none, kSliceOver, std::memory_order_acq_rel);
            armed_ = false;
        } else {
            changed_.wait_until(lock, deadline_);
        }
    }
}

TModemLine::TModemLine() : alarm_(Abort) {}

TModemLine::~TModemLine() = default;

// Stop's own Abort is the line's: its waits look at stop_ themselves, and
// the hang-up after a stop still talks to the modem.
void TModemLine::Stop() {
    stop_.store(true);
    setFlag(Abort, kCallOver);
}

// Abort belongs to the line's waits while the node runs them; for the
// engine it says the call is over. A value the owner set stays, and ends
// the call.
void TModemLine::restoreAbort() {
    std::atomic_ref<uint16_t> abort(Abort);
    uint16_t now = abort.load(std::memory_order_acquire);
    for (;;) {
        if (now != 0 && now != TAlarm::kSliceOver && now != kCallOver) {
            ownerAborted_ = inCall_;
            return;
        }
        const uint16_t want = inCall_ && keysInput_ && ended_ != End::None ? kCallOver : 0;
        if (abort.compare_exchange_weak(now, want, std::memory_order_acq_rel)) return;
    }
}

TModemLine::Writer::Writer(TModemLine& line) : line_(line) { PortHandle = line.PortHandle; }

TModemLine::Writer::~Writer() { PortHandle = -1; }

uint16_t TModemLine::Writer::Carrier() {
    return line_.up_.load() && std::atomic_ref<uint16_t>(Abort).load(std::memory_order_acquire) == 0 ? 1 : 0;
}

bool TModemLine::waitRaw(Clock::time_point deadline, bool stoppable) {
    uint8_t none[1];
    for (;;) {
        if (TSerial::BytesReady()) return true;
        // The owner's Abort ends the wait for good: TSerial's read would
        // answer at once for as long as it stays set.
        restoreAbort();
        if ((stoppable && Stopping()) || ownerAborted_ || portClosed(PortHandle)) return false;
        const Clock::time_point now = Clock::now();
        if (now >= deadline) return false;
        // Slices of at most kCheck, to look at the stop and the port between.
        alarm_.Arm(deadline - now < kCheck ? deadline : now + kCheck);
        TSerial::ReadBytes(none, 0);
        alarm_.Disarm();
        restoreAbort();
    }
}

int TModemLine::RawByte(Clock::time_point deadline, bool stoppable) {
    if (!waitRaw(deadline, stoppable)) return -1;
    return TSerial::ReadByte();
}

void TModemLine::SkipLineFeed() {
    if (TSerial::BytesReady() && *RxNext == '\n') TSerial::ReadByte();
}

// A port that takes nothing (its other side gone, output held by CTS for
// good) must not hold the node in the write loop: the alarm ends it.
void TModemLine::Send(const char* text) {
    restoreAbort();
    alarm_.Arm(Clock::now() + kSendLimit);
    TSerial::SendBytes(reinterpret_cast<uint8_t*>(const_cast<char*>(text)), static_cast<uint16_t>(std::strlen(text)));
    alarm_.Disarm();
    restoreAbort();
}

void TModemLine::BeginCall(bool modem, Input input) {
    inCall_ = true;
    modemCall_ = modem;
    keysInput_ = input == Input::Keys;
    ownerAborted_ = false;
    up_.store(true);
    watchCarrier_ = ModemLines && (modem || TSerial::Carrier() == 1);
    ended_ = End::None;
    lastInput_ = Clock::now();
    filter_.reset();
    keys_.clear();
    input_ = terminal::KeyInput(Utf8);
    restoreAbort();
}

void TModemLine::EndCall() {
    inCall_ = false;
    up_.store(false);
    ended_ = End::None;
    ownerAborted_ = false;
    // The owner's Abort belonged to the call.
    setFlag(Abort, 0);
    filter_.reset();
    keys_.clear();
    input_.clear();
    // What the engine staged after the call was lost is nobody's now.
    TxBytes = 0;
    restoreAbort();
}

TModemLine::End TModemLine::Ended() {
    callOver();
    return ended_;
}

bool TModemLine::callOver() {
    if (ended_ == End::None) {
        restoreAbort();
        if (Stopping())
            ended_ = End::Stopped;
        else if (ownerAborted_)
            ended_ = End::Aborted;
        else if (filter_.noCarrier())
            ended_ = End::NoCarrier;
        else if (watchCarrier_ && TSerial::Carrier() != 1)
            ended_ = End::CarrierLost;
        else if (portClosed(PortHandle))
            ended_ = End::PortClosed;
        else if (IdleLimit.count() > 0 && Clock::now() - lastInput_ >= IdleLimit)
            ended_ = End::Idle;
        if (ended_ != End::None) {
            up_.store(false);
            restoreAbort();
        }
    }
    return ended_ != End::None;
}

TModemLine::Clock::time_point TModemLine::nextCheck() const {
    const Clock::time_point next = Clock::now() + kCheck;
    if (IdleLimit.count() == 0 || lastInput_ + IdleLimit >= next) return next;
    return lastInput_ + IdleLimit;
}

// Everything the port holds now, at most what the key assembly may turn
// into keys at once, through the filter on a modem call and the key
// assembly for the engine. Keys are taken only once the engine has read
// all the earlier ones.
void TModemLine::take() {
    uint8_t raw[kPiece];
    const uint16_t n = TSerial::ReadBytes(raw, sizeof raw);
    if (n == 0) return;
    lastInput_ = Clock::now();
    const int64_t now = msOf(lastInput_);
    if (!modemCall_) {
        deliver(raw, n, now);
        return;
    }
    uint8_t keys[kPiece + modem::kNoCarrierLength];
    deliver(keys, filter_.take(raw, n, now, keys), now);
}

void TModemLine::deliver(const uint8_t* bytes, size_t count, int64_t now) {
    if (keysInput_)
        input_.arrived(bytes, count, keys_, now);
    else
        keys_.append(bytes, static_cast<uint16_t>(count));
}

// What has waited its time: bytes held for a NO CARRIER that did not come,
// an Esc whose gap has passed.
void TModemLine::settle(int64_t now) {
    uint8_t held[modem::kNoCarrierLength];
    deliver(held, filter_.expire(now, held), now);
    if (keysInput_) input_.settle(keys_, now);
}

// True with keys to read; false once the call is over.
bool TModemLine::fillKeys() {
    for (;;) {
        if (!keys_.empty()) return true;
        if (!inCall_ || callOver()) return false;
        if (TSerial::BytesReady()) {
            take();
            continue;
        }
        const int64_t now = msOf(Clock::now());
        settle(now);
        if (!keys_.empty()) return true;
        // A modem's result comes in one burst, a key's sequence too; a
        // caller's CR, or Esc, stays a key once its time has passed.
        Clock::time_point until = nextCheck();
        if (filter_.held() > 0)
            until = std::min(until, Clock::time_point(std::chrono::milliseconds(filter_.heldUntil())));
        const int gap = keysInput_ ? input_.settle(keys_, now) : -1;
        if (gap >= 0) until = std::min(until, Clock::time_point(std::chrono::milliseconds(now + gap)));
        waitRaw(until, true);
    }
}

uint16_t TModemLine::BytesReady() {
    if (!keys_.empty()) return 1;
    if (!inCall_ || callOver()) return 0;
    if (TSerial::BytesReady()) take();
    if (keys_.empty()) settle(msOf(Clock::now()));
    return keys_.empty() ? 0 : 1;
}

uint16_t TModemLine::Carrier() {
    // Outside a call the node's own commands go out while the port is open.
    if (!inCall_)
        return PortHandle != -1 && std::atomic_ref<uint16_t>(Abort).load(std::memory_order_acquire) == 0 &&
                       !portClosed(PortHandle)
                   ? 1
                   : 0;
    return callOver() ? 0 : 1;
}

void TModemLine::ClearInbound() {
    keys_.clear();
    input_.clear();
    TSerial::ClearInbound();
}

uint8_t TModemLine::ReadByte() {
    if (!fillKeys()) return 0;
    return keys_.pop();
}

uint16_t TModemLine::ReadBytes(uint8_t* dest, uint16_t max) {
    if (!fillKeys()) return 0;
    return keys_.take(dest, max);
}

// The engine's code page 437 goes out as UTF-8 for a terminal that speaks
// it; the node's own texts and a door's bytes go out as they are.
bool TModemLine::encoding() const { return Utf8 && inCall_ && keysInput_; }

void TModemLine::BufferByte(uint8_t b) {
    if (!encoding() || b < 0x80) return TSerial::BufferByte(b);
    uint8_t utf8[3];
    TSerial::BufferBytes(utf8, static_cast<uint16_t>(terminal::cp437ToUtf8(&b, 1, utf8)));
}

void TModemLine::BufferBytes(uint8_t* data, uint16_t count) {
    if (!encoding()) return TSerial::BufferBytes(data, count);
    encodeInPieces(data, count, encoded_, kEncodePiece, [this](uint8_t* p, uint16_t n) { TSerial::BufferBytes(p, n); });
}

void TModemLine::SendByte(uint8_t b) {
    if (!encoding() || b < 0x80) return TSerial::SendByte(b);
    uint8_t utf8[3];
    TSerial::SendBytes(utf8, static_cast<uint16_t>(terminal::cp437ToUtf8(&b, 1, utf8)));
}

void TModemLine::SendBytes(uint8_t* data, uint16_t count) {
    if (!encoding()) return TSerial::SendBytes(data, count);
    encodeInPieces(data, count, encoded_, kEncodePiece, [this](uint8_t* p, uint16_t n) { TSerial::SendBytes(p, n); });
}
