// A board's screen in code page 437: box drawing, shades and accented
// letters. The console test draws it in a terminal, the web test in a
// browser; both must show it as the PC console does:
//   ╔══════════╗ / ║ Tarn BBS ║ / ╚══════════╝ / ░▒▓█ éüÇñ αß±
#pragma once

#include <cstdint>

namespace support {

// A row of the screen a line.
// clang-format off
inline uint8_t boardScreen[] = {
    0xC9, 0xCD, 0xCD, 0xCD, 0xCD, 0xCD, 0xCD, 0xCD, 0xCD, 0xCD, 0xCD, 0xBB, '\n',
    0xBA, ' ',  'T',  'a',  'r',  'n',  ' ',  'B',  'B',  'S',  ' ',  0xBA, '\n',
    0xC8, 0xCD, 0xCD, 0xCD, 0xCD, 0xCD, 0xCD, 0xCD, 0xCD, 0xCD, 0xCD, 0xBC, '\n',
    0xB0, 0xB1, 0xB2, 0xDB, ' ',  0x82, 0x81, 0x80, 0xA4, ' ',  0xE0, 0xE1, 0xF1, '\n',
};
// clang-format on

}  // namespace support
