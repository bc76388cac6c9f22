// A TCP line that speaks telnet to its caller, for the nodes of tcphost.
// The engine still sees a TCom: what it reads are the caller's keys, freed
// of telnet's commands and turned into the PC console's key codes, and the
// bytes it writes reach the caller as telnet wants them (255 doubled, a
// bare line feed as CR LF).
#pragma once

#include <cstddef>
#include <cstdint>
#include <atomic>
#include <mutex>

#include "programs/common/terminal_line.h"
#include "programs/door/terminal.h"

namespace telnet {

inline constexpr uint8_t kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251, kSb = 250, kSe = 240;
inline constexpr uint8_t kBinary = 0, kEcho = 1, kSuppressGoAhead = 3, kTerminalType = 24, kWindowSize = 31;
inline constexpr uint8_t kIs = 0, kSend = 1;

// What the host says first: it echoes, suppresses go-ahead, sends and asks
// for 8-bit binary data, so that a client goes to character mode without a
// local echo; and it asks for the caller's terminal type and window size.
inline constexpr uint8_t kOpening[] = {kIac, kWill, kEcho,   kIac, kWill, kSuppressGoAhead,
                                       kIac, kDo,   kBinary, kIac, kWill, kBinary,
                                       kIac, kDo,   kTerminalType, kIac, kDo, kWindowSize};

// The caller's terminal, as far as the client has told it.
struct Terminal {
    char type[41] = "";     // in lower case, as TERM wants it; empty: not told
    uint16_t columns = 0;   // 0: not told
    uint16_t rows = 0;
};

// The caller's side of a telnet connection: takes the bytes as they come,
// in any pieces, and keeps the caller's data apart from commands, which it
// answers. State carries over from one piece to the next, so a command or
// a CR pair split across reads is understood.
//
// Options are negotiated by RFC 1143's rules (each side of each option is
// off, on, or waiting for the answer to our own request), so that the
// answers to a request are never taken for new requests. A request is
// answered only when it changes an option's state, and an option the
// client keeps turning off and on again is refused after kMostCycles
// turns: two ends that answer each other by the same rules then fall quiet.
class Filter {
public:
    static constexpr uint8_t kMostCycles = 8;

    // `crPairs`: CR NUL and CR LF give CR, as telnet's text lines want. Off
    // for binary data (a door's file transfer), where every byte but IAC
    // stands for itself.
    explicit Filter(bool crPairs = true);

    // Room the answers to `count` bytes may take.
    static constexpr size_t replyRoom(size_t count) { return 3 * (count + 2); }

    // The data among `count` bytes at `in`, written to `data` (never more
    // than `count` bytes; `data` may be `in`); the answers go to `replies`
    // (never more than replyRoom(count) bytes: a command begun in the piece
    // before may end here), their number to `replyCount`. Returns the
    // number of data bytes.
    size_t take(const uint8_t* in, size_t count, uint8_t* data, uint8_t* replies, size_t& replyCount);

    const Terminal& terminal() const { return terminal_; }
    // Goes up by one each time the terminal's type or size changes.
    uint32_t terminalChanges() const { return terminalChanges_; }
    // Whether the client has answered both questions about its terminal,
    // with the answer or with a refusal.
    bool terminalAnswered() const;

private:
    enum class State { Data, Command, Option, Sub, SubCommand };
    // RFC 1143: one side of one option, with its queued reversal.
    enum class Q : uint8_t { No, Yes, WantNo, WantYes };
    struct Side {
        Q state = Q::No;
        bool opposite = false;  // a reversal asked for while waiting
        bool refused = false;   // a request refused, and not withdrawn since
        uint8_t cycles = 0;     // times the client turned it off
    };

    void negotiate(uint8_t verb, uint8_t option);
    void reply(uint8_t verb, uint8_t option);
    void turnedOn(bool ours, uint8_t option);
    void subByte(uint8_t b);
    void endSub();

