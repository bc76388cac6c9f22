// The console's process-wide signal handling: the terminal's own mode comes
// back when a signal ends or stops the process, and at its normal end; the
// console's mode is taken again when the process continues.
#pragma once

namespace comm::platform {

// Called from signal handlers: async-signal-safe only. `ending` is true when
// the process ends (type-ahead is then dropped too), false for a stop.
using GiveTerminalBack = void (*)(bool ending);
using TakeTerminalAgain = void (*)();

// Takes over every signal whose default ends or stops the process, if it
// is still at that default, and the process's normal end. Once per process.
void handOverTerminalOnSignals(GiveTerminalBack giveBack, TakeTerminalAgain takeAgain);

}  // namespace comm::platform
