// Draws a screen of code page 437 through TStdio, as a board does, then
// shows the byte of the key typed: for tests/transport/console_screen_test.sh, which
// runs it in tmux natively and under Wine and compares what the pane shows.

#include <cstdio>
#include <cstring>

#include "transport/stdio.h"

int main() {
    // ╔════════════╗ / ║ Tarn BBS ║ / ╚════════════╝ and a line of shades and
    // accented letters.
    static uint8_t screen[] = {
        0xC9, 0xCD, 0xCD, 0xCD, 0xCD, 0xCD, 0xCD, 0xCD, 0xCD, 0xCD, 0xCD, 0xBB, '\n',
        0xBA, ' ',  'T',  'a',  'r',  'n',  ' ',  'B',  'B',  'S',  ' ',  0xBA, '\n',
        0xC8, 0xCD, 0xCD, 0xCD, 0xCD, 0xCD, 0xCD, 0xCD, 0xCD, 0xCD, 0xCD, 0xBC, '\n',
        0xB0, 0xB1, 0xB2, 0xDB, ' ',  0x82, 0x81, 0x80, 0xA4, ' ',  0xE0, 0xE1, 0xF1, '\n',
    };
    TStdio com;
    com.BufferBytes(screen, sizeof screen);
    com.UnbufferBytes();
    char line[32];
    for (int i = 0; i < 2; ++i) {
        const uint8_t b = com.ReadByte();
        std::snprintf(line, sizeof line, "key %u\n", static_cast<unsigned>(b));
        com.SendBytes(reinterpret_cast<uint8_t*>(line), static_cast<uint16_t>(std::strlen(line)));
    }
    return 0;
}
