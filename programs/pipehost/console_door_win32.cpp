/*
 * Refuses console doors, so pipehost falls through to its pipe line for every command.
 */
#include "programs/pipehost/console_door.h"

namespace console_door {

bool available() { return false; }

bool run(char* const*, const std::vector<std::string>&, bool, door::Exit&, int& signal, std::string& reason) {
    // Set on failure too, as pipehost still hands it to actOn.
    signal = 0;
    reason = "no console doors on this platform";
    return false;
}

void actOn(int) {}

}  // namespace console_door
