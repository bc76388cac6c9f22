#include "programs/serialnode/modem_line.h"

#include <cstring>

#include "programs/serialnode/port.h"

namespace {

using Clock = TModemLine::Clock;

int64_t msOf(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

void setFlag(uint16_t& flag, uint16_t value) {
    std::atomic_ref<uint16_t>(flag).store(value, std::memory_order_release);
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
            setFlag(flag_, 1);
            armed_ = false;
        } else {
            changed_.wait_until(lock, deadline_);
        }
    }
}

TModemLine::TModemLine() : alarm_(Abort) {}

TModemLine::~TModemLine() = default;

void TModemLine::Stop() {
    stop_.store(true);
    setFlag(Abort, 1);
}

// Abort belongs to the line's waits while the node runs them; for the
// engine it says the call is over.
void TModemLine::restoreAbort() { setFlag(Abort, inCall_ && ended_ != End::None ? 1 : 0); }

bool TModemLine::waitRaw(Clock::time_point deadline, bool stoppable) {
    uint8_t none[1];
    for (;;) {
        if (TSerial::BytesReady()) return true;
        if ((stoppable && Stopping()) || portClosed(PortHandle)) return false;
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

void TModemLine::Send(const char* text) {
    restoreAbort();
    TSerial::SendBytes(reinterpret_cast<uint8_t*>(const_cast<char*>(text)), static_cast<uint16_t>(std::strlen(text)));
}

void TModemLine::BeginCall(bool modem) {
    inCall_ = true;
    modemCall_ = modem;
    watchCarrier_ = ModemLines && (modem || TSerial::Carrier() == 1);
    ended_ = End::None;
    lastInput_ = Clock::now();
    filter_.reset();
    keyCount_ = keyNext_ = 0;
    restoreAbort();
}

void TModemLine::EndCall() {
    inCall_ = false;
    ended_ = End::None;
    filter_.reset();
    keyCount_ = 0;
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
        if (Stopping())
            ended_ = End::Stopped;
        else if (filter_.noCarrier())
            ended_ = End::NoCarrier;
        else if (watchCarrier_ && TSerial::Carrier() != 1)
            ended_ = End::CarrierLost;
        else if (portClosed(PortHandle))
            ended_ = End::PortClosed;
        else if (IdleLimit.count() > 0 && Clock::now() - lastInput_ >= IdleLimit)
            ended_ = End::Idle;
        if (ended_ != End::None) restoreAbort();
    }
    return ended_ != End::None;
}

TModemLine::Clock::time_point TModemLine::nextCheck() const {
    const Clock::time_point next = Clock::now() + kCheck;
    if (IdleLimit.count() == 0 || lastInput_ + IdleLimit >= next) return next;
    return lastInput_ + IdleLimit;
}

// Everything the port holds now, through the filter on a modem call. Keys
// are taken only once the engine has read all the earlier ones.
void TModemLine::take() {
    uint8_t raw[sizeof RxBuffer];
    keyNext_ = 0;
    const uint16_t n = TSerial::ReadBytes(raw, sizeof raw);
    if (n == 0) return;
    lastInput_ = Clock::now();
    if (modemCall_) {
        keyCount_ = static_cast<uint16_t>(filter_.take(raw, n, msOf(lastInput_), keys_));
    } else {
        std::memcpy(keys_, raw, n);
        keyCount_ = n;
    }
}

// True with keys to read; false once the call is over.
bool TModemLine::fillKeys() {
    for (;;) {
        if (keyCount_ > 0) return true;
        if (!inCall_ || callOver()) return false;
        keyNext_ = 0;
        if (TSerial::BytesReady()) {
            take();
        } else if (filter_.held() > 0) {
            // A modem's result comes in one burst; a caller's CR stays a key.
            const Clock::time_point until{std::chrono::milliseconds(filter_.heldUntil())};
            if (!waitRaw(until, true)) keyCount_ = static_cast<uint16_t>(filter_.expire(msOf(until), keys_));
        } else {
            waitRaw(nextCheck(), true);
        }
    }
}

uint16_t TModemLine::BytesReady() {
    if (keyCount_ > 0) return 1;
    if (!inCall_ || callOver()) return 0;
    keyNext_ = 0;
    if (TSerial::BytesReady()) take();
    if (keyCount_ == 0) keyCount_ = static_cast<uint16_t>(filter_.expire(msOf(Clock::now()), keys_));
    return keyCount_ > 0 ? 1 : 0;
}

uint16_t TModemLine::Carrier() {
    // Outside a call the node's own commands go out while the port is open.
    if (!inCall_)
        return PortHandle != -1 && std::atomic_ref<uint16_t>(Abort).load(std::memory_order_acquire) == 0 ? 1 : 0;
    return callOver() ? 0 : 1;
}

uint8_t TModemLine::ReadByte() {
    if (!fillKeys()) return 0;
    --keyCount_;
    return keys_[keyNext_++];
}

uint16_t TModemLine::ReadBytes(uint8_t* dest, uint16_t max) {
    if (!fillKeys()) return 0;
    const uint16_t n = max < keyCount_ ? max : keyCount_;
    std::memcpy(dest, keys_ + keyNext_, n);
    keyNext_ = static_cast<uint16_t>(keyNext_ + n);
    keyCount_ = static_cast<uint16_t>(keyCount_ - n);
    return n;
}
