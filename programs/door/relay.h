// A caller's call with a door: the door is started on a pseudo-terminal (or
// on pipes) and the bytes are relayed both ways until the call ends.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "programs/common/door_process.h"
#include "programs/door/environment.h"
#include "programs/door/terminal.h"

class TCom;

namespace door {

// How long a door's side may go on once its call is over (its caller left,
// it ended, or it closed its output) before it is asked to end (TERM), and
// then before it is ended without asking (KILL). Its last bytes go to the
// caller for as long as they keep moving, and for this long after they stop.
constexpr int kGraceMs = 2000;
constexpr int kKillAfterMs = 5000;

// What a door's standard error may put into the host's log per call.
constexpr size_t kErrorBytesLogged = 4096;

struct DoorSetup {
    char* const* command = nullptr;  // the program and its arguments, null-terminated
    // Plain pipes instead of a pseudo-terminal (always so where the
    // platform has none).
    bool pipes = false;
    // The caller's terminal, as the front learns it; null: 80x24, ansi.
    Terminal* terminal = nullptr;
    // How long the door waits for the front to know the terminal.
    std::chrono::milliseconds terminalWait{0};
    // Host variables the sysop passes on by name (--door-env).
    std::vector<std::string> passedEnvironment;
    CallInfo call;
    // A line of a pipe door's standard error, for the host's log; empty:
    // it goes to the host's standard error as it is.
    std::function<void(const std::string&)> log;
};

// Starts the door and relays until the call ends:
// - the caller hangs up (its line's Carrier answers 0, or its owner sets
//   Abort on `callerIn`): a pipe door's input
//   is closed and what it still writes reaches the caller (a half-close);
//   a terminal door is hung up;
// - the door ends, or closes its output: its last bytes go to the caller,
//   and the call ends.
// Ending a call hangs up every process of the door's session (or group, or
// job), then asks them to end after kGraceMs and ends them after
// kKillAfterMs more; every thread of the call is joined and every end
// closed before this returns, and the caller's lines are left for their
// owner to close. The caller's one connection comes as two objects,
// `callerIn` to read and `callerOut` to write: each side of the relay runs
// on a thread of its own, and a transport's operations stay on one thread.
// Neither side polls: each waits in its read. False, with the reason, when
// the door cannot start.
bool serveCaller(TCom& callerIn, TCom& callerOut, const DoorSetup& setup, Exit& end, std::string& reason);

}  // namespace door
