// A host program's own line: it makes the concrete transport, sets it up
// through the class's operations and hands it on as a TCom, through which
// the engine uses only the virtual operations. Here the console: a greeting,
// then the bytes of the key pressed (none without a terminal: it ends at
// once), then the line is deleted through the TCom pointer.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include "transport/stdio.h"

namespace {

void serve(TCom* com) {
    char text[] = "Press a key.\n";
    const auto length = static_cast<uint16_t>(std::strlen(text));
    com->BufferBytes(reinterpret_cast<uint8_t*>(text), length);  // staged
    com->UnbufferBytes();                                         // and passed on
    if (com->Carrier() != 1) return;                              // nobody at this console
    uint8_t b = com->ReadByte();                                  // waits for a key
    std::printf("key: %u", b);
    if (b == 0) std::printf(" %u", com->ReadByte());  // 0 then a scan code for keys without a character
    std::printf("\n");
}

}  // namespace

int main() {
    TStdio* line = new (std::nothrow) TStdio;  // comm reports failures, never throws
    if (line == nullptr) return 1;
    line->Initialize();
    TCom* com = line;
    serve(com);
    delete com;
    return 0;
}
