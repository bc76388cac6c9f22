// Callers turned away, and how the log tells of them.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "programs/common/sockets.h"

// Told why, then their socket is held until they close or a few seconds
// pass. Closing at once, with the client's own first bytes (a telnet
// client's options) unread, would reset the connection, and a reset can
// cost the client the message before it shows it.
class Refusals {
public:
    Refusals() = default;
    Refusals(const Refusals&) = delete;
    Refusals& operator=(const Refusals&) = delete;
    ~Refusals();
    // `message` null: nothing to say (the caller has gone already).
    void add(net::Socket s, const char* message);
    void drain();

private:
    using Clock = std::chrono::steady_clock;
    static constexpr size_t kMost = 256;
    struct Held {
        net::Socket socket;
        Clock::time_point until;
    };
    std::vector<Held> held_;
};

// The log's lines for refusals: each on a line of its own while they come
// a few a second; past that, one line a second with their count by reason,
// so that a flood of callers cannot flood the log.
class RefusalLog {
public:
    static constexpr int kLinesASecond = 3;
    // `reason` groups the summary ("every line busy"); `line` is the whole
    // log line for a refusal told on its own.
    void refused(const std::string& reason, const std::string& line);
    // Writes the summary once its second is over; called at least a few
    // times a second, and once more at the end.
    void tick(bool last = false);

private:
    using Clock = std::chrono::steady_clock;
    Clock::time_point second_{};
    int toldThisSecond_ = 0;
    uint64_t untold_ = 0;
    std::map<std::string, uint64_t> byReason_;
};
