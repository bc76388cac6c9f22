// A door: an outside program that talks to a caller over its standard input
// and output. It is started directly, with no shell between, from the
// arguments as given; its standard input and output are two pipe ends, its
// standard error stays the host's.
#pragma once

#include <cstdint>
#include <string>

namespace door {

// A started door; `id` is a process id on POSIX, a process handle's value
// on Windows. 0 while none runs.
struct Process {
    intptr_t id = 0;
};

// How a door ended. On POSIX a door killed by a signal has `signalled` set
// and `code` the signal; Windows has only exit codes.
struct Exit {
    bool signalled = false;
    int code = 0;
};

// Starts the program argv[0] (looked up on the search path when it names no
// folder) with argv[1...] (null-terminated). `input` becomes its standard
// input, `output` its standard output; they stay open here, for the caller
// to close once the door holds them. False, with the system's reason, when
// it cannot start.
bool start(char* const* argv, int32_t input, int32_t output, Process& door, std::string& reason);

// The path of the program `name` in the folder of this program ("pipedoor"
// gets ".exe" on Windows).
std::string besideThisProgram(const char* name);

// Keeps one of our own pipe ends or sockets out of every process started
// after this: a door holding, say, the write end of the pipe it reads would
// never see its input end.
void keepOutOfChildren(intptr_t end);

// A second number for the same connection (a socket number as TTcpip
// adopts it), kept out of children: two lines on one connection, one to
// read and one to write, each on a thread of its own. 0 when none is had.
// On Windows, Windows Sockets must have been started (WSAStartup).
uint16_t duplicateSocket(uint16_t socket);

// The arguments as one Windows command line, each quoted so that the C
// runtime's parser gives it back as it was.
std::string commandLine(char* const* argv);

// Closes our copy of an end the door holds now.
void closeEnd(int32_t end);

// Waits until the door has ended and frees what is left of it.
Exit wait(Process& door);

// Asks the door to end (SIGTERM; on Windows the process is ended at once),
// and ends it without asking (SIGKILL).
void terminate(const Process& door);
void kill(const Process& door);

// "door ended, status N" or "door killed by signal S".
std::string describe(const Exit& e);

// The host's own exit status for it: N, or 128+S as a shell gives it.
int exitStatus(const Exit& e);

// The signals that end the host by default (TERM and HUP) are handed on to
// the door before they act as they would have. On Windows the door dies
// with the host in any case: it runs in a job that ends when the host does.
void endWithHost(const Process& door);

}  // namespace door
