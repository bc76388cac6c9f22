// Drives one TStdio on Wine's console for tests/wine_console_test.sh, which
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
//   send         SendBytes of 65 10 66 to standard output.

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

std::string readBytes(TStdio& stdio, int presses) {
    while (keyPressesWaiting() < presses) Sleep(1);
    uint8_t dest[10] = {};
    const uint16_t n = stdio.ReadBytes(dest, sizeof dest);
    std::string out = std::to_string(n);
    for (uint16_t i = 0; i < n; ++i) out += " " + std::to_string(dest[i]);
    return out;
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
        } else if (name == "wait" || name == "hold") {
            answer = std::to_string(stdio.ReadByte());
        } else if (name.rfind("readbytes:", 0) == 0) {
            answer = readBytes(stdio, std::atoi(name.c_str() + 10));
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
