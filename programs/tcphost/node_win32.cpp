#include "programs/tcphost/node.h"

#include "programs/common/door_process.h"
#include "programs/common/win32/handover.h"

// The node inherits the hand-over's pipe and gets the socket through it.
Node startNode(const std::string& program, int line, uint16_t socket, const std::vector<std::string>& lineArguments,
               char* const* door,
               unsigned long& id) {
    SocketHandover handover;
    if (!handover.Open(socket)) return kNoNodeStarted;
    std::string commandLine = "\"" + program + "\" " + std::to_string(line) + " " + handover.Argument();
    for (const std::string& a : lineArguments) commandLine += " " + a;
    if (door != nullptr) commandLine += " --door " + door::commandLine(door);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessA(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &info))
        return kNoNodeStarted;
    CloseHandle(info.hThread);
    // A node that got no socket ends by itself, as a caller's hang-up does.
    handover.Give(info.dwProcessId);
    id = info.dwProcessId;
    return reinterpret_cast<Node>(info.hProcess);
}

std::string nodeEnding(Node node) {
    const HANDLE process = reinterpret_cast<HANDLE>(node);
    if (WaitForSingleObject(process, 0) != WAIT_OBJECT_0) return {};
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    CloseHandle(process);
    return "exit status " + std::to_string(code);
}

// A Windows node has no signal to be asked by; its door's job ends with it.
void stopNode(Node node) { TerminateProcess(reinterpret_cast<HANDLE>(node), 1); }

void killNode(Node node) { TerminateProcess(reinterpret_cast<HANDLE>(node), 1); }
