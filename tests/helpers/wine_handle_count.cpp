// Counts the handles of another process, as a test sees from outside
// whether a program leaves handles behind: the File, Process and Thread
// objects (sockets and pipe ends are File objects) of the one running
// process whose program file is NAME.
//
//   wine_handle_count NAME      prints the count; exits 1 if NAME is not
//                               running once, or cannot be asked
//
// Wine's GetProcessHandleCount answers 0, and the events that Wine and the
// runtime make come and go, so each handle value is copied out of the
// process and the copy asked for its type.
#include <windows.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <initializer_list>

namespace {

// NtQueryObject's class 2: the object's type, its name first.
constexpr ULONG kObjectTypeInformation = 2;
using QueryObject = LONG(WINAPI*)(HANDLE, ULONG, PVOID, ULONG, PULONG);

struct TypeName {
    USHORT length;  // in bytes
    USHORT maximumLength;
    PWSTR buffer;
};

DWORD onlyProcessNamed(const char* name) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return 0;
    PROCESSENTRY32 entry{};
    entry.dwSize = sizeof entry;
    DWORD found = 0;
    int count = 0;
    for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry)) {
        if (_stricmp(entry.szExeFile, name) == 0) {
            found = entry.th32ProcessID;
            ++count;
        }
    }
    CloseHandle(snapshot);
    return count == 1 ? found : 0;
}

bool counted(QueryObject query, HANDLE copy) {
    alignas(8) unsigned char info[512];
    ULONG length = 0;
    if (query(copy, kObjectTypeInformation, info, sizeof info, &length) != 0) return false;
    const TypeName* type = reinterpret_cast<const TypeName*>(info);
    const size_t chars = type->length / sizeof(wchar_t);
    for (const wchar_t* kind : {L"File", L"Process", L"Thread"})
        if (chars == std::wcslen(kind) && std::wcsncmp(type->buffer, kind, chars) == 0) return true;
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const DWORD id = onlyProcessNamed(argv[1]);
    if (id == 0) {
        std::fprintf(stderr, "wine_handle_count: %s is not running once\n", argv[1]);
        return 1;
    }
    HANDLE process = OpenProcess(PROCESS_DUP_HANDLE, FALSE, id);
    auto query = reinterpret_cast<QueryObject>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQueryObject")));
    if (process == nullptr || query == nullptr) return 1;
    // Handle values are handed out lowest first: after a long run of values
    // that hold nothing, nothing follows.
    constexpr int kEmptyRun = 256;
    long handles = 0;
    int empty = 0;
    for (uintptr_t value = 4; empty < kEmptyRun; value += 4) {
        HANDLE copy = nullptr;
        if (!DuplicateHandle(process, reinterpret_cast<HANDLE>(value), GetCurrentProcess(), &copy, 0, FALSE,
                             DUPLICATE_SAME_ACCESS)) {
            ++empty;
            continue;
        }
        empty = 0;
        if (counted(query, copy)) ++handles;
        CloseHandle(copy);
    }
    CloseHandle(process);
    std::printf("%ld\n", handles);
    return 0;
}
