#include "transport/platform/console.h"

#include "transport/platform/scripted/script.h"

namespace comm::platform {

using script::Call;

void consoleAttach() { script::current().calls.push_back(Call::ConsoleAttach); }

bool consoleUsable() {
    script::Script& s = script::current();
    s.calls.push_back(Call::ConsoleUsable);
    return s.consoleUsable;
}

bool consoleKeyWaiting() {
    script::Script& s = script::current();
    s.calls.push_back(Call::ConsoleKeyWaiting);
    return s.consoleUsable && !s.keys.empty();
}

// An empty script answers as a console that is gone, so that a test which
// reads more keys than it scripted fails instead of hanging.
bool consoleReadKey(ConsoleKey& key) {
    script::Script& s = script::current();
    s.calls.push_back(Call::ConsoleReadKey);
    if (!s.consoleUsable || s.keys.empty()) return false;
    key = s.keys.front();
    s.keys.pop_front();
    return true;
}

void consoleDiscardInput() {
    script::Script& s = script::current();
    s.calls.push_back(Call::ConsoleDiscardInput);
    s.keys.clear();
}

}  // namespace comm::platform
