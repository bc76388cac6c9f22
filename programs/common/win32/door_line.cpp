// The door's side on Windows: three anonymous pipes. A console-based
// pseudo-terminal is not used: see docs/doors.md.
#include "programs/common/door_line.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace door {

namespace {

HANDLE handle(intptr_t value) { return reinterpret_cast<HANDLE>(value); }
intptr_t value(HANDLE h) { return reinterpret_cast<intptr_t>(h); }

// One pipe, both ends inheritable; ours is then kept out of children.
bool makePipe(intptr_t& readEnd, intptr_t& writeEnd, bool oursReads) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE r = nullptr, w = nullptr;
    if (!CreatePipe(&r, &w, &sa, 0)) return false;
    SetHandleInformation(oursReads ? r : w, HANDLE_FLAG_INHERIT, 0);
    readEnd = value(r);
    writeEnd = value(w);
    return true;
}

}  // namespace

void closeIfOpen(intptr_t& end) {
    if (end != -1) CloseHandle(handle(end));
    end = -1;
}

bool havePseudoTerminals() { return false; }

bool openTerminal(uint16_t, uint16_t, DoorEnds&, std::string& reason) {
    reason = "no pseudo-terminals here";
    return false;
}

bool openPipes(DoorEnds& ends, std::string& reason) {
    if (!makePipe(ends.doorInput, ends.toDoor, false) || !makePipe(ends.fromDoor, ends.doorOutput, true) ||
        !makePipe(ends.errors, ends.doorErrors, true)) {
        reason = "cannot make the pipes";
        closeDoorSide(ends);
        closeOurSide(ends);
        return false;
    }
    return true;
}

void resizeTerminal(intptr_t, uint16_t, uint16_t) {}

bool terminfoKnows(const std::string&) { return true; }

Wake::Wake() {}
Wake::~Wake() {}
void Wake::ring() {}

size_t readDoor(intptr_t end, uint8_t* dest, size_t count, Wake&) {
    // A write of nothing reads as nothing: only a failed read ends it.
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(handle(end), dest, static_cast<DWORD>(count), &n, nullptr)) return 0;
        if (n > 0) return n;
    }
}

}  // namespace door
