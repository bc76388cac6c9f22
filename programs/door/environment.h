// A door's environment is made, not inherited: a short list kept from the
// host, the caller's terminal, and the call's own variables, all named
// DOOR_ but the terminal's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace door {

// What the call tells its door.
struct CallInfo {
    uint16_t line = 0;           // DOOR_LINE
    std::string protocol;        // DOOR_PROTOCOL: telnet, raw, ssh, web, serial, console
    std::string callerAddress;   // DOOR_CALLER_ADDRESS, when there is one
    uint16_t callerPort = 0;     // DOOR_CALLER_PORT, when there is one
    std::string callerName;      // DOOR_CALLER_NAME: the name an SSH caller logged in with
};

// TERM for the caller's terminal type: in lower case when terminfo knows
// it; else the longest known name it begins with before a '-'
// (xterm-kitty gives xterm); else ansi, which is also what an unknown type
// gets.
std::string terminalType(const std::string& callerType);

// The door's environment, NAME=VALUE each, sorted by name: of `host`, only
// PATH, HOME, LANG, LC_*, TZ (and what Windows programs need to run at
// all: SYSTEMROOT, WINDIR, COMSPEC, PATHEXT, TEMP, TMP), and the names in
// `passed`; then TERM, COLUMNS and LINES, and the call's variables.
std::vector<std::string> doorEnvironment(const std::vector<std::string>& host, const std::vector<std::string>& passed,
                                         const std::string& term, uint16_t columns, uint16_t rows,
                                         const CallInfo& call);

}  // namespace door
