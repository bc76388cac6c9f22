#include "programs/tcphost/call_watch.h"

#include <algorithm>

#include "programs/common/system.h"

namespace {

const char kLoginNotice[] = "\r\nNothing came from you in time; the call ends. Please call again.\r\n";
const char kIdleNotice[] = "\r\nNo key for too long; the call ends. Please call again.\r\n";
const char kStopNotice[] = "\r\nThe board is closing now; the call ends. Please call again later.\r\n";

// Looked at again at least this often while limits are on, so that a
// platform's silence figure that moves in steps is followed closely enough.
constexpr uint64_t kLongestWaitMs = 60000;

}  // namespace

CallWatch::CallWatch(net::Socket socket, CallLimits limits)
    : socket_(socket), limits_(limits), thread_(&CallWatch::run, this) {}

CallWatch::~CallWatch() {
    done_ = true;
    common::wakeSignalWaiter();
    thread_.join();
}

std::string CallWatch::ending() const {
    const std::lock_guard<std::mutex> hold(m_);
    return ending_;
}

void CallWatch::end(const char* notice, const std::string& why) {
    {
        const std::lock_guard<std::mutex> hold(m_);
        ending_ = why;
    }
    net::sendNow(socket_, notice);
    net::hangUp(socket_);
}

void CallWatch::run() {
    const bool limited = limits_.loginSeconds > 0 || limits_.idleSeconds > 0;
    while (!done_) {
        if (common::stopAsked()) {
            end(kStopNotice, std::string("the node was stopped (") + common::stopSignalName() + ")");
            return;
        }
        uint64_t waitMs = kLongestWaitMs;
        uint64_t bytes = 0;
        uint64_t silentMs = 0;
        if (limited && net::silence(socket_, bytes, silentMs)) {
            const bool sentAny = bytes > limits_.notTheCallers;
            // Before the first byte, the silence is the connection's age
            // (a PROXY header comes with the connection).
            const uint64_t limitMs = (!sentAny && limits_.loginSeconds > 0 ? limits_.loginSeconds
                                                                            : limits_.idleSeconds) *
                                     uint64_t{1000};
            if (limitMs > 0 && silentMs >= limitMs) {
                if (!sentAny && limits_.loginSeconds > 0)
                    end(kLoginNotice, "nothing sent within " + std::to_string(limits_.loginSeconds) + " s");
                else
                    end(kIdleNotice, "idle for " + std::to_string(limits_.idleSeconds) + " s");
                return;
            }
            if (limitMs > 0) waitMs = std::min(waitMs, limitMs - silentMs + 1);
            // A first byte may come at any moment, and the idle time then
            // runs from it.
            if (!sentAny && limits_.idleSeconds > 0) waitMs = std::min<uint64_t>(waitMs, limits_.idleSeconds * 1000);
        }
        common::waitForSignal(static_cast<int>(waitMs));
    }
}
