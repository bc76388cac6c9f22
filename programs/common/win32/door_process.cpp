// A door's start, wait and end on Windows: a process in a job of the host's.
#include "programs/common/door_process.h"

#define WIN32_LEAN_AND_MEAN
#include <winsock2.h>
#include <windows.h>

#include "programs/common/win32/handover.h"

namespace door {

namespace {

HANDLE handle(intptr_t value) { return reinterpret_cast<HANDLE>(value); }

// Every door of this process runs in it; it ends them when the host ends,
// however it ends, since the system closes the host's handle to it then.
HANDLE doorsJob = nullptr;

void makeJob() {
    if (doorsJob != nullptr) return;
    doorsJob = CreateJobObjectA(nullptr, nullptr);
    if (doorsJob == nullptr) return;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(doorsJob, JobObjectExtendedLimitInformation, &limits, sizeof limits);
}

std::string systemMessage(DWORD error) {
    char text[256] = {};
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text,
                                   sizeof text, nullptr);
    std::string reason(text, n);
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == '.'))
        reason.pop_back();
    return reason.empty() ? "error " + std::to_string(error) : reason;
}

}  // namespace

bool start(char* const* argv, int32_t input, int32_t output, Process& door, std::string& reason) {
    std::string line = commandLine(argv);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = handle(input);
    startup.hStdOutput = handle(output);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    makeJob();
    // In a process group of its own the door ignores the console's Ctrl+C:
    // the host takes that as a key and hands it on as the byte 3. Started
    // suspended, it is in the job before it can start a process of its own.
    PROCESS_INFORMATION info{};
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NEW_PROCESS_GROUP | CREATE_SUSPENDED,
                        nullptr, nullptr, &startup, &info)) {
        reason = systemMessage(GetLastError());
        return false;
    }
    if (doorsJob != nullptr) AssignProcessToJobObject(doorsJob, info.hProcess);
    ResumeThread(info.hThread);
    CloseHandle(info.hThread);
    door.id = reinterpret_cast<intptr_t>(info.hProcess);
    return true;
}

std::string besideThisProgram(const char* name) {
    char path[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string p(path, n < sizeof path ? n : 0);
    return p.substr(0, p.find_last_of("\\/") + 1) + name + ".exe";
}

void keepOutOfChildren(intptr_t end) { SetHandleInformation(handle(end), HANDLE_FLAG_INHERIT, 0); }

void closeEnd(int32_t end) { CloseHandle(handle(end)); }

uint16_t duplicateSocket(uint16_t socket) {
    // A socket's handle copied with DuplicateHandle is no socket to Wine
    // (send answers 10038); a socket made again from its protocol
    // information is one, on Windows as well.
    WSAPROTOCOL_INFOA info;
    if (WSADuplicateSocketA(static_cast<SOCKET>(socket), GetCurrentProcessId(), &info) != 0) return 0;
    const uint16_t copy = socketFromProtocolInfo(info);
    if (copy != 0 && !SetHandleInformation(handle(copy), HANDLE_FLAG_INHERIT, 0)) {
        closesocket(copy);
        return 0;
    }
    return copy;
}

Exit wait(Process& door) {
    Exit e;
    WaitForSingleObject(handle(door.id), INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(handle(door.id), &code);
    CloseHandle(handle(door.id));
    door.id = 0;
    e.code = static_cast<int>(code);
    return e;
}

void terminate(const Process& door) { TerminateProcess(handle(door.id), 1); }

void kill(const Process& door) { TerminateProcess(handle(door.id), 1); }

void endWithHost(const Process&) {}

}  // namespace door
