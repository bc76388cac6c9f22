// The pipe line's two sides. The creating side makes both pipes; the peer
// ends are what it hands to the door it starts (inherited, their values on
// the door's command line), and the door attaches to them, read end first.
// Here the "door" is a second line in this process, so the peer ends pass
// to it directly instead of to a child.
#include <cstdint>
#include <cstdio>

#include "transport/pipe.h"

namespace {

// On POSIX a descriptor travels as its integer value; on Windows a handle's
// value is the handle.
void* end(int32_t value) { return reinterpret_cast<void*>(static_cast<intptr_t>(value)); }

}  // namespace

int main() {
    TPipe host;                         // the creating side
    if (host.Initialize() != 1) return 1;  // both pipes made

    TPipe door;  // in the door: read end first, then write end
    door.ConnectServer(end(host.PeerRxPipe), end(host.PeerTxPipe));
    // The door owns them now. With a real door, the host closes its copies
    // once the door is started (close or CloseHandle), so that it sees the
    // door leave, and sets the members to -1, or its destructor closes them
    // again.
    host.PeerRxPipe = host.PeerTxPipe = -1;

    char hello[] = "hello";
    host.SendBytes(reinterpret_cast<uint8_t*>(hello), 5);
    uint8_t got[5] = {};
    uint16_t n = 0;
    while (n < 5 && door.BytesReady() == 1) n += door.ReadBytes(got + n, static_cast<uint16_t>(5 - n));
    std::printf("door read: %.*s\n", static_cast<int>(n), reinterpret_cast<char*>(got));
    door.SendByte('!');
    std::printf("host read: %c\n", host.ReadByte());
    return n == 5 ? 0 : 1;
}
