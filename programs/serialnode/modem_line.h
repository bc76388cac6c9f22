// The node's serial line: a TSerial that knows when a call is up, on a port
// with modem lines (carrier detect) and on one without (a pseudo-terminal,
// where a virtual modem's NO CARRIER is all there is), and that keeps the
// modem's NO CARRIER out of the caller's keys. The engine sees a TCom.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "programs/serialnode/result_filter.h"
#include "transport/serial.h"

// Ends a waiting TSerial read at a deadline by setting Abort from a thread
// of its own: the line's wait stays in the platform, and no one polls.
class TAlarm {
public:
    using Clock = std::chrono::steady_clock;
    explicit TAlarm(uint16_t& flag);
    ~TAlarm();
    void Arm(Clock::time_point deadline);
    // Once it returns, the alarm no longer fires.
    void Disarm();

private:
    void run();
    uint16_t& flag_;
    std::mutex mutex_;
    std::condition_variable changed_;
    Clock::time_point deadline_{};
    bool armed_ = false;
    bool quit_ = false;
    std::thread thread_;
};

class TModemLine : public TSerial {
public:
    using Clock = std::chrono::steady_clock;
    enum class End { None, NoCarrier, CarrierLost, PortClosed, Stopped, Idle };

    TModemLine();
    ~TModemLine() override;

    uint16_t BytesReady() override;
    uint16_t Carrier() override;
    uint8_t ReadByte() override;
    uint16_t ReadBytes(uint8_t* dest, uint16_t max) override;

    // Set once the port is open: whether carrier detect means anything here.
    bool ModemLines = false;
    // A call in which the caller sends nothing for this long ends (Idle);
    // 0: never.
    std::chrono::milliseconds IdleLimit{0};

    // A call from now on. A modem call watches for NO CARRIER, and for carrier
    // detect where the port has modem lines. A direct one watches carrier
    // detect if it is on as the call begins (a full null-modem cable, where
    // it follows the terminal's DTR; a cable without it leaves it off). Both
    // end when the port closes. Until EndCall the line counts as up unless
    // Ended() says why not.
    void BeginCall(bool modem);
    End Ended();
    void EndCall();

    // Outside a call, for the node's dialog with the modem: the next byte
    // from the port before `deadline`, or -1 at the deadline, when the port
    // has closed, or (when `stoppable`) once Stop was called.
    int RawByte(Clock::time_point deadline, bool stoppable);
    void Send(const char* text);
    // Takes a LF that has come right behind a modem result's CR, so that it
    // never reaches the engine as the caller's first key.
    void SkipLineFeed();

    // From a signal handler: ends waits and the call.
    void Stop();
    bool Stopping() const { return stop_.load(); }

    // How often a waiting call looks at the carrier and the port.
    static constexpr std::chrono::milliseconds kCheck{1000};

private:
    bool waitRaw(Clock::time_point deadline, bool stoppable);
    void restoreAbort();
    bool callOver();
    // The next time a waiting call looks at the line: a second on, or the
    // idle limit if that comes first.
    Clock::time_point nextCheck() const;
    void take();
    bool fillKeys();

    std::atomic<bool> stop_{false};
    bool inCall_ = false;
    bool modemCall_ = false;
    bool watchCarrier_ = false;
    End ended_ = End::None;
    Clock::time_point lastInput_{};
    // Keys for the engine; the bytes that may yet turn out to be the start
    // of a NO CARRIER wait in the filter.
    modem::ResultFilter filter_;
    uint8_t keys_[sizeof RxBuffer + modem::kNoCarrierLength];
    uint16_t keyCount_ = 0;
    uint16_t keyNext_ = 0;
    TAlarm alarm_;
};
