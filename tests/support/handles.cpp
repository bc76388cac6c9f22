#include "tests/support/handles.h"

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#  include <windows.h>

#  include <cwchar>
#else
#  include <dirent.h>

#  include <string>
#endif

namespace support {

#if defined(_WIN32)

namespace {

// NtQueryObject's class 2: the object's type, its name first.
constexpr ULONG kObjectTypeInformation = 2;

struct TypeName {
    USHORT length;  // in bytes
    USHORT maximumLength;
    PWSTR buffer;
};

using QueryObject = LONG(WINAPI*)(HANDLE, ULONG, PVOID, ULONG, PULONG);

// 1 for a File object, 0 for another object, -1 for no handle at all.
int kindOf(QueryObject query, uintptr_t value) {
    alignas(8) unsigned char info[512];
    ULONG length = 0;
    if (query(reinterpret_cast<HANDLE>(value), kObjectTypeInformation, info, sizeof info, &length) != 0) return -1;
    const TypeName* name = reinterpret_cast<const TypeName*>(info);
    return name->length == 4 * sizeof(wchar_t) && std::wcsncmp(name->buffer, L"File", 4) == 0 ? 1 : 0;
}

}  // namespace

// Asks this process's own handle values, lowest first, for their type. The
// system hands out the lowest free value, so once a long run of values
// holds nothing, nothing follows. (Wine's list of the whole system's
// handles, NtQuerySystemInformation's class 16, brought its server down
// when other processes came and went meanwhile.)
long openHandles() {
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    auto query = reinterpret_cast<QueryObject>(reinterpret_cast<void*>(GetProcAddress(ntdll, "NtQueryObject")));
    if (query == nullptr) return -1;
    constexpr int kEmptyRun = 256;
    long files = 0;
    int empty = 0;
    for (uintptr_t value = 4; empty < kEmptyRun; value += 4) {
        const int kind = kindOf(query, value);
        empty = kind < 0 ? empty + 1 : 0;
        if (kind == 1) ++files;
    }
    return files;
}

#else

namespace {

long entries(const std::string& directory) {
    DIR* d = opendir(directory.c_str());
    if (d == nullptr) return -1;
    long count = 0;
    while (const dirent* e = readdir(d))
        if (e->d_name[0] != '.') ++count;
    closedir(d);
    return count;
}

}  // namespace

long openHandles() {
    const long count = entries("/proc/self/fd");
    return count < 0 ? -1 : count - 1;  // the directory's own descriptor
}

long openHandlesOf(long pid) { return entries("/proc/" + std::to_string(pid) + "/fd"); }

long threadCount() { return entries("/proc/self/task"); }

#endif

}  // namespace support
