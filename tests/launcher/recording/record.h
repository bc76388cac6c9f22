// What the recording stand-ins share: one line per call, appended to the
// file named by LOCALCON_RECORD, and the scenario knobs the tests set.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#if defined(_WIN32)
#  include <io.h>
#  include <sys/stat.h>
#else
#  include <unistd.h>
#endif

namespace recording {

// One write per line in append mode, so lines from the three libraries
// land in the order of the calls and nothing waits in a buffer at exit.
// Binary on Windows, so every platform's record has LF lines.
[[gnu::format(printf, 1, 2)]] inline void line(const char* format, ...) {
    const char* path = std::getenv("LOCALCON_RECORD");
    if (path == nullptr || *path == '\0') return;
    char text[512];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(text, sizeof text - 1, format, args);
    va_end(args);
    if (n < 0) return;
    if (n > static_cast<int>(sizeof text) - 2) n = static_cast<int>(sizeof text) - 2;
    text[n++] = '\n';
#if defined(_WIN32)
    const int fd = _open(path, _O_WRONLY | _O_APPEND | _O_CREAT | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
    if (fd < 0) return;
    const int written = _write(fd, text, static_cast<unsigned>(n));
    (void)written;
    _close(fd);
#else
    const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    const ssize_t written = write(fd, text, static_cast<size_t>(n));
    (void)written;
    close(fd);
#endif
}

// A text as the record shows it: quoted with C escapes, or (null).
inline std::string quoted(const char* text) {
    if (text == nullptr) return "(null)";
    std::string out = "\"";
    for (const char* p = text; *p != '\0'; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// True when the comma-separated list in the variable `name` holds `word`.
inline bool knob(const char* name, const char* word) {
    const char* list = std::getenv(name);
    if (list == nullptr) return false;
    const size_t length = std::strlen(word);
    for (const char* p = list; *p != '\0';) {
        const char* end = std::strchr(p, ',');
        if (end == nullptr) end = p + std::strlen(p);
        if (static_cast<size_t>(end - p) == length && std::strncmp(p, word, length) == 0) return true;
        p = *end == ',' ? end + 1 : end;
    }
    return false;
}

}  // namespace recording
