// A door's start, wait and end on Windows: a process in a job of its own,
// which ends the whole tree when the door's call ends or the host does.
#include "programs/common/door_process.h"

#define WIN32_LEAN_AND_MEAN
#include <winsock2.h>
#include <windows.h>

#include <cstring>

#include "programs/common/system.h"
#include "programs/common/win32/handover.h"
#include "programs/common/win32/process_start.h"

namespace common {

bool startInJob(const char* program, char* commandLine, DWORD flags, void* environment, const STARTUPINFOA& startup,
                HANDLE job, const HANDLE* inherited, size_t n, PROCESS_INFORMATION& info) {
    alignas(8) char attributeSpace[512];
    SIZE_T size = sizeof attributeSpace;
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributeSpace);
    if (!InitializeProcThreadAttributeList(attributes, 2, 0, &size)) return false;
    bool listed = inherited == nullptr ||
                  UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, const_cast<HANDLE*>(inherited),
                                            n * sizeof(HANDLE), nullptr, nullptr);
    listed = listed && (job == nullptr || UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_JOB_LIST, &job,
                                                                    sizeof job, nullptr, nullptr));
    STARTUPINFOEXA extended{};
    extended.StartupInfo = startup;
    extended.StartupInfo.cb = sizeof extended;
    extended.lpAttributeList = attributes;
    const bool started = listed && CreateProcessA(program, commandLine, nullptr, nullptr, TRUE,
                                                  flags | EXTENDED_STARTUPINFO_PRESENT, environment, nullptr,
                                                  &extended.StartupInfo, &info);
    const DWORD error = GetLastError();
    DeleteProcThreadAttributeList(attributes);
    SetLastError(error);
    return started;
}

}  // namespace common

namespace door {

namespace {

HANDLE handle(intptr_t value) { return reinterpret_cast<HANDLE>(value); }

// Kill-on-close: the system closes the host's handle to it when the host
// ends, however it ends, and the door's tree goes with it.
HANDLE makeJob() {
    HANDLE job = CreateJobObjectA(nullptr, nullptr);
    if (job == nullptr) return nullptr;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    return job;
}

// The block CreateProcess takes: NAME=VALUE each, ended by an empty one.
std::string environmentBlock(const std::vector<std::string>& environment) {
    std::string block;
    for (const std::string& v : environment) {
        block += v;
        block += '\0';
    }
    if (environment.empty()) block += '\0';
    block += '\0';
    return block;
}

}  // namespace

bool start(const StartSetup& s, Process& door, std::string& reason) {
    std::string line = commandLine(s.argv);
    std::string block = environmentBlock(s.environment);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = handle(s.input);
    startup.hStdOutput = handle(s.output);
    startup.hStdError = s.error >= 0 ? handle(s.error) : GetStdHandle(STD_ERROR_HANDLE);
    HANDLE job = makeJob();
    // In a process group of its own the door ignores the console's Ctrl+C:
    // the host takes that as a key and hands it on as the byte 3. Made in
    // its job, it cannot start a process of its own outside it.
    PROCESS_INFORMATION info{};
    if (!common::startInJob(nullptr, line.data(), CREATE_NEW_PROCESS_GROUP, block.data(), startup, job, nullptr, 0,
                            info)) {
        reason = common::lastErrorText();
        if (job != nullptr) CloseHandle(job);
        return false;
    }
    CloseHandle(info.hThread);
    door.id = reinterpret_cast<intptr_t>(info.hProcess);
    door.job = reinterpret_cast<intptr_t>(job);
    return true;
}

Exit waitForEnd(const Process& door) {
    Exit e;
    WaitForSingleObject(handle(door.id), INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(handle(door.id), &code);
    e.code = static_cast<int>(code);
    return e;
}

bool othersRemain(const Process& door) {
    if (door.job == 0) return false;
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info{};
    if (!QueryInformationJobObject(handle(door.job), JobObjectBasicAccountingInformation, &info, sizeof info,
                                   nullptr))
        return false;
    const bool firstRuns = WaitForSingleObject(handle(door.id), 0) == WAIT_TIMEOUT;
    return info.ActiveProcesses > (firstRuns ? 1u : 0u);
}

// Windows has no hang-up to ask with: every ending ends the job.
void signalDoor(const Process& door, Ending) {
    if (door.job != 0) TerminateJobObject(handle(door.job), 1);
    else if (door.id != 0) TerminateProcess(handle(door.id), 1);
}

void reap(Process& door) {
    if (door.id != 0) CloseHandle(handle(door.id));
    if (door.job != 0) CloseHandle(handle(door.job));
    door.id = 0;
    door.job = 0;
}

std::string programFolder() {
    char path[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string p(path, n < sizeof path ? n : 0);
    return p.substr(0, p.find_last_of("\\/") + 1);
}

std::string besideThisProgram(const char* name) { return programFolder() + name + ".exe"; }

void keepOutOfChildren(intptr_t end) { SetHandleInformation(handle(end), HANDLE_FLAG_INHERIT, 0); }

void closeEnd(intptr_t end) { CloseHandle(handle(end)); }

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

void endWithHost(const Process&) {}

std::vector<std::string> hostEnvironment() {
    std::vector<std::string> all;
    char* block = GetEnvironmentStringsA();
    if (block == nullptr) return all;
    // Entries that start with '=' are the shell's per-drive folders.
    for (const char* v = block; *v != '\0'; v += std::strlen(v) + 1)
        if (*v != '=') all.emplace_back(v);
    FreeEnvironmentStringsA(block);
    return all;
}

// A door's job ends with its node: nothing is left to take in.
bool Orphans::adopt() { return false; }

void Orphans::tendAll(bool (*)(intptr_t, void*), void*, bool) {}

}  // namespace door
