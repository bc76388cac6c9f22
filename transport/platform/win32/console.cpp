// The console keyboard on Win32: the input buffer of "conin$", the console
// the process is attached to, whatever its standard input is redirected to.
//
// The buffer holds events of every kind; only key-down events of keys other
// than Shift, Ctrl and Alt count as key presses. The console's input
// processing stays as the process found it except while the key reader
// waits: then Ctrl+C arrives as a key (3) instead of ending the program.

#include "transport/platform/console.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace comm::platform {
namespace {

struct Console {
    bool attached = false;
    bool usable = false;
    HANDLE input = INVALID_HANDLE_VALUE;
};

Console con;

constexpr DWORD kProcessing = ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT;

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
    return ConsoleKey{static_cast<uint8_t>(k.uChar.AsciiChar), static_cast<uint8_t>(k.wVirtualScanCode),
                      (k.dwControlKeyState & ENHANCED_KEY) != 0, k.wRepeatCount};
}

// A failed look at the buffer means the console is gone: stop using it
// rather than spin on an error.
void lose() { con.usable = false; }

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
}

bool consoleUsable() {
    consoleAttach();
    return con.usable;
}

bool consoleKeyWaiting() {
    if (!consoleUsable()) return false;
    for (;;) {
        INPUT_RECORD r{};
        DWORD n = 0;
        if (PeekConsoleInputA(con.input, &r, 1, &n) == 0) {
            lose();
            return false;
        }
        if (n == 0) return false;
        if (isKeyPress(r)) return true;
        if (ReadConsoleInputA(con.input, &r, 1, &n) == 0) {
            lose();
            return false;
        }
    }
}

bool consoleReadKey(ConsoleKey& key) {
    if (!consoleUsable()) return false;
    DWORD mode = 0;
    const bool haveMode = GetConsoleMode(con.input, &mode) != 0;
    if (haveMode) SetConsoleMode(con.input, mode & ~kProcessing);
    bool found = false;
    while (!found) {
        INPUT_RECORD r{};
        DWORD n = 0;
        // Waits inside the console until an event arrives.
        if (ReadConsoleInputA(con.input, &r, 1, &n) == 0) {
            lose();
            break;
        }
        if (n == 1 && isKeyPress(r)) {
            key = toKey(r.Event.KeyEvent);
            found = true;
        }
    }
    if (haveMode) SetConsoleMode(con.input, mode);
    return found;
}

void consoleDiscardInput() {
    if (!consoleUsable()) return;
    FlushConsoleInputBuffer(con.input);
}

}  // namespace comm::platform
