/*
 * Holds the one script that platform calls share: record logs a call, then runs onCall, then
 * returns the script to answer from.
 */
#include "transport/platform/scripted/script.h"

#include <algorithm>

namespace comm::platform::script {

namespace {
Script the;
}

size_t Script::count(Call c) const { return static_cast<size_t>(std::count(calls.begin(), calls.end(), c)); }

Script& record(Call c) {
    the.calls.push_back(c);
    if (the.onCall) the.onCall(c);
    return the;
}

SerialPort serialPort() { return 7; }

Script& current() { return the; }

// Assigns into the same object, so references handed out earlier stay valid.
void reset() { the = Script{}; }

}  // namespace comm::platform::script
