// pipehost: runs a door for the person at this console, and tells how the
// door ended and exits with the door's status. A door program gets what a
// caller's door gets (POSIX): a pseudo-terminal of its own when the console
// is a terminal, the console's bytes as they are both ways, the made
// environment, and the call's end when the door ends, whatever it left
// running. pipedoor (and every door on Windows) gets a pipe line with the
// console's keys: each key as the console gives it.
//
//   pipehost [options] [--] [COMMAND [ARGUMENTS...]]
//
// Without a command the door is pipedoor, beside this program.

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "programs/common/door_process.h"
#include "programs/common/version.h"
#include "programs/pipehost/console_door.h"
#include "transport/pipe.h"
#include "transport/stdio.h"

namespace {

constexpr const char* kUsage =
    "usage: pipehost [options] [--] [COMMAND [ARGUMENTS...]]\n"
    "Starts COMMAND (no shell) as a door on this console: keys go to its standard\n"
    "input, its standard output comes to the screen; on a terminal (POSIX) it gets\n"
    "a pseudo-terminal of its own. Without a command, pipedoor.\n"
    "  -c, --config FILE   configuration file for pipedoor\n"
    "      --door-env NAME pass the host's variable NAME on to the door (repeatable)\n"
    "      --pipes         plain pipes for the door, not a pseudo-terminal\n"
    "  -h, --help          this text\n"
    "      --version       pipehost's version\n"
    "Exits with the door's status (128+S for a signal), 127 when it cannot start.\n";

struct Options {
    const char* config = nullptr;
    int command = 0;  // index of the door's program in argv, 0 for pipedoor
    bool help = false;
    bool version = false;
    bool pipes = false;
    std::vector<std::string> passed;  // --door-env
    const char* wrong = nullptr;
};

// Options end at the first argument that is none, or at "--": everything
// after belongs to the door.
Options parse(int argc, char** argv) {
    Options o;
    int i = 1;
    for (; i < argc; ++i) {
        const char* a = argv[i];
        if (std::strcmp(a, "--") == 0) {
            ++i;
            break;
        }
        if (a[0] != '-' || a[1] == '\0') break;
        if (std::strcmp(a, "-h") == 0 || std::strcmp(a, "--help") == 0) {
            o.help = true;
        } else if (std::strcmp(a, "--version") == 0) {
            o.version = true;
        } else if ((std::strcmp(a, "-c") == 0 || std::strcmp(a, "--config") == 0) && i + 1 < argc) {
            o.config = argv[++i];
        } else if (std::strcmp(a, "--door-env") == 0 && i + 1 < argc) {
            o.passed.emplace_back(argv[++i]);
        } else if (std::strcmp(a, "--pipes") == 0) {
            o.pipes = true;
        } else {
            o.wrong = a;
            return o;
        }
    }
    if (i < argc) o.command = i;
    return o;
}

// The keys' side, on a thread of its own: each key is taken in ReadByte,
// the only place where the console hands Ctrl+C, Ctrl+Z and Ctrl+\ over as
// keys, and written to the door at once. Its console and its end of the
// line are used on this thread only.
struct Keys {
    TStdio console;
    TPipe* toDoor = nullptr;
    std::mutex closing;  // toDoor's deletion against the other side's Abort
};

// Until the process ends, with the keys' thread that uses it.
Keys* keysInUse = nullptr;

void relayKeys(Keys* k) {
    for (;;) {
        const uint8_t b = k->console.ReadByte();
        // Nobody at this console (no terminal, or it hung up): the door's
        // input ends.
        if (k->console.Carrier() != 1) break;
        k->toDoor->SendByte(b);
        if (std::atomic_ref<uint16_t>(k->toDoor->Abort).load() != 0) break;  // the door has gone
    }
    const std::lock_guard<std::mutex> hold(k->closing);
    delete k->toDoor;
    k->toDoor = nullptr;
}

// A key wait cannot be ended from outside, so the keys' thread is left to
// the process's end; only a write that waits for a door that has gone is
// ended here.
void stopKeys(Keys& k) {
    const std::lock_guard<std::mutex> hold(k.closing);
    if (k.toDoor != nullptr) std::atomic_ref<uint16_t>(k.toDoor->Abort).store(1);
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parse(argc, argv);
    if (options.wrong != nullptr) {
        std::fprintf(stderr, "pipehost: unknown option %s\n%s", options.wrong, kUsage);
        return 2;
    }
    if (options.help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (options.version) {
        common::printVersion("pipehost");
        return 0;
    }

    std::string pipedoor;
    std::vector<char*> command;
    if (options.command != 0) {
        command.assign(argv + options.command, argv + argc);
    } else {
        pipedoor = door::besideThisProgram("pipedoor");
        command.push_back(pipedoor.data());
        if (options.config != nullptr) command.push_back(const_cast<char*>(options.config));
    }
    command.push_back(nullptr);

    if (options.command != 0 && console_door::available()) {
        door::Exit end;
        int signal = 0;
        std::string reason;
        if (!console_door::run(command.data(), options.passed, options.pipes, end, signal, reason)) {
            std::fprintf(stderr, "pipehost: cannot start %s: %s\n", command[0], reason.c_str());
            console_door::actOn(signal);
            return 127;
        }
        std::fflush(stdout);
        std::fprintf(stderr, "%s\n", door::describe(end).c_str());
        console_door::actOn(signal);
        return door::exitStatus(end);
    }

    TPipe* line = new (std::nothrow) TPipe;
    Keys* keys = new (std::nothrow) Keys;
    TStdio* screen = new (std::nothrow) TStdio;
    if (line == nullptr || keys == nullptr || screen == nullptr || line->Initialize() != 1 ||
        screen->Initialize() != 1) {
        std::fprintf(stderr, "pipehost: cannot make the pipes\n");
        delete line;
        delete keys;
        delete screen;
        return 1;
    }
    door::keepOutOfChildren(line->RxPipe);
    door::keepOutOfChildren(line->TxPipe);
    door::Process doorProcess;
    std::string reason;
    door::StartSetup setup;
    setup.argv = command.data();
    setup.environment = door::hostEnvironment();
    setup.input = line->PeerRxPipe;
    setup.output = line->PeerTxPipe;
    const bool started = door::start(setup, doorProcess, reason);
    // The door holds the peer ends now. Our copies go, or the door's end
    // would never break the pipe we read.
    door::closeEnd(line->PeerRxPipe);
    door::closeEnd(line->PeerTxPipe);
    line->PeerRxPipe = line->PeerTxPipe = -1;
    if (!started) {
        std::fprintf(stderr, "pipehost: cannot start %s: %s\n", command[0], reason.c_str());
        delete line;
        delete keys;
        delete screen;
        return 127;
    }
    door::endWithHost(doorProcess);

    // Each side of the relay gets a line of its own: the door's output is
    // read here, the keys go to it from the other thread.
    keys->toDoor = new (std::nothrow) TPipe;
    if (keys->toDoor == nullptr) {
        door::signalDoor(doorProcess, door::Ending::Terminate);
        return 1;
    }
    keys->toDoor->ConnectServer(reinterpret_cast<void*>(intptr_t{-1}),
                                reinterpret_cast<void*>(static_cast<intptr_t>(line->TxPipe)));
    line->TxPipe = -1;
    keysInUse = keys;
    std::thread(relayKeys, keys).detach();

    // The read waits in the system until the door writes or has closed its
    // output: an idle door costs nothing.
    static uint8_t bytes[4096];
    for (;;) {
        const uint16_t n = line->ReadBytes(bytes, sizeof bytes);
        if (n == 0) break;
        screen->SendBytes(bytes, n);
    }
    stopKeys(*keys);
    const door::Exit end = door::wait(doorProcess);
    delete line;
    delete screen;
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", door::describe(end).c_str());
    // The keys' thread may still wait for a key: the process's end takes it,
    // and gives the terminal back.
    std::exit(door::exitStatus(end));
}
