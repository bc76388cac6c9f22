// How many descriptors or handles this process holds: the measure by which
// the real-platform tests see that an object's life leaves none behind.
//
// Linux: the entries of /proc/self/fd. Windows: the process's File objects
// (pipe ends, sockets, ports, files). Wine's GetProcessHandleCount answers
// 0, and the events and threads that Wine and the runtime make come and go,
// so the count of all handles would say nothing there.
#pragma once

#include <cstddef>
#include <cstdint>

#include <gtest/gtest.h>

#if defined(_WIN32)
#  include <winsock2.h>  // before windows.h, for the tests that use sockets
#  include <windows.h>

#  include <cwchar>
#else
#  include <dirent.h>
#endif

namespace handles {

#if defined(_WIN32)

namespace detail {

// NtQueryObject's class 2: the object's type, its name first.
constexpr ULONG kObjectTypeInformation = 2;

struct TypeName {
    USHORT length;  // in bytes
    USHORT maximumLength;
    PWSTR buffer;
};

using QueryObject = LONG(WINAPI*)(HANDLE, ULONG, PVOID, ULONG, PULONG);

// 1 for a File object, 0 for another object, -1 for no handle at all.
inline int kindOf(QueryObject query, uintptr_t value) {
    alignas(8) unsigned char info[512];
    ULONG length = 0;
    if (query(reinterpret_cast<HANDLE>(value), kObjectTypeInformation, info, sizeof info, &length) != 0) return -1;
    const TypeName* name = reinterpret_cast<const TypeName*>(info);
    return name->length == 4 * sizeof(wchar_t) && std::wcsncmp(name->buffer, L"File", 4) == 0 ? 1 : 0;
}

}  // namespace detail

// Asks this process's own handle values, lowest first, for their type. The
// system hands out the lowest free value, so once a long run of values
// holds nothing, nothing follows. (Wine's list of the whole system's
// handles, NtQuerySystemInformation's class 16, brought its server down
// when other processes came and went meanwhile.)
inline long openHandles() {
    using namespace detail;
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

inline long openHandles() {
    DIR* d = opendir("/proc/self/fd");
    if (d == nullptr) return -1;
    long count = 0;
    while (const dirent* e = readdir(d))
        if (e->d_name[0] != '.') ++count;
    closedir(d);
    return count - 1;  // the directory's own descriptor
}

#endif

// Expects, when it goes out of scope, the count it saw when it was made.
class Unchanged {
public:
    Unchanged() : before_(openHandles()) {}
    ~Unchanged() {
        if (before_ >= 0) {
            EXPECT_EQ(openHandles(), before_) << "descriptors or handles left open";
        }
    }
    long before() const { return before_; }

private:
    long before_;
};

}  // namespace handles
