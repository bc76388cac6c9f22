// How many descriptors or handles this process holds: the measure by which
// the real-platform tests see that an object's life leaves none behind.
//
// Linux: the entries of /proc/self/fd. Windows: the process's File objects
// (pipe ends, sockets, ports, files), found in the system's handle list and
// asked for their type. Wine's GetProcessHandleCount answers 0, and the
// events and threads that Wine and the runtime make come and go, so the
// count of all handles would say nothing there.
#pragma once

#include <cstddef>
#include <cstdint>

#include <gtest/gtest.h>

#if defined(_WIN32)
#  include <windows.h>

#  include <cwchar>
#  include <vector>
#else
#  include <dirent.h>
#endif

namespace handles {

#if defined(_WIN32)

namespace detail {

// NtQuerySystemInformation's class 16 and NtQueryObject's class 2.
constexpr ULONG kSystemHandleInformation = 16;
constexpr ULONG kObjectTypeInformation = 2;
constexpr LONG kInfoLengthMismatch = static_cast<LONG>(0xC0000004);

struct HandleEntry {
    USHORT process;
    USHORT creatorBackTrace;
    UCHAR objectType;
    UCHAR attributes;
    USHORT handle;
    PVOID object;
    ACCESS_MASK access;
};
struct HandleList {
    ULONG count;
    HandleEntry entries[1];
};
struct TypeName {
    USHORT length;  // in bytes
    USHORT maximumLength;
    PWSTR buffer;
};

using QuerySystem = LONG(WINAPI*)(ULONG, PVOID, ULONG, PULONG);
using QueryObject = LONG(WINAPI*)(HANDLE, ULONG, PVOID, ULONG, PULONG);

inline bool isFile(QueryObject query, HANDLE h) {
    alignas(8) unsigned char info[512];
    ULONG length = 0;
    if (query(h, kObjectTypeInformation, info, sizeof info, &length) != 0) return false;
    const TypeName* name = reinterpret_cast<const TypeName*>(info);
    return name->length == 4 * sizeof(wchar_t) && std::wcsncmp(name->buffer, L"File", 4) == 0;
}

}  // namespace detail

// -1 when the system will not list its handles.
inline long openHandles() {
    using namespace detail;
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    auto querySystem = reinterpret_cast<QuerySystem>(reinterpret_cast<void*>(GetProcAddress(ntdll, "NtQuerySystemInformation")));
    auto queryObject = reinterpret_cast<QueryObject>(reinterpret_cast<void*>(GetProcAddress(ntdll, "NtQueryObject")));
    if (querySystem == nullptr || queryObject == nullptr) return -1;
    std::vector<unsigned char> list(1 << 16);
    for (;;) {
        ULONG length = 0;
        const LONG status = querySystem(kSystemHandleInformation, list.data(), static_cast<ULONG>(list.size()), &length);
        if (status == 0) break;
        if (status != kInfoLengthMismatch || list.size() > (1u << 26)) return -1;
        list.resize(list.size() * 2);
    }
    const HandleList* all = reinterpret_cast<const HandleList*>(list.data());
    const USHORT self = static_cast<USHORT>(GetCurrentProcessId());
    long files = 0;
    for (ULONG i = 0; i < all->count; ++i) {
        const HandleEntry& e = all->entries[i];
        if (e.process == self && isFile(queryObject, reinterpret_cast<HANDLE>(static_cast<uintptr_t>(e.handle))))
            ++files;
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
