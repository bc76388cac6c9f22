/*
 * Makes the pair from Unix-domain sockets, close-on-exec from their creation, and fills the
 * caller's Pair only on success.
 */
#include "programs/tcphost/web_pair.h"

#include "programs/common/door_process.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace web {

bool makePair(Pair& pair) {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return false;
    // The engine's number must fit 16 bits: 65535 passes, 65536 closes both ends and fails.
    if (ends[1] > 0xFFFF) {
        close(ends[0]);
        close(ends[1]);
        return false;
    }
    pair.relay = ends[0];
    pair.engine = ends[1];
    pair.family = AF_UNIX;
    pair.protocol = 0;
    return true;
}

uint16_t copyForFront(uint16_t socket) { return door::duplicateSocket(socket); }

// Only the write half shuts; this side can still read.
void endSending(intptr_t socket) { shutdown(static_cast<int>(socket), SHUT_WR); }

}  // namespace web
