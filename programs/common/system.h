// The few services of the system that every program needs to run
// unattended, as each platform gives them: standard descriptors that are
// never left closed, output that cannot kill, the signals a service manager
// sends, a log file's opening and writing, and local time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace common {

// First thing in main: a standard descriptor (0, 1, 2) that is closed is
// opened on the null device, so that the next file or socket opened cannot
// take its number and get the program's output by mistake.
void openClosedStandardDescriptors();

// A write to a pipe or socket whose reader has gone fails with an error
// instead of ending the program (SIGPIPE ignored; nothing on Windows).
// Started programs get the default back (the door starter resets it).
void ignoreBrokenPipe();

// The signals that ask a service to stop (TERM, INT; on Windows the
// console's Ctrl+C, Ctrl+Break and close) and to reopen its log (HUP), from
// now on caught instead of ending the program.
void catchSignals();
// A stop was asked for; the signal's name, for the log ("SIGTERM").
bool stopAsked();
const char* stopSignalName();
// A reopen was asked for since the last time this answered true.
bool takeReopenAsk();
// True once catchSignals() has taken HUP as a reopen of the log: a door
// started afterwards is not hung up by it (POSIX; Windows has no HUP).
bool reopenCaught();
// Waits until a caught signal comes or `ms` pass; answers at once when one
// came since the last wait.
void waitForSignal(int ms);
// Ends a waitForSignal() of another thread at once, as a signal would.
void wakeSignalWaiter();
// A descriptor that becomes readable when a caught signal comes, for a
// program that waits on sockets too (POSIX); -1 where there is none, and
// a waiter then waits in slices.
int signalDescriptor();
// Clears what signalDescriptor() shows, after a wait on it woke.
void drainSignalDescriptor();

// A log file opened to append to: a descriptor, or -1 with the reason.
int openToAppend(const std::string& path, std::string& reason);
// The whole text written; false when any of it was not.
bool writeAll(int descriptor, const char* text, size_t length);
void closeDescriptor(int descriptor);
// Whether two descriptors are the same open file or connection (under
// inetd, 0, 1 and 2 are all the caller's socket).
bool sameFile(int first, int second);

// The system's text for the last error of the calling thread.
std::string lastErrorText();

// Gives up root for the user `name` (its groups, then its group and user
// ids), as a service does once its ports are bound. False with the reason;
// always false on Windows, which has no such thing.
bool becomeUser(const std::string& name, std::string& reason);

}  // namespace common
