// The peer process of the pipe tests: attaches to the two pipe ends it
// inherited, whose values come on its command line, as a door program does.
//
//   pipe_child echo RX TX       sends back what it reads, up to and with Q
//   pipe_child say RX TX COUNT  sends COUNT bytes (i % 251) and exits at once

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "transport/pipe.h"

namespace {

void* pipeEnd(const char* text) { return reinterpret_cast<void*>(static_cast<intptr_t>(std::strtol(text, nullptr, 10))); }

int echo(TPipe& line) {
    uint8_t buffer[512];
    for (;;) {
        const uint16_t n = line.ReadBytes(buffer, sizeof buffer);
        if (n == 0) return 3;  // the parent left without Q
        const void* q = std::memchr(buffer, 'Q', n);
        const uint16_t upTo = q ? static_cast<uint16_t>(static_cast<const uint8_t*>(q) - buffer + 1) : n;
        line.SendBytes(buffer, upTo);
        if (q) return 0;
    }
}

int say(TPipe& line, long count) {
    for (long i = 0; i < count; ++i) line.BufferByte(static_cast<uint8_t>(i % 251));
    line.UnbufferBytes();
    return line.TxBytes == 0 ? 0 : 4;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) return 2;
    TPipe line;
    line.ConnectServer(pipeEnd(argv[2]), pipeEnd(argv[3]));
    if (std::strcmp(argv[1], "echo") == 0) return echo(line);
    if (std::strcmp(argv[1], "say") == 0 && argc > 4) return say(line, std::strtol(argv[4], nullptr, 10));
    return 2;
}
