// Drives one TStdio on Wine's console for tests/wine/wine_console_test.sh, which
// types the keys into the terminal. Results go to a file, so that the
// console carries nothing but keys and what the transport writes.
//
//   wine_console_child RESULTS STEP...
//
// Before each step it writes "step N waiting"; after it, "step N: ..." with
// what the transport answered. Steps:
//   key          BytesReady until it answers 1, then ReadByte; while a byte
//                is owed (the read gave 0) BytesReady and ReadByte again;
//                then BytesReady. "1 97 0" for the letter a.
//   wait         ReadByte at once, so the key arrives during the wait.
//   readbytes:N  waits until N key presses are in the console's buffer, then
//                ReadBytes(dest, 10): the count and the bytes.
//   hold         as wait, so the test can look at the screen first.
//   quiet        no console call at all until the test makes the file "go"
//                in the current folder (10 s at most), so that it can look
//                at the terminal's mode with the transport only made.
//   vtwait       as wait, with the console's virtual terminal input on
//                beforehand. Says "step N in the wait" once another thread
//                sees the key reader's mode, and adds whether virtual
//                terminal input was on then and after the wait: "0 72 |
//                during 0 | after 1" for Up.
//   send         SendBytes of 65 10 66 to standard output.
//   events       puts console events of every kind into its own input
//                buffer and reads them back through the transport: the
//                ones that are no key press, then key presses a terminal
//                cannot type (Caps Lock, repeat counts, enhanced keys).

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "transport/stdio.h"

namespace {

std::FILE* results = nullptr;
int step = 0;

void say(const std::string& line) {
    std::fputs(line.c_str(), results);
    std::fputc('\n', results);
    std::fflush(results);
}

// A Ctrl+C that comes before the key reader has switched processing off is
// the console's, and would end the process; said so, the test can press it
// again.
BOOL WINAPI early(DWORD event) {
    if (event != CTRL_C_EVENT) return FALSE;
    say("step " + std::to_string(step) + " ctrl-c outside the wait");
    return TRUE;
}

// Key presses waiting in the console's buffer, as the key test counts them.
int keyPressesWaiting() {
    HANDLE in = CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
    INPUT_RECORD events[64];
    DWORD n = 0;
    if (in == INVALID_HANDLE_VALUE || PeekConsoleInputA(in, events, 64, &n) == 0) n = 0;
    if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
    int presses = 0;
    for (DWORD i = 0; i < n; ++i) {
        const KEY_EVENT_RECORD& k = events[i].Event.KeyEvent;
        if (events[i].EventType == KEY_EVENT && k.bKeyDown && k.wVirtualKeyCode != VK_SHIFT &&
            k.wVirtualKeyCode != VK_CONTROL && k.wVirtualKeyCode != VK_MENU)
            ++presses;
    }
    return presses;
}

std::string key(TStdio& stdio) {
    while (stdio.BytesReady() == 0) Sleep(1);
    std::string trace = "1";
    uint8_t b = stdio.ReadByte();
    trace += " " + std::to_string(b);
    if (b == 0) {
        trace += " " + std::to_string(stdio.BytesReady());
        trace += " " + std::to_string(stdio.ReadByte());
    }
    return trace + " " + std::to_string(stdio.BytesReady());
}

HANDLE openConsoleInput() {
    return CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, 0, nullptr);
}

// The console's input mode while the key reader waits, as another thread
// sees it: the first mode without processed input.
DWORD WINAPI watchWaitMode(void* result) {
    HANDLE in = openConsoleInput();
    DWORD mode = ENABLE_PROCESSED_INPUT;
    for (int i = 0; i < 10000 && (mode & ENABLE_PROCESSED_INPUT) != 0; ++i) {
        if (GetConsoleMode(in, &mode) == 0) break;
        if (mode & ENABLE_PROCESSED_INPUT) Sleep(1);
    }
    *static_cast<DWORD*>(result) = mode;
    CloseHandle(in);
    if ((mode & ENABLE_PROCESSED_INPUT) == 0) say("step " + std::to_string(step) + " in the wait");
    return 0;
}

// A console that has virtual terminal input on hands a program the
// terminal's sequences (27 91 65 for Up); the key reader must get keys.
std::string keyWithVirtualTerminalInput(TStdio& stdio) {
    HANDLE in = openConsoleInput();
    DWORD mode = 0;
    if (GetConsoleMode(in, &mode) == 0 || SetConsoleMode(in, mode | ENABLE_VIRTUAL_TERMINAL_INPUT) == 0)
        return "cannot set virtual terminal input";
    DWORD during = ENABLE_PROCESSED_INPUT;
    HANDLE watcher = CreateThread(nullptr, 0, watchWaitMode, &during, 0, nullptr);
    std::string trace = std::to_string(stdio.ReadByte());
    if (trace == "0") trace += " " + std::to_string(stdio.ReadByte());
    WaitForSingleObject(watcher, INFINITE);
    CloseHandle(watcher);
    DWORD after = 0;
    GetConsoleMode(in, &after);
    SetConsoleMode(in, mode);
    CloseHandle(in);
    if (during & ENABLE_PROCESSED_INPUT) return trace + " | the wait was not seen";
    return trace + " | during " + std::to_string((during & ENABLE_VIRTUAL_TERMINAL_INPUT) != 0) + " | after " +
           std::to_string((after & ENABLE_VIRTUAL_TERMINAL_INPUT) != 0);
}

