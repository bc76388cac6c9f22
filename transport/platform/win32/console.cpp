// The console keyboard on Win32: the input buffer of "conin$", the console
// the process is attached to, whatever its standard input is redirected to.
//
// The buffer holds events of every kind; only key-down events of keys other
// than Shift, Ctrl and Alt count as key presses. The console's input
// processing stays as the process found it except while the key reader
// waits: then Ctrl+C arrives as a key (3) instead of ending the program.
// Events are read in batches and served from a queue of our own.
//
// Wine's console on a Unix terminal differs from Windows' in two ways that
// are evened out here: the terminal's interrupt key still raises the Ctrl+C
// event while processed input is off, and Esc comes without its character.

#include "transport/platform/console.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace comm::platform {
namespace {

// Events are taken from the console a batch at a time and served from here
// in their order: every console call is a round trip, which under Wine
// costs more than a millisecond, so that one key press a call made a 20 KB
// paste take over a minute. What is here counts as the front of the
// console's buffer.
constexpr DWORD kBatch = 64;

struct Console {
    bool attached = false;
    bool usable = false;
    HANDLE input = INVALID_HANDLE_VALUE;
    INPUT_RECORD events[kBatch];
    DWORD first = 0;
    DWORD count = 0;
};

Console con;

// Off while the key reader waits: the console's own input processing, and
// virtual terminal input, with which a console that inherited it from
// another program would hand over terminal sequences (27 91 65 for Up)
// instead of key presses with scan codes.
constexpr DWORD kOffDuringTheWait =
    ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_VIRTUAL_TERMINAL_INPUT;

bool isKeyPress(const INPUT_RECORD& r) {
    if (r.EventType != KEY_EVENT || !r.Event.KeyEvent.bKeyDown) return false;
    switch (r.Event.KeyEvent.wVirtualKeyCode) {
        // Modifiers alone; the console reports them as the generic codes,
        // the sided ones are here in case a console reports those.
        case VK_SHIFT:
        case VK_CONTROL:
        case VK_MENU:
        case VK_LSHIFT:
        case VK_RSHIFT:
        case VK_LCONTROL:
        case VK_RCONTROL:
        case VK_LMENU:
        case VK_RMENU:
            return false;
        default:
            // Caps Lock, Num Lock and the like are key presses without a
            // character: 0 and their scan code.
            return true;
    }
}

ConsoleKey toKey(const KEY_EVENT_RECORD& k) {
    uint8_t character = static_cast<uint8_t>(k.uChar.AsciiChar);
    // Windows' console gives Esc its character 27; Wine's may not.
    if (character == 0 && k.wVirtualKeyCode == VK_ESCAPE) character = 27;
    return ConsoleKey{character, static_cast<uint8_t>(k.wVirtualScanCode),
                      (k.dwControlKeyState & ENHANCED_KEY) != 0, k.wRepeatCount};
}

// With processed input off, Windows' console puts Ctrl+C into the input
// buffer and raises no event. A console that raises the event all the same
// (Wine's, whose terminal turns the key into a signal) gets it handed back
// here, during the wait only, as the key press it should have been.
BOOL WINAPI ctrlCAsKey(DWORD event) {
    if (event != CTRL_C_EVENT) return FALSE;
    INPUT_RECORD press[2] = {};
    for (int i = 0; i < 2; ++i) {
        KEY_EVENT_RECORD& k = press[i].Event.KeyEvent;
        press[i].EventType = KEY_EVENT;
        k.bKeyDown = i == 0;
        k.wRepeatCount = 1;
        k.wVirtualKeyCode = 'C';
        k.wVirtualScanCode = 46;
        k.uChar.AsciiChar = 3;
        k.dwControlKeyState = LEFT_CTRL_PRESSED;
    }
    DWORD written = 0;
    WriteConsoleInputA(con.input, press, 2, &written);
    return TRUE;
}

// A failed look at the buffer means the console is gone: stop using it
// rather than spin on an error.
void lose() { con.usable = false; }

// Drops the events at the front that are no key press; true when a key
// press is at the front.
bool keyAtFront() {
    while (con.count > 0 && !isKeyPress(con.events[con.first])) {
        ++con.first;
        --con.count;
    }
    return con.count > 0;
}

// Takes what the console holds, up to a batch, into the empty queue. With
// `wait`, waits inside the console until there is at least one event.
bool takeEvents(bool wait) {
    DWORD n = 0;
    if (!wait) {
        // ReadConsoleInputA would wait for an empty buffer: look first.
        if (PeekConsoleInputA(con.input, con.events, kBatch, &n) == 0) {
            lose();
            return false;
        }
        if (n == 0) return false;
    }
    DWORD got = 0;
    if (ReadConsoleInputA(con.input, con.events, wait ? kBatch : n, &got) == 0) {
        lose();
        return false;
    }
    con.first = 0;
    con.count = got;
    return got > 0;
}

ConsoleKey takeKey() {
    const ConsoleKey key = toKey(con.events[con.first].Event.KeyEvent);
    ++con.first;
    --con.count;
    return key;
}

}  // namespace

void consoleAttach() {
    if (con.attached) return;
    con.attached = true;
    con.input = CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
    // No console (a service, a detached process): no keyboard.
    if (con.input == INVALID_HANDLE_VALUE) return;
    DWORD mode = 0;
    if (GetConsoleMode(con.input, &mode) == 0) {
        CloseHandle(con.input);
        con.input = INVALID_HANDLE_VALUE;
        return;
    }
    con.usable = true;
    // One look at the input, which takes nothing: Wine's console takes the
    // Unix terminal out of echoing line mode only at a program's first
    // request for input, so until the first key test a key typed would
    // show on the screen. Looked at here, the terminal is set up as the
    // transport is made.
    INPUT_RECORD event;
    DWORD n = 0;
    PeekConsoleInputA(con.input, &event, 1, &n);
}

bool consoleUsable() {
    consoleAttach();
    return con.usable;
}

bool consoleKeyWaiting() {
    if (!consoleUsable()) return false;
    for (;;) {
        if (keyAtFront()) return true;
        if (!takeEvents(false)) return false;
    }
}

bool consoleReadKey(ConsoleKey& key) {
    // A key press already waiting is taken as it is: there is no wait for
    // the mode to cover, and each mode change is a round trip too.
    if (consoleKeyWaiting()) {
        key = takeKey();
        return true;
    }
    if (!consoleUsable()) return false;
    DWORD mode = 0;
    const bool haveMode = GetConsoleMode(con.input, &mode) != 0;
    SetConsoleCtrlHandler(ctrlCAsKey, TRUE);
    if (haveMode) SetConsoleMode(con.input, mode & ~kOffDuringTheWait);
    bool found = false;
    // Waits inside the console until events arrive.
    while (takeEvents(true)) {
        if (keyAtFront()) {
            key = takeKey();
            found = true;
            break;
        }
    }
    if (haveMode) SetConsoleMode(con.input, mode);
    SetConsoleCtrlHandler(ctrlCAsKey, FALSE);
    return found;
}

void consoleDiscardInput() {
    if (!consoleUsable()) return;
    FlushConsoleInputBuffer(con.input);
    con.count = 0;
}

}  // namespace comm::platform
