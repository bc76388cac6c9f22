/*
 * Turns callers away and logs it. Refusals sends each a parting message, shuts its own sending
 * side and keeps the socket in held_, where drain(), called repeatedly, reads and discards what
 * arrives until the caller closes or the time is up. RefusalLog shares no state with it: refused()
 * writes or counts, and tick() turns the counts into one summary line.
 */
#include "programs/tcphost/refusals.h"

#include <cstring>

#include "programs/common/door_process.h"
#include "programs/common/log.h"

using namespace net;

Refusals::~Refusals() {
    for (const Held& h : held_) closeSocket(h.socket);
}

void Refusals::add(Socket s, const char* message) {
    // Held for seconds: a node started meanwhile must not inherit it.
    door::keepOutOfChildren(static_cast<intptr_t>(s));
    setNonBlocking(s);
    if (message != nullptr) sendSome(s, message, std::strlen(message));
    shutDownSending(s);
    // With 256 held, the oldest is closed early; all get the same three seconds, so the front is
    // also the next to expire.
    if (held_.size() >= kMost) {
        closeSocket(held_.front().socket);
        held_.erase(held_.begin());
    }
    held_.push_back({s, Clock::now() + std::chrono::seconds(3)});
}

void Refusals::drain() {
    for (size_t i = 0; i < held_.size();) {
        char buffer[512];
        int got;
        while ((got = receiveSome(held_[i].socket, buffer, sizeof buffer)) > 0) {
        }
        const bool open = got < 0 && wouldBlock() && Clock::now() < held_[i].until;
        if (open) {
            ++i;
        } else {
            closeSocket(held_[i].socket);
            // The next entry slides into place i, so i stays put.
            held_.erase(held_.begin() + static_cast<long>(i));
        }
    }
}

void RefusalLog::refused(const std::string& reason, const std::string& line) {
    // Closes a finished second first, so this refusal counts towards the new one.
    tick();
    if (toldThisSecond_ < kLinesASecond) {
        ++toldThisSecond_;
        common::log().line(line);
        return;
    }
    ++untold_;
    ++byReason_[reason];
}

void RefusalLog::tick(bool last) {
    const auto now = Clock::now();
    if (!last && now - second_ < std::chrono::seconds(1)) return;
    if (untold_ > 0) {
        std::string counts;
        // Five refusals in one second give three lines, then "2 more turned away in a second: "
        // with the reasons in map order.
        for (const auto& [reason, n] : byReason_) counts += (counts.empty() ? "" : ", ") + reason + " " + std::to_string(n);
        common::log().line(std::to_string(untold_) + " more turned away in a second: " + counts);
    }
    second_ = now;
    toldThisSecond_ = 0;
    untold_ = 0;
    byReason_.clear();
}