std::string readBytes(TStdio& stdio, int presses) {
    while (keyPressesWaiting() < presses) Sleep(1);
    uint8_t dest[10] = {};
    const uint16_t n = stdio.ReadBytes(dest, sizeof dest);
    std::string out = std::to_string(n);
    for (uint16_t i = 0; i < n; ++i) out += " " + std::to_string(dest[i]);
    return out;
}

// The events that are no key press: all gone after one key test, which
// answers 0.
std::string nonKeyEvents(TStdio& stdio, HANDLE in) {
    INPUT_RECORD events[9] = {};
    const WORD modifiers[] = {VK_SHIFT, VK_CONTROL, VK_MENU};
    for (int i = 0; i < 3; ++i) {
        events[i].EventType = KEY_EVENT;
        events[i].Event.KeyEvent = KEY_EVENT_RECORD{TRUE, 1, modifiers[i], 0, {}, 0};
    }
    events[3].EventType = KEY_EVENT;  // a release
    events[3].Event.KeyEvent = KEY_EVENT_RECORD{FALSE, 1, 'A', 30, {}, 0};
    events[3].Event.KeyEvent.uChar.AsciiChar = 'a';
    events[4].EventType = KEY_EVENT;  // Shift released
    events[4].Event.KeyEvent = KEY_EVENT_RECORD{FALSE, 1, VK_SHIFT, 42, {}, 0};
    events[5].EventType = MOUSE_EVENT;
    events[6].EventType = WINDOW_BUFFER_SIZE_EVENT;
    events[7].EventType = FOCUS_EVENT;
    events[8].EventType = MENU_EVENT;
    DWORD written = 0, left = 99;
    if (WriteConsoleInputA(in, events, 9, &written) == 0 || written != 9) return "cannot write events";
    const uint16_t ready = stdio.BytesReady();
    GetNumberOfConsoleInputEvents(in, &left);
    return std::to_string(ready) + " " + std::to_string(left);
}

// Key presses written as the console would report them, and the bytes the
// transport makes of each.
std::string keyEvents(TStdio& stdio, HANDLE in) {
    struct Press {
        WORD virtualKey, scanCode;
        char character;
        DWORD state;
        WORD repeat;
    };
    const Press presses[] = {
        {VK_CAPITAL, 58, 0, 0, 1},              // Caps Lock: no character
        {VK_UP, 72, 0, ENHANCED_KEY, 1},        // Up, enhanced
        {VK_RETURN, 28, 13, ENHANCED_KEY, 1},   // keypad Enter: enhanced, though it has a character
        {VK_RETURN, 28, 13, 0, 1},              // main Enter
        {VK_DIVIDE, 53, '/', ENHANCED_KEY, 1},  // keypad slash
        {VK_CLEAR, 76, 0, 0, 1},                // keypad 5, Num Lock off
        {'A', 30, 'a', 0, 3},                   // a held down: three
        {VK_LEFT, 75, 0, ENHANCED_KEY, 2},      // Left held down: twice
    };
    std::string out;
    for (const Press& p : presses) {
        INPUT_RECORD r = {};
        r.EventType = KEY_EVENT;
        r.Event.KeyEvent = KEY_EVENT_RECORD{TRUE, p.repeat, p.virtualKey, p.scanCode, {}, p.state};
        r.Event.KeyEvent.uChar.AsciiChar = p.character;
        DWORD written = 0;
        if (WriteConsoleInputA(in, &r, 1, &written) == 0 || written != 1) return "cannot write a key";
        if (!out.empty()) out += " |";
        const int bytes = (p.character != 0 && !(p.state & ENHANCED_KEY) ? 1 : 2) * p.repeat;
        for (int i = 0; i < bytes; ++i) out += " " + std::to_string(stdio.ReadByte());
    }
    return out + " | " + std::to_string(stdio.BytesReady());
}

std::string events(TStdio& stdio) {
    HANDLE in = CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
    if (in == INVALID_HANDLE_VALUE) return "no console";
    const std::string answer = nonKeyEvents(stdio, in) + " |" + keyEvents(stdio, in);
    CloseHandle(in);
    return answer;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    // Binary: the test reads LF lines.
    results = std::fopen(argv[1], "wb");
    if (results == nullptr) return 2;
    SetConsoleCtrlHandler(early, TRUE);
    TStdio stdio;
    for (int i = 2; i < argc; ++i) {
        step = i - 1;
        const std::string name = argv[i];
        const std::string prefix = "step " + std::to_string(step);
        say(prefix + " waiting");
        std::string answer;
        if (name == "key") {
            answer = key(stdio);
        } else if (name == "vtwait") {
            answer = keyWithVirtualTerminalInput(stdio);
        } else if (name == "quiet") {
            for (int i = 0; i < 1000 && GetFileAttributesA("go") == INVALID_FILE_ATTRIBUTES; ++i) Sleep(10);
            answer = "quiet";
        } else if (name == "wait" || name == "hold") {
            answer = std::to_string(stdio.ReadByte());
        } else if (name.rfind("readbytes:", 0) == 0) {
            answer = readBytes(stdio, std::atoi(name.c_str() + 10));
        } else if (name == "events") {
            answer = events(stdio);
        } else if (name == "send") {
            uint8_t bytes[] = {65, 10, 66};
            stdio.SendBytes(bytes, sizeof bytes);
            answer = "sent";
        } else {
            answer = "unknown step " + name;
        }
        say(prefix + ": " + answer);
    }
    say("done");
    return 0;
}
