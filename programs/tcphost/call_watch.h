// The node's watch over its one call, from a thread of its own: a caller
// who sent nothing at all within the login time, or nothing for the idle
// time, is told so in one line and hung up; a stop asked of the node
// (SIGTERM, SIGINT) ends the call the same way, with its own notice. The
// hang-up reaches the engine or the door relay as a caller's hang-up does,
// so every rule of a call's end stays theirs.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "programs/common/sockets.h"

struct CallLimits {
    unsigned loginSeconds = 0;  // 0: no limit
    unsigned idleSeconds = 0;   // 0: no limit
    // Bytes of the connection read before the call (a balancer's PROXY
    // header), which are not the caller's.
    uint64_t notTheCallers = 0;
};

class CallWatch {
public:
    // Watches the connection `socket` until destroyed. The program must
    // have called common::catchSignals().
    CallWatch(net::Socket socket, CallLimits limits);
    CallWatch(const CallWatch&) = delete;
    CallWatch& operator=(const CallWatch&) = delete;
    ~CallWatch();

    // Why the watch ended the call ("idle for 900 s"); empty when it did
    // not.
    std::string ending() const;

private:
    void run();
    void end(const char* notice, const std::string& why);

    net::Socket socket_;
    CallLimits limits_;
    std::atomic<bool> done_{false};
    mutable std::mutex m_;
    std::string ending_;
    std::thread thread_;
};
