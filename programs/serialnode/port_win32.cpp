#include "programs/serialnode/port.h"

#include <windows.h>

namespace {

HANDLE handleOf(int32_t port) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(port)); }

}  // namespace

// A folder would fail the open as access denied, which is what a port in
// use answers too; a file opens, and portIsTerminal refuses it.
std::string portRefusal(const char* device) {
    const DWORD attributes = GetFileAttributesA(device);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return "it is a folder, not a terminal device";
    return {};
}

std::string portOpenError() {
    const DWORD error = GetLastError();
    char text[256] = "";
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text, sizeof text,
                   nullptr);
    std::string reason(text);
    while (!reason.empty() &&
           (reason.back() == '\r' || reason.back() == '\n' || reason.back() == ' ' || reason.back() == '.'))
        reason.pop_back();
    if (reason.empty()) reason = "error " + std::to_string(error);
    // A COM port that another program holds answers access denied (share
    // mode 0), or a sharing violation.
    if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) reason += ": another program may hold it";
    return reason;
}

// Only a communications device answers GetCommState; a file or pipe fails.
bool portIsTerminal(int32_t port) {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    return GetCommState(handleOf(port), &dcb) != 0;
}

bool portHasModemLines(int32_t port) {
    DWORD status = 0;
    // Wine's COM port on a pseudo-terminal fails the call (error 50).
    return GetCommModemStatus(handleOf(port), &status) != 0;
}

// A COM port stays as long as its handle.
bool portClosed(int32_t) { return false; }
