// Win32 anonymous pipes. A HANDLE is 32 bits in this build, so it travels
// in a PipeEnd as its value.

#include "transport/platform/pipe.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace comm::platform {

namespace {

HANDLE handle(PipeEnd end) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(end)); }
PipeEnd end(HANDLE h) { return static_cast<PipeEnd>(reinterpret_cast<intptr_t>(h)); }

// How long a write that found the pipe full waits before it gives a short
// count back to the transport's retry loop.
constexpr DWORD kRoomWaitMs = 10;

// A write end in no-wait mode takes a write whole or not at all (Wine), so a
// write larger than the free room would never go in; smaller pieces do.
constexpr DWORD kLargestWrite = 1024;

}  // namespace

bool pipeCreate(PipeEnd& readEnd, PipeEnd& writeEnd) {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE r = nullptr, w = nullptr;
    // Non-zero on success; 0 asks for the system's default size.
    if (!CreatePipe(&r, &w, &inheritable, 0)) return false;
    readEnd = end(r);
    writeEnd = end(w);
    return true;
}

// Once the writer has closed, PeekNamedPipe still answers TRUE with the
// bytes left, and FALSE (ERROR_BROKEN_PIPE) only once they are read.
bool pipePeek(PipeEnd readEnd, uint32_t& waiting) {
    DWORD available = 0;
    if (!PeekNamedPipe(handle(readEnd), nullptr, 0, nullptr, &available, nullptr)) return false;
    waiting = available;
    return true;
}

// ReadFile's own result is not needed: the count says all, 0 once broken.
uint32_t pipeRead(PipeEnd readEnd, uint8_t* dest, uint32_t count) {
    DWORD got = 0;
    ReadFile(handle(readEnd), dest, count, &got, nullptr);
    return got;
}

PipeWritten pipeWrite(PipeEnd writeEnd, const uint8_t* data, uint32_t count) {
    if (count == 0) return {0, false};
    if (count > kLargestWrite) count = kLargestWrite;
    DWORD taken = 0;
    if (!WriteFile(handle(writeEnd), data, count, &taken, nullptr)) {
        // Reader gone: ERROR_NO_DATA on Wine (and Windows), ERROR_BROKEN_PIPE
        // on some Windows versions.
        const DWORD error = GetLastError();
        if (error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE) return {0, true};
        // Any other failure (a closed or wrong handle) is retried by the
        // transport; the pause keeps that retry from spinning.
        Sleep(kRoomWaitMs);
        return {0, false};
    }
    // In no-wait mode a full pipe takes nothing and the call returns at
    // once: wait here, so that a retry loop above does not spin.
    if (taken == 0) Sleep(kRoomWaitMs);
    return {taken, false};
}

// No-wait mode keeps a write into a full pipe from blocking until the peer
// reads. It belongs to this end's file object only, which the peer's ends do
// not share.
void pipePrepareWriteEnd(PipeEnd writeEnd) {
    DWORD mode = PIPE_READMODE_BYTE | PIPE_NOWAIT;
    SetNamedPipeHandleState(handle(writeEnd), &mode, nullptr, nullptr);
}

void pipeClose(PipeEnd end) { CloseHandle(handle(end)); }

}  // namespace comm::platform
