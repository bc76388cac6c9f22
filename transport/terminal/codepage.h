// Code page 437 on terminals that speak UTF-8. A board draws its screens in
// the PC console's code page (box drawing, shades, accented letters); a
// UTF-8 terminal shows those bytes only as the UTF-8 of their characters,
// and sends typed characters as UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>

namespace comm::platform {

// The characters of bytes 0x80 to 0xFF (cp437.cpp).
extern const char16_t kCp437High[128];

// What a character without a byte of its own arrives as, as on Windows.
constexpr uint8_t kNoCp437Byte = 63;  // '?'

// Whether the locale's character set is UTF-8, read from LC_ALL, LC_CTYPE
// and LANG as the C library reads them, without calling setlocale: the
// process's locale belongs to its owner. Asked once; the answer is kept.
bool localeIsUtf8();

// The UTF-8 of the character of byte `b` (0x80 or above) into `out`, which
// holds 3 bytes; answers the length.
size_t cp437ToUtf8(uint8_t b, uint8_t* out);

// The byte whose character is `codePoint` (0x80 or above), or kNoCp437Byte.
uint8_t cp437FromCodePoint(uint32_t codePoint);

}  // namespace comm::platform
