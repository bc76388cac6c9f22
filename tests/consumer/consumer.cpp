// Uses comm as a program outside this tree does: only the installed headers
// and the installed library. Moves a text through a console line's staged
// and direct roads, so the caller can compare what arrives on standard
// output.

#include <cstdio>
#include <cstring>
#include <new>

#include "transport/stdio.h"

int main() {
    TStdio* line = new (std::nothrow) TStdio;
    if (line == nullptr) return 2;
    line->Initialize();
    TCom* com = line;

    uint8_t staged[] = "staged ";
    uint8_t direct[] = "direct\n";
    com->BufferBytes(staged, static_cast<uint16_t>(std::strlen(reinterpret_cast<char*>(staged))));
    com->UnbufferBytes();
    com->SendBytes(direct, static_cast<uint16_t>(std::strlen(reinterpret_cast<char*>(direct))));
    delete com;
    return 0;
}
