// Code page 437 to UTF-8 and back, and the locale's character set.

#include "transport/terminal/codepage.h"

#include <cstdlib>

namespace comm::platform {
namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The character set of a locale name "language_TERRITORY.charset@modifier":
// UTF-8 written any way the C library accepts ("UTF-8", "utf8").
bool namesUtf8(const char* name) {
    const char* p = name;
    while (*p != '\0' && *p != '.') ++p;
    if (*p != '.') return false;
    const char want[] = "utf8";
    size_t matched = 0;
    for (++p; *p != '\0' && *p != '@'; ++p) {
        if (*p == '-' || *p == '_') continue;
        if (matched == sizeof want - 1 || lower(*p) != want[matched]) return false;
        ++matched;
    }
    return matched == sizeof want - 1;
}

// The first of LC_ALL, LC_CTYPE and LANG that is set and not empty decides;
// none at all is the C locale, which is not UTF-8.
bool readLocale() {
    static const char* const kVariables[] = {"LC_ALL", "LC_CTYPE", "LANG"};
    for (const char* variable : kVariables) {
        const char* value = std::getenv(variable);
        if (value != nullptr && value[0] != '\0') return namesUtf8(value);
    }
    return false;
}

}  // namespace

bool localeIsUtf8() {
    static const bool utf8 = readLocale();
    return utf8;
}

size_t cp437ToUtf8(uint8_t b, uint8_t* out) {
    const char16_t c = kCp437High[b - 0x80];
    if (c < 0x800) {
        out[0] = static_cast<uint8_t>(0xC0 | (c >> 6));
        out[1] = static_cast<uint8_t>(0x80 | (c & 0x3F));
        return 2;
    }
    out[0] = static_cast<uint8_t>(0xE0 | (c >> 12));
    out[1] = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<uint8_t>(0x80 | (c & 0x3F));
    return 3;
}

uint8_t cp437FromCodePoint(uint32_t codePoint) {
    for (unsigned i = 0; i < 128; ++i)
        if (kCp437High[i] == codePoint) return static_cast<uint8_t>(0x80 + i);
    return kNoCp437Byte;
}

}  // namespace comm::platform