    State state_ = State::Data;
    uint8_t verb_ = 0;
    bool afterCr_ = false;
    bool crPairs_;
    Side us_[256];
    Side him_[256];
    // The subnegotiation being read: kept only as long as any we read is.
    uint8_t sub_[48];
    size_t subCount_ = 0;
    bool subTooLong_ = false;
    Terminal terminal_;
    uint32_t terminalChanges_ = 0;
    bool typeAnswered_ = false;
    bool sizeAnswered_ = false;
    // The answers of the take in progress.
    uint8_t* replies_ = nullptr;
    size_t* replyCount_ = nullptr;
};

// Writes `count` bytes of `in` to `out` as telnet sends them: every 255
// doubled, and a line feed that follows no CR as CR LF (the client's
// terminal is raw in character mode; the console line does the same).
// `afterCr` carries the last byte's state from one piece to the next.
// `out` has room for twice `count`. Returns the bytes written.
size_t escape(const uint8_t* in, size_t count, uint8_t* out, bool& afterCr);

// Only every 255 doubled, for binary data. Returns the bytes written.
size_t escapeBinary(const uint8_t* in, size_t count, uint8_t* out);

// One connection's output when two lines share it (a door's: one reads the
// caller on one thread, one writes the door's bytes on another): whatever
// either sends goes out whole, one unit after another, so that an answer
// never lands inside an escaped pair. Answers from the reading side wait
// in a queue while the writing side sends, which sends them after its unit;
// while it does not, the reading side sends them itself. (A send pauses
// 1 ms after it: a reading side that sent each answer itself while the door
// streamed would hold the connection most of the time.)
class Link {
public:
    // Sends the `count` bytes of a unit through `line`, after the answers
    // waiting.
    void send(TTcpip& line, uint8_t* data, uint16_t count);
    void sendByte(TTcpip& line, uint8_t b);
    // Queues answers, and sends them through `line` if no unit is going out.
    void reply(TTcpip& line, const uint8_t* replies, size_t count);

private:
    bool waiting();
    // With `sending_` held: every queued answer through `line`.
    void sendQueued(TTcpip& line);
    // After a unit went out through `line`: what was queued meanwhile.
    void sendQueuedAfterUnit(TTcpip& line);

    std::mutex sending_;
    std::atomic<int> writing_{0};  // units going out or waiting to
    std::mutex queue_;
    uint8_t queued_[4096];
    size_t queuedCount_ = 0;
};

}  // namespace telnet

class TTelnet : public TTerminalLine {
public:
    // ForTheEngine: keys become console key codes and text lines take
    // telnet's line ends, as the engine and its caller's terminal want.
    // AsTheyAre: only telnet's own commands and escapes are taken out and
    // put in, so a door's binary data (a ZMODEM transfer) passes unchanged.
    enum class Bytes { ForTheEngine, AsTheyAre };
    explicit TTelnet(Bytes bytes = Bytes::ForTheEngine, Charset charset = Charset::Cp437);

    // Sends the opening offers; call once the socket is adopted.
    void Open();

    // Two lines on one connection send through one link (see telnet::Link);
    // set it on both before either is used.
    void ShareOutput(telnet::Link& link) { link_ = &link; }

    // The caller's terminal as the client has told it so far.
    const telnet::Terminal& Terminal() const { return filter_.terminal(); }
    // Tells `terminal` (a door's) what the client says of its terminal, from
    // the thread that reads this line: its type and size as they come, every
    // later size (a window resized), and known() once the client has
    // answered both questions. Set before the line is read.
    void ReportTerminal(door::Terminal& terminal) { report_ = &terminal; }

protected:
    size_t received(uint8_t* bytes, size_t count) override;
    size_t escape(const uint8_t* in, size_t count, uint8_t* out) override;
    void transmit(uint8_t* data, uint16_t count) override;
    void transmitByte(uint8_t b) override;

private:
    telnet::Filter filter_;
    bool sentCr_ = false;
    Bytes bytes_;
    telnet::Link* link_ = nullptr;
    void report(uint32_t changesBefore);
    door::Terminal* report_ = nullptr;
    bool reportedKnown_ = false;
};
