// The console keyboard: the input of the terminal or console the process
// runs in, never its standard input stream.
#pragma once

#include <cstdint>

namespace comm::platform {

// One key press as the console reports it. `character` is 0 for a key that
// has none; `enhanced` marks the separate cursor and editing block and the
// keypad's Enter and slash.
struct ConsoleKey {
    uint8_t character;
    uint8_t scanCode;
    bool enhanced;
    uint16_t repeat;
};

// Takes hold of the console once per process; later calls do nothing.
void consoleAttach();

// False when the process has no console keyboard it can read, or lost it.
bool consoleUsable();

// The key test: never waits. Drops events at the front that are no key
// press and answers whether a key press waits.
bool consoleKeyWaiting();

// Waits for the next key press with the console's input processing off (no
// echo, no line editing, Ctrl+C as a key) and restores it after. False,
// without waiting, when there is no usable console.
bool consoleReadKey(ConsoleKey& key);

// Drops whatever has been typed ahead and not yet read.
void consoleDiscardInput();

}  // namespace comm::platform
