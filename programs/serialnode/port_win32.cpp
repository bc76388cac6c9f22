#include "programs/serialnode/port.h"

#include <windows.h>

bool portHasModemLines(int32_t port) {
    DWORD status = 0;
    // Wine's COM port on a pseudo-terminal fails the call (error 50).
    return GetCommModemStatus(reinterpret_cast<HANDLE>(static_cast<intptr_t>(port)), &status) != 0;
}

// A COM port stays as long as its handle.
bool portClosed(int32_t) { return false; }
