// Plain anonymous pipes for the pipe line's tests and benchmarks: the
// platform's own calls, to play the peer and to look at the ends. An end is
// a descriptor, or a handle's value, as the line keeps it. Also a plain
// file opened the same way, for a line handed something that is no pipe.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#  include <winsock2.h>  // before windows.h, for the tests that use sockets too
#  include <windows.h>
#else
#  include <fcntl.h>
#  include <unistd.h>
#endif

namespace raw {

#if defined(_WIN32)
inline HANDLE handle(int32_t end) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(end)); }

inline size_t write(int32_t end, const void* data, size_t count) {
    DWORD n = 0;
    WriteFile(handle(end), data, static_cast<DWORD>(count), &n, nullptr);
    return n;
}
inline size_t read(int32_t end, void* dest, size_t count) {
    DWORD n = 0;
    ReadFile(handle(end), dest, static_cast<DWORD>(count), &n, nullptr);
    return n;
}
inline void close(int32_t end) { CloseHandle(handle(end)); }
inline bool endOpen(int32_t end) {
    DWORD flags = 0;
    return GetHandleInformation(handle(end), &flags) != 0;
}
inline bool inheritable(int32_t end) {
    DWORD flags = 0;
    return GetHandleInformation(handle(end), &flags) != 0 && (flags & HANDLE_FLAG_INHERIT) != 0;
}
inline void keepOutOfChildren(int32_t end) { SetHandleInformation(handle(end), HANDLE_FLAG_INHERIT, 0); }
// Both ends inheritable, as a door's would be.
inline bool makePipe(int32_t& r, int32_t& w) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE hr, hw;
    if (!CreatePipe(&hr, &hw, &sa, 0)) return false;
    r = static_cast<int32_t>(reinterpret_cast<intptr_t>(hr));
    w = static_cast<int32_t>(reinterpret_cast<intptr_t>(hw));
    return true;
}
// The line's own write end takes writes whole or not at all: fill it in
// shrinking pieces until even one byte does not fit.
inline void fill(int32_t end) {
    static const char block[512] = {};
    for (size_t piece = sizeof block; piece > 0; piece /= 2)
        while (write(end, block, piece) == piece) {
        }
}
// A new, empty file for reading and writing, deleted once closed; -1 when
// it cannot be made.
inline int32_t openScratchFile(const char* path) {
    const HANDLE h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    return h == INVALID_HANDLE_VALUE ? -1 : static_cast<int32_t>(reinterpret_cast<intptr_t>(h));
}
#else
inline size_t write(int32_t end, const void* data, size_t count) {
    const ssize_t n = ::write(end, data, count);
    return n > 0 ? static_cast<size_t>(n) : 0;
}
inline size_t read(int32_t end, void* dest, size_t count) {
    const ssize_t n = ::read(end, dest, count);
    return n > 0 ? static_cast<size_t>(n) : 0;
}
inline void close(int32_t end) { ::close(end); }
inline bool endOpen(int32_t end) { return fcntl(end, F_GETFD) != -1; }
inline bool inheritable(int32_t end) {
    const int flags = fcntl(end, F_GETFD);
    return flags != -1 && (flags & FD_CLOEXEC) == 0;
}
inline void keepOutOfChildren(int32_t end) { fcntl(end, F_SETFD, FD_CLOEXEC); }
inline bool makePipe(int32_t& r, int32_t& w) {
    int ends[2];
    if (::pipe(ends) != 0) return false;
    r = ends[0];
    w = ends[1];
    return true;
}
inline void fill(int32_t end) {
    const int flags = fcntl(end, F_GETFL);
    fcntl(end, F_SETFL, flags | O_NONBLOCK);
    static const char block[4096] = {};
    for (size_t piece = sizeof block; piece > 0; piece /= 2)
        while (write(end, block, piece) > 0) {
        }
    fcntl(end, F_SETFL, flags);
}
inline int32_t openScratchFile(const char* path) {
    const int fd = ::open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) ::unlink(path);
    return fd;
}
#endif

}  // namespace raw
