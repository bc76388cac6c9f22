// Stand-in for the host engine: greets the caller and shows the bytes each
// key press delivers, one line per key, until Q. Enough to try a line by
// hand; the real engine lies outside this project.

#include <cstdio>
#include <cstring>

#include "host/host.h"
#include "transport/com.h"

namespace {

void say(TCom& com, const char* text) {
    com.BufferBytes(reinterpret_cast<uint8_t*>(const_cast<char*>(text)),
                    static_cast<uint16_t>(std::strlen(text)));
}

}  // namespace

TBbs::TBbs() : Speed(0), Com(nullptr), Log(nullptr), Cfg(nullptr) {}

TBbs::~TBbs() {}

void TBbs::Run() {
    if (Com == nullptr) return;
    TCom& com = *Com;
    char line[192];
    std::snprintf(line, sizeof line, "Welcome to %s, line %u.\nPress keys to see what they send; Q ends.\n",
                  Cfg != nullptr && Cfg->SystemName[0] != '\0' ? Cfg->SystemName : "Tarn BBS",
                  Cfg != nullptr ? static_cast<unsigned>(Cfg->Line) : 0u);
    say(com, line);
    com.UnbufferBytes();

    // Abort set means the line's owner, or the line itself (a pipe whose
    // peer has gone), wants the session to end.
    while (com.Carrier() == 1 && com.Abort == 0) {
        const uint8_t b = com.ReadByte();
        if (b == 'Q' || b == 'q') break;
        // A key without a character comes as 0 and its scan code.
        if (b == 0 && com.Carrier() == 1)
            std::snprintf(line, sizeof line, "0 %u\n", static_cast<unsigned>(com.ReadByte()));
        else
            std::snprintf(line, sizeof line, "%u\n", static_cast<unsigned>(b));
        say(com, line);
        com.UnbufferBytes();
    }
    say(com, "Goodbye.\n");
    com.UnbufferBytes();
}
