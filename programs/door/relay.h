// A caller's call with a door: the door is started on a pipe line and the
// bytes are relayed both ways until either side ends.
#pragma once

#include <string>

#include "programs/common/door_process.h"

class TCom;

namespace door {

// How long a door may go on after its caller has left and its input has
// ended, before it is asked to end (TERM), and then before it is ended
// without asking.
constexpr int kGraceMs = 2000;
constexpr int kKillAfterMs = 5000;

// Starts `command` as the door and relays until one side ends:
// - the caller hangs up (its line's Carrier answers 0): the door's input
//   is closed, the door asked to end after kGraceMs and ended after
//   kKillAfterMs more;
// - the door ends, or closes its output: its last bytes go to the caller,
//   then the call ends (the caller's line is left for its owner to close).
// The caller's one connection comes as two objects, `callerIn` to read and
// `callerOut` to write: each side of the relay runs on a thread of its own,
// and a transport's operations stay on one thread. Neither side polls: each
// waits in its read. False, with the reason, when the door cannot start.
bool serveCaller(TCom& callerIn, TCom& callerOut, char* const* command, Exit& end, std::string& reason);

}  // namespace door
