// A door for the person at this console, as a caller gets it: on POSIX the
// door runs on a pseudo-terminal of its own when the console is a terminal
// (on pipes when it is not), through the callers' relay, with the
// console's bytes as they are both ways and the made environment. Windows
// has no such door here: pipehost's keys' relay serves it there.
#pragma once

#include <string>
#include <vector>

#include "programs/common/door_process.h"

namespace console_door {

// Whether this platform runs pipehost's doors through the relay.
bool available();

// Runs `command` as a door until its call ends: the door ends, or closes
// its output, or the console goes (it hangs up, or its input ends), or
// the host gets TERM, HUP or INT (`signal` then says which, else 0). A
// terminal is raw while the door runs and given back as it was; its size
// follows the console's window (SIGWINCH). False, with the reason, when the door
// cannot start. `pipes` gives the door plain pipes even on a terminal.
bool run(char* const* command, const std::vector<std::string>& passedEnvironment, bool pipes, door::Exit& end,
         int& signal, std::string& reason);

// Lets an ending signal that run() took act as it would have (the host
// ends as signalled); nothing for 0.
void actOn(int signal);

}  // namespace console_door
