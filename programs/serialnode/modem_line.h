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

#include "programs/common/terminal_line.h"
#include "programs/serialnode/result_filter.h"
#include "transport/serial.h"

// Ends a waiting TSerial read at a deadline by setting Abort from a thread
// of its own: the line's wait stays in the platform, and no one polls. It
// sets kSliceOver, and only into an Abort that is 0, so that a value the
// line's owner set stays and is seen.
class TAlarm {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr uint16_t kSliceOver = 2;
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
    enum class End { None, NoCarrier, CarrierLost, PortClosed, Stopped, Idle, Aborted };
    // Keys: for the engine. Bytes: as they came (after the NO CARRIER
    // filter), for a door; the call's end then shows only as Carrier 0, and
    // Abort stays the owner's (the door relay's).
    enum class Input { Keys, Bytes };

    TModemLine();
    ~TModemLine() override;

    uint16_t BytesReady() override;
    void BufferByte(uint8_t b) override;
    void BufferBytes(uint8_t* data, uint16_t count) override;
    uint16_t Carrier() override;
    void ClearInbound() override;
    uint8_t ReadByte() override;
    uint16_t ReadBytes(uint8_t* dest, uint16_t max) override;
    void SendByte(uint8_t b) override;
    void SendBytes(uint8_t* data, uint16_t count) override;

    // Set once the port is open: whether carrier detect means anything here.
    bool ModemLines = false;
    // A call in which the caller sends nothing for this long ends (Idle);
    // 0: never.
    std::chrono::milliseconds IdleLimit{0};
    // The caller's terminal speaks UTF-8: in a call for the engine, its code
    // page 437 goes out as UTF-8 and typed UTF-8 comes in as code page 437,
    // as the console does on a UTF-8 terminal. Read as a call begins.
    bool Utf8 = false;

    // A call from now on. A modem call watches for NO CARRIER, and for carrier
    // detect where the port has modem lines. A direct one watches carrier
    // detect if it is on as the call begins (a full null-modem cable, where
    // it follows the terminal's DTR; a cable without it leaves it off). Both
    // end when the port closes. Until EndCall the line counts as up unless
    // Ended() says why not.
    // A call that the owner ends by setting Abort (a door relay) ends as
    // Aborted.
    void BeginCall(bool modem, Input input = Input::Keys);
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

    // The call's second object on the port, for the door relay's thread
    // that writes to the caller (a transport's operations stay on one
    // thread): it sends as TSerial does, on the line's port, which it does
    // not close, and its Carrier is the call's.
    class Writer : public TSerial {
    public:
        explicit Writer(TModemLine& line);
        ~Writer() override;
        uint16_t Carrier() override;

    private:
        TModemLine& line_;
    };

    // How often a waiting call looks at the carrier and the port.
    static constexpr std::chrono::milliseconds kCheck{1000};
    // How long the node's own text (a command, a notice) may take to leave.
    static constexpr std::chrono::milliseconds kSendLimit{2000};

private:
    bool waitRaw(Clock::time_point deadline, bool stoppable);
    void restoreAbort();
    bool callOver();
    // The next time a waiting call looks at the line: a second on, or the
    // idle limit if that comes first.
    Clock::time_point nextCheck() const;
    void take();
    void deliver(const uint8_t* bytes, size_t count, int64_t now);
    void settle(int64_t now);
    bool fillKeys();
    bool encoding() const;

    // A read's most: what the key assembly takes into an empty queue at
    // once, with the bytes the filter may let out with it.
    static constexpr uint16_t kPiece = (terminal::KeyQueue::kCapacity - 64) / 2 - modem::kNoCarrierLength;
    static constexpr uint16_t kEncodePiece = 1024;

    std::atomic<bool> stop_{false};
    // The call is up: for the writer's thread.
    std::atomic<bool> up_{false};
    bool inCall_ = false;
    bool modemCall_ = false;
    bool keysInput_ = true;
    bool ownerAborted_ = false;
    bool watchCarrier_ = false;
    End ended_ = End::None;
    Clock::time_point lastInput_{};
    // Keys for the engine (or a door's bytes); the bytes that may yet turn
    // out to be the start of a NO CARRIER wait in the filter, those of a
    // key's sequence in the key assembly.
    modem::ResultFilter filter_;
    terminal::KeyInput input_;
    terminal::KeyQueue keys_;
    uint8_t encoded_[3 * kEncodePiece];
    TAlarm alarm_;
};
