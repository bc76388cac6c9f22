// pipehost: the creating side of a door. It makes a pipe line, starts the
// door program `pipedoor` with the peer ends inherited and their values on
// its command line, and relays between this console and the door until the
// door ends.
//
//   pipehost [configuration file]     (handed on to the door)

#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <thread>

#if defined(_WIN32)
#  define WIN32_LEAN_AND_MEAN
#  include <windows.h>
#else
#  include <cerrno>
#  include <fcntl.h>
#  include <spawn.h>
#  include <sys/wait.h>
#  include <unistd.h>
extern char** environ;
#endif

#include "transport/pipe.h"
#include "transport/stdio.h"

namespace {

// Starting the door is the platform's business; comm leaves it to us.
#if defined(_WIN32)
using Door = HANDLE;
constexpr Door kNoDoor = nullptr;

HANDLE handle(int32_t end) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(end)); }

// The door must not inherit our own ends: holding a write end of the pipe
// it reads, it would never see us leave.
void keepOutOfDoor(int32_t end) { SetHandleInformation(handle(end), HANDLE_FLAG_INHERIT, 0); }

// pipedoor.exe beside this program.
Door startDoor(const char*, const std::string& rx, const std::string& tx, const char* config) {
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    if (length == 0 || length == sizeof path) return kNoDoor;
    std::string program(path);
    program = program.substr(0, program.find_last_of("\\/") + 1) + "pipedoor.exe";
    std::string command = "\"" + program + "\" " + rx + " " + tx;
    if (config != nullptr) command += std::string(" \"") + config + "\"";
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // bInheritHandles: the peer ends go to the door as they are.
    if (!CreateProcessA(program.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi))
        return kNoDoor;
    CloseHandle(pi.hThread);
    return pi.hProcess;
}

void closeEnd(int32_t end) { CloseHandle(handle(end)); }

void waitDoor(Door door) {
    WaitForSingleObject(door, INFINITE);
    CloseHandle(door);
}
#else
using Door = pid_t;
constexpr Door kNoDoor = 0;

void keepOutOfDoor(int32_t end) { fcntl(end, F_SETFD, FD_CLOEXEC); }

// pipedoor beside this program, or on the PATH when we were found there.
Door startDoor(const char* self, std::string rx, std::string tx, const char* config) {
    const char* slash = std::strrchr(self, '/');
    std::string program = slash ? std::string(self, slash + 1) + "pipedoor" : "pipedoor";
    char* argv[] = {program.data(), rx.data(), tx.data(), const_cast<char*>(config), nullptr};
    pid_t pid = 0;
    // Without file actions the child inherits every descriptor that is not
    // close-on-exec: the peer ends among them.
    const int failed = slash ? posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ)
                             : posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ);
    return failed ? kNoDoor : pid;
}

void closeEnd(int32_t end) { close(end); }

void waitDoor(Door door) {
    int status;
    while (waitpid(door, &status, 0) < 0 && errno == EINTR) {
    }
}
#endif

}  // namespace

int main(int argc, char** argv) {
    TPipe* line = new (std::nothrow) TPipe;
    TStdio* console = new (std::nothrow) TStdio;
    if (line == nullptr || console == nullptr || line->Initialize() != 1 || console->Initialize() != 1) {
        std::fprintf(stderr, "pipehost: cannot make the pipes\n");
        return 1;
    }

    keepOutOfDoor(line->RxPipe);
    keepOutOfDoor(line->TxPipe);
    const Door door = startDoor(argv[0], std::to_string(line->PeerRxPipe), std::to_string(line->PeerTxPipe),
                                argc > 1 ? argv[1] : nullptr);
    // The door holds the peer ends now. Our copies go, or the door's exit
    // would never break the pipe we read.
    closeEnd(line->PeerRxPipe);
    closeEnd(line->PeerTxPipe);
    line->PeerRxPipe = line->PeerTxPipe = -1;
    if (door == kNoDoor) {
        std::fprintf(stderr, "pipehost: cannot start pipedoor\n");
        delete line;
        delete console;
        return 1;
    }

    // Both sides are polled: neither read may wait while the other side has
    // something. An idle relay sleeps in slices that grow to 50 ms.
    int idleMs = 1;
    for (;;) {
        bool busy = false;
        if (line->BytesReady() == 1) {
            uint8_t bytes[512];
            const uint16_t n = line->ReadBytes(bytes, sizeof bytes);
            console->SendBytes(bytes, n);
            busy = true;
        } else if (line->Abort == 1) {
            break;  // the door has gone, and everything it wrote is shown
        }
        if (console->Carrier() == 0) break;  // nobody at this console
        while (console->BytesReady() == 1) {
            const uint8_t key = console->ReadByte();
            line->SendByte(key);
            if (key == 0) line->SendByte(console->ReadByte());  // and its scan code
            busy = true;
        }
        if (busy) {
            idleMs = 1;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(idleMs));
            idleMs = idleMs * 2 > 50 ? 50 : idleMs * 2;
        }
    }

    delete line;  // closes our ends: a door still running sees us leave
    waitDoor(door);
    delete console;
    return 0;
}
