// The door's side of a call's line: a pseudo-terminal (POSIX), or three
// pipes, and the waits on them that the relay's threads can be woken from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace door {

// Our ends and the door's. On a pseudo-terminal `toDoor` and `fromDoor`
// are two descriptors of its main side, `terminal` names its sub side,
// which the door opens itself, and the door's standard error is the
// terminal too. On pipes the door's three ends are given to it at its
// start, and its standard error comes back on `errors`.
struct DoorEnds {
    intptr_t toDoor = -1;
    intptr_t fromDoor = -1;
    intptr_t errors = -1;
    std::string terminal;
    intptr_t doorInput = -1;
    intptr_t doorOutput = -1;
    intptr_t doorErrors = -1;
};

// Whether this platform gives doors a pseudo-terminal.
bool havePseudoTerminals();

// A pseudo-terminal of `columns` by `rows`, with the line discipline's own
// defaults (echo, line editing, CR to NL in, NL to CR NL out, the signal
// characters), as a login gets. False, with the reason, when none is had.
bool openTerminal(uint16_t columns, uint16_t rows, DoorEnds& ends, std::string& reason);

// The three pipes; the door's ends inheritable, ours kept out of children.
bool openPipes(DoorEnds& ends, std::string& reason);

// Our copies of the door's ends, once it holds them (or failed to start).
void closeDoorSide(DoorEnds& ends);
// Our own ends that are still open.
void closeOurSide(DoorEnds& ends);
// Closes `end` if it is open, and marks it closed (-1).
void closeIfOpen(intptr_t& end);

// A new size for the pseudo-terminal whose main side is `end`: the door's
// foreground process group gets SIGWINCH.
void resizeTerminal(intptr_t end, uint16_t columns, uint16_t rows);

// Whether terminfo on this machine describes the terminal type `name`
// (always yes where there is no terminfo).
bool terminfoKnows(const std::string& name);

// What a relay's thread waits on besides its end: ring() makes every
// readDoor() on it return 0 from then on.
class Wake {
public:
    Wake();
    ~Wake();
    Wake(const Wake&) = delete;
    Wake& operator=(const Wake&) = delete;
    void ring();
    intptr_t handle() const { return handle_; }

private:
    intptr_t handle_ = -1;
    intptr_t ringer_ = -1;
};

// Up to `count` bytes the door wrote on `end`, waiting until some are
// there; 0 once the door's side has ended (every writer has gone), or when
// `wake` has rung. On Windows the wait cannot be woken: the door's side ends
// there when its job is ended, which ends every writer.
size_t readDoor(intptr_t end, uint8_t* dest, size_t count, Wake& wake);

}  // namespace door
