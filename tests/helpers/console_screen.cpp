// Draws a screen of code page 437 through TStdio, as a board does, then
// shows the byte of the key typed: for tests/transport/console_screen_test.sh, which
// runs it in tmux natively and under Wine and compares what the pane shows.

#include <cstdio>
#include <cstring>

#include "tests/support/board_screen.h"
#include "transport/stdio.h"

int main() {
    TStdio com;
    com.BufferBytes(support::boardScreen, sizeof support::boardScreen);
    com.UnbufferBytes();
    char line[32];
    for (int i = 0; i < 2; ++i) {
        const uint8_t b = com.ReadByte();
        std::snprintf(line, sizeof line, "key %u\n", static_cast<unsigned>(b));
        com.SendBytes(reinterpret_cast<uint8_t*>(line), static_cast<uint16_t>(std::strlen(line)));
    }
    return 0;
}
