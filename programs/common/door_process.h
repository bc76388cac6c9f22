// A door: an outside program that talks to a caller over its standard input
// and output. It is started directly, with no shell between, from the
// arguments as given, with the environment it is given and nothing else of
// ours: its standard input, output and error are a pseudo-terminal (POSIX)
// or pipe ends, and every other descriptor or handle of the host stays out.
//
// Everything a door starts belongs to its call: on POSIX a door runs in a
// session of its own on its pseudo-terminal, or in a process group of its
// own on pipes, and the signals below go to every process of that session
// or group; on Windows it runs in a job of its own, and ending the job ends
// the whole tree.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace door {

// A started door; `id` is a process id on POSIX, a process handle's value
// on Windows. 0 while none runs.
struct Process {
    intptr_t id = 0;
    intptr_t job = 0;      // Windows: the door's job
    bool session = false;  // POSIX: a session of its own (else a process group)
};

// How a door ended. On POSIX a door killed by a signal has `signalled` set
// and `code` the signal; Windows has only exit codes.
struct Exit {
    bool signalled = false;
    int code = 0;
};

// What a door is started with.
struct StartSetup {
    char* const* argv = nullptr;  // argv[0] is looked up on PATH when it names no folder
    // NAME=VALUE each, the door's whole environment.
    std::vector<std::string> environment;
    // POSIX: the sub side of a pseudo-terminal, by name: the door's standard
    // input, output and error and the controlling terminal of its session.
    std::string terminal;
    // Otherwise the door's standard input, output and error; error -1 keeps
    // the host's own. They stay open here, for the caller to close once the
    // door holds them.
    intptr_t input = -1;
    intptr_t output = -1;
    intptr_t error = -1;
};

// The one way a program of ours starts another. False, with the system's
// reason, when it cannot start. Call it from a thread that lasts as long
// as the door: on Linux the door is hung up when that thread ends (as when
// the host is killed).
bool start(const StartSetup& setup, Process& door, std::string& reason);

// Waits until the door's first process has ended, without freeing it: its
// process id stays the door's (and its session's and group's) until reap(),
// so that no signal below reaches a process that took the id over.
Exit waitForEnd(const Process& door);

// Whether a process of the door's session, group or job other than its
// first still runs.
bool othersRemain(const Process& door);

// To every process of the door's session, group or job: HangUp is what a
// closed terminal sends (SIGHUP, and SIGCONT so that a stopped one acts on
// it), Terminate asks (SIGTERM), Kill ends without asking (SIGKILL). On
// Windows all three end the job.
enum class Ending { HangUp, Terminate, Kill };
void signalDoor(const Process& door, Ending how);

// Frees what is left of an ended door.
void reap(Process& door);

// waitForEnd and reap.
Exit wait(Process& door);

// The path of the program `name` in the folder of this program ("pipedoor"
// gets ".exe" on Windows).
std::string besideThisProgram(const char* name);

// The folder of this program, with its trailing separator.
std::string programFolder();

// Keeps one of our own pipe ends or sockets out of every process started
// after this, whichever way it is started.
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
void closeEnd(intptr_t end);

// "door ended, status N" or "door killed by signal S".
std::string describe(const Exit& e);

// The host's own exit status for it: N, or 128+S as a shell gives it.
int exitStatus(const Exit& e);

// The signals that end the host by default (TERM and HUP) are handed on to
// the door's process group before they act as they would have; reap()
// stops that. On Windows the door dies with the host in any case: its job
// ends when the host does.
void endWithHost(const Process& door);

// This process's environment, NAME=VALUE each.
std::vector<std::string> hostEnvironment();

// What a host's nodes leave behind when they die without ending their
// doors (a node killed with SIGKILL, whose door ignores HUP): on Linux the
// host becomes a child subreaper, so that such a door comes to it instead
// of to init, and ends it (HUP and TERM, then KILL after the grace) and
// reaps it. Elsewhere nothing: a Windows door's job ends with its node.
class Orphans {
public:
    // How long an orphan is given after TERM, before KILL.
    static constexpr int kGraceMs = 2000;

    // From now on this process takes in its children's orphans. False where
    // the platform has no such thing.
    static bool adopt();

    // A look at this process's children once a node was killed
    // (`nodeKilled`: one that ended by itself has ended its door), then
    // every 250 ms while orphans are left: a child
    // that `ours` does not own (a node of ours, running or not yet reaped)
    // and that belongs to no running node's door is an orphan: its session
    // (or process group) is hung up and asked to end, then ended after
    // kGraceMs. Every call reaps what has ended of what came here (a
    // running door's processes leave theirs here too), without a look.
    // Waits for nothing.
    template <typename Ours>
    void tend(bool nodeKilled, Ours ours) {
        if (nodeKilled) due_ = true;
        tendAll([](intptr_t pid, void* o) { return (*static_cast<Ours*>(o))(pid); }, &ours, false);
    }
    // The host's end: every orphan is ended at once and reaped.
    template <typename Ours>
    void endAll(Ours ours) {
        tendAll([](intptr_t pid, void* o) { return (*static_cast<Ours*>(o))(pid); }, &ours, true);
    }

private:
    void tendAll(bool (*ours)(intptr_t, void*), void* context, bool now);

    struct Held {
        intptr_t pid = 0;
        int64_t termAtMs = 0;  // when it was hung up and asked to end
    };
    std::vector<Held> held_;
    int64_t lookedMs_ = -1000000;
    bool due_ = false;
};

}  // namespace door
