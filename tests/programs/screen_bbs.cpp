// An engine that draws the board screen of tests/support/board_screen.h,
// then shows the byte of each key typed until q: the web test's node loads
// it in place of the stand-in engine (LD_LIBRARY_PATH), to read the screen
// back from the browser's terminal.

#include <cstdio>
#include <cstring>

#include "host/host.h"
#include "tests/support/board_screen.h"
#include "transport/com.h"

TBbs::TBbs() : Speed(0), Com(nullptr), Log(nullptr), Cfg(nullptr) {}

TBbs::~TBbs() {}

void TBbs::Run() {
    if (Com == nullptr) return;
    TCom& com = *Com;
    com.BufferBytes(support::boardScreen, sizeof support::boardScreen);
    com.UnbufferBytes();
    char line[32];
    while (com.Carrier() == 1 && com.Abort == 0) {
        const uint8_t b = com.ReadByte();
        if (b == 'q') break;
        std::snprintf(line, sizeof line, "key %u\n", static_cast<unsigned>(b));
        com.BufferBytes(reinterpret_cast<uint8_t*>(line), static_cast<uint16_t>(std::strlen(line)));
        com.UnbufferBytes();
    }
}
