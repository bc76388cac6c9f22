// Uses comm as a program outside this tree does: only the installed headers
// and the installed library. Makes a pipe pair, one transport creating the
// pipes and one attached to the peer's ends, and moves a text each way,
// staged one way and direct the other.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include "transport/pipe.h"

namespace {

uint8_t text[] = "bytes through an installed comm";
constexpr uint16_t kLength = sizeof text - 1;

// Reads until `length` bytes came, or a read brings nothing.
bool receive(TCom* line, uint8_t* dest, uint16_t length) {
    uint16_t got = 0;
    while (got < length) {
        const uint16_t n = line->ReadBytes(dest + got, static_cast<uint16_t>(length - got));
        if (n == 0) return false;
        got = static_cast<uint16_t>(got + n);
    }
    return true;
}

void* asHandle(int32_t end) { return reinterpret_cast<void*>(static_cast<intptr_t>(end)); }

}  // namespace

int main() {
    TPipe* creator = new (std::nothrow) TPipe;
    TPipe* peer = new (std::nothrow) TPipe;
    if (creator == nullptr || peer == nullptr || creator->Initialize() != 1) return 2;
    peer->ConnectServer(asHandle(creator->PeerRxPipe), asHandle(creator->PeerTxPipe));
    // The peer's ends now belong to the peer transport.
    creator->PeerRxPipe = creator->PeerTxPipe = -1;

    TCom* a = creator;
    TCom* b = peer;
    uint8_t there[kLength] = {};
    uint8_t back[kLength] = {};
    a->BufferBytes(text, kLength);
    a->UnbufferBytes();
    const bool forth = receive(b, there, kLength) && std::memcmp(there, text, kLength) == 0;
    b->SendBytes(there, kLength);
    const bool returned = receive(a, back, kLength) && std::memcmp(back, text, kLength) == 0;
    delete a;
    delete b;
    if (!forth || !returned) return 1;
    std::printf("%u bytes each way\n", static_cast<unsigned>(kLength));
    return 0;
}
