// The caller's terminal, as the call's front learns it: telnet's
// TERMINAL-TYPE and NAWS, SSH's pty-req and window-change, a web page's
// size. What is known when the door starts goes into the door's
// pseudo-terminal and environment (TERM, COLUMNS, LINES); a size that comes
// later resizes the door's pseudo-terminal, so that the door's foreground
// process group gets SIGWINCH.
//
// A front calls setType and setSize as answers come, and known() once it has
// learnt all it will learn before the door starts (or the client refused):
// the relay starts the door then, or after its bound (telnet: 500 ms) with
// what it has. Every member may be called from any thread, at any time,
// before, during or after the door's run.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>

namespace door {

class Terminal {
public:
    // What a client that says nothing gets.
    static constexpr uint16_t kColumns = 80;
    static constexpr uint16_t kRows = 24;

    struct State {
        std::string type;  // as the client named it, any case; empty when unknown
        uint16_t columns = kColumns;
        uint16_t rows = kRows;
    };

    void setType(std::string type) {
        const std::lock_guard<std::mutex> hold(m_);
        state_.type = std::move(type);
    }

    // A size of 0 (NAWS allows it: "unknown") keeps what was known.
    void setSize(uint16_t columns, uint16_t rows) {
        const std::lock_guard<std::mutex> hold(m_);
        if (columns != 0) state_.columns = columns;
        if (rows != 0) state_.rows = rows;
        if (resize_) resize_(state_.columns, state_.rows);
    }

    void known() {
        {
            const std::lock_guard<std::mutex> hold(m_);
            known_ = true;
        }
        changed_.notify_all();
    }

    // The door's side.
    State now() const {
        const std::lock_guard<std::mutex> hold(m_);
        return state_;
    }

    // Until known() or the bound, whichever comes first.
    void waitUntilKnown(std::chrono::milliseconds bound) {
        std::unique_lock<std::mutex> hold(m_);
        changed_.wait_for(hold, bound, [&] { return known_; });
    }

    // While the door runs, every size goes to `resize` (under the lock, so
    // that none comes once detach() has returned). The current one is given
    // at once.
    void attach(std::function<void(uint16_t, uint16_t)> resize) {
        const std::lock_guard<std::mutex> hold(m_);
        resize_ = std::move(resize);
        if (resize_) resize_(state_.columns, state_.rows);
    }
    void detach() { attach(nullptr); }

private:
    mutable std::mutex m_;
    std::condition_variable changed_;
    State state_;
    bool known_ = false;
    std::function<void(uint16_t, uint16_t)> resize_;
};

}  // namespace door
