#include "transport/platform/console.h"

#include "transport/platform/scripted/script.h"

namespace comm::platform {

using script::Call;

void consoleAttach() { record(Call::ConsoleAttach); }

bool consoleUsable() {
    script::Script& s = record(Call::ConsoleUsable);
    return s.console.usable;
}

bool consoleKeyWaiting() {
    script::Script& s = record(Call::ConsoleKeyWaiting);
    return s.console.usable && !s.console.keys.empty();
}

// An empty script answers as a console that is gone, so that a test which
// reads more keys than it scripted fails instead of hanging.
bool consoleReadKey(ConsoleKey& key) {
    script::Script& s = record(Call::ConsoleReadKey);
    if (!s.console.usable || s.console.keys.empty()) return false;
    key = s.console.keys.front();
    s.console.keys.pop_front();
    return true;
}

void consoleDiscardInput() {
    script::Script& s = record(Call::ConsoleDiscardInput);
    s.console.keys.clear();
}

}  // namespace comm::platform
