#include "programs/common/system.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace common {

namespace {

volatile LONG stopEvent = 0;  // the control event that asked, plus one
HANDLE wake = nullptr;

BOOL WINAPI control(DWORD event) {
    InterlockedCompareExchange(&stopEvent, static_cast<LONG>(event) + 1, 0);
    if (wake != nullptr) SetEvent(wake);
    // Handled: the program stops by itself.
    return TRUE;
}

}  // namespace

// The C runtime opens what the system gives for the standard handles; a
// missing one makes its writes fail, which kills nothing.
void openClosedStandardDescriptors() {}

void ignoreBrokenPipe() {}

void catchSignals() {
    if (wake == nullptr) wake = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    SetConsoleCtrlHandler(control, TRUE);
}

bool reopenCaught() { return false; }

bool stopAsked() { return stopEvent != 0; }

const char* stopSignalName() {
    switch (stopEvent - 1) {
    case CTRL_C_EVENT: return "Ctrl+C";
    case CTRL_BREAK_EVENT: return "Ctrl+Break";
    default: return "the console's close";
    }
}

// Windows has no hang-up signal for a log's rotation.
bool takeReopenAsk() { return false; }

void waitForSignal(int ms) {
    if (stopAsked()) return;
    if (wake == nullptr) {
        Sleep(static_cast<DWORD>(ms));
        return;
    }
    WaitForSingleObject(wake, static_cast<DWORD>(ms));
}

void wakeSignalWaiter() {
    if (wake != nullptr) SetEvent(wake);
}

int signalDescriptor() { return -1; }

void drainSignalDescriptor() {}

// Shared for deleting too, so that the file can be renamed while it is open
// (as a rotation does), as on POSIX.
int openToAppend(const std::string& path, std::string& reason) {
    const HANDLE file = CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        reason = lastErrorText();
        return -1;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_APPEND | _O_BINARY);
    if (fd < 0) {
        reason = std::strerror(errno);
        CloseHandle(file);
    }
    return fd;
}

bool writeAll(int descriptor, const char* text, size_t length) {
    while (length > 0) {
        const int n = _write(descriptor, text, static_cast<unsigned>(length));
        if (n <= 0) return false;
        text += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

void closeDescriptor(int descriptor) { _close(descriptor); }

bool sameFile(int first, int second) {
    BY_HANDLE_FILE_INFORMATION a{}, b{};
    const auto handle = [](int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); };
    if (!GetFileInformationByHandle(handle(first), &a) || !GetFileInformationByHandle(handle(second), &b))
        return false;
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow;
}

bool becomeUser(const std::string&, std::string& reason) {
    reason = "--user is for POSIX systems; on Windows the service's account is set where it is installed";
    return false;
}

std::string lastErrorText() {
    const DWORD error = GetLastError();
    char text[256] = {};
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text,
                                   sizeof text, nullptr);
    std::string reason(text, n);
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == '.'))
        reason.pop_back();
    return reason.empty() ? "error " + std::to_string(error) : reason;
}

}  // namespace common
