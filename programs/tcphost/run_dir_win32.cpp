/*
 * Does with share modes what a lock would do: while a Hold keeps its handle open, no one else can
 * open the file for writing, and Windows closes the handle when the process ends, however it ends.
 * take() writes the call's text through that handle and the destructor empties the file before
 * closing it. look() tries to open for writing and judges by the failure, or by the text it finds.
 */
#include "programs/tcphost/run_dir.h"

#include <windows.h>

namespace run_dir {

namespace {

std::string fileOf(const std::string& dir, int line) { return dir + "\\line-" + std::to_string(line) + ".lock"; }

std::string contents(HANDLE file) {
    std::string text;
    char bytes[512];
    DWORD n = 0;
    // Reading starts at the handle's file pointer, so it is put back to the beginning first.
    SetFilePointer(file, 0, nullptr, FILE_BEGIN);
    while (ReadFile(file, bytes, sizeof bytes, &n, nullptr) && n > 0) text.append(bytes, n);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

}  // namespace

// The hold is the open file itself: opened without sharing for writing,
// it keeps every other opener that would write out until it is closed.
Hold::~Hold() {
    if (descriptor_ < 0) return;
    // The handle is kept as an int and widened again here; Windows handles have only 32
    // significant bits, so none are lost.
    const HANDLE file = reinterpret_cast<HANDLE>(static_cast<intptr_t>(descriptor_));
    SetFilePointer(file, 0, nullptr, FILE_BEGIN);
    SetEndOfFile(file);
    CloseHandle(file);
}

bool Hold::take(const std::string& dir, int line, const std::string& what, std::string& reason) {
    // Sharing only reading lets look() still read the text of a held line; a second take() asks to
    // write and fails here.
    const HANDLE file = CreateFileA(fileOf(dir, line).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        reason = fileOf(dir, line) + ": error " + std::to_string(GetLastError());
        return false;
    }
    const std::string text = what + "\n";
    DWORD written = 0;
    SetFilePointer(file, 0, nullptr, FILE_BEGIN);
    // SetEndOfFile cuts at the file pointer, hence the move to 0 before it; an older, longer text
    // would otherwise leave its tail behind.
    SetEndOfFile(file);
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    descriptor_ = static_cast<int>(reinterpret_cast<intptr_t>(file));
    return true;
}

Seen look(const std::string& dir, int line, std::string& what) {
    const std::string name = fileOf(dir, line);
    const HANDLE file = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        // Only a sharing violation means held; any other failure, such as a file not made yet,
        // reads as free.
        if (GetLastError() != ERROR_SHARING_VIOLATION) return Seen::Free;
        // Asks only to read, which the holder allows, and must itself share writing because the
        // holder's handle has write access.
        const HANDLE reader = CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (reader != INVALID_HANDLE_VALUE) {
            what = contents(reader);
            CloseHandle(reader);
        }
        return Seen::Held;
    }
    what = contents(file);
    Seen seen = Seen::Free;
    if (!what.empty()) {
        seen = Seen::LeftByAnEndedCall;
        // Emptied so that the ended call is reported once; the next look() finds no text and says
        // Free.
        SetFilePointer(file, 0, nullptr, FILE_BEGIN);
        SetEndOfFile(file);
    }
    CloseHandle(file);
    return seen;
}

bool ready(const std::string& dir, std::string& reason) {
    // A folder that is already there counts as ready.
    if (!CreateDirectoryA(dir.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        reason = dir + ": error " + std::to_string(GetLastError());
        return false;
    }
    return true;
}

}  // namespace run_dir
