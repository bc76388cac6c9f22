// The peer process of the pipe tests: attaches to the two pipe ends it
// inherited, whose values come on its command line, as a door program does.
//
//   pipe_child echo RX TX       sends back what it reads, up to and with Q
//   pipe_child say RX TX COUNT  sends COUNT bytes (i % 251) and exits at once
//
// And, on POSIX, as a plain program that knows nothing of the line and uses
// the ends as pipes:
//   pipe_child drain RX TX COUNT   reads RX to end of file: 0 when exactly
//                                  COUNT bytes came first
//   pipe_child flood RX TX [ignore]  writes into TX until a write fails
//                                  (SIGPIPE ignored with "ignore"): 0 when it
//                                  failed with EPIPE

#include <cstdint>
#include <cstdlib>
#include <cstring>

#if !defined(_WIN32)
#  include <cerrno>
#  include <csignal>
#  include <unistd.h>
#endif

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

#if !defined(_WIN32)
int drain(int rx, long count) {
    char buffer[4096];
    long got = 0;
    for (;;) {
        const ssize_t n = read(rx, buffer, sizeof buffer);
        if (n == 0) return got == count ? 0 : 5;
        if (n < 0 && errno != EINTR) return 6;
        if (n > 0) got += n;
    }
}

int flood(int tx, bool ignore) {
    if (ignore) signal(SIGPIPE, SIG_IGN);
    static const char block[512] = {};
    for (;;) {
        if (write(tx, block, sizeof block) < 0 && errno != EINTR) return errno == EPIPE ? 0 : 7;
    }
}
#endif

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) return 2;
#if !defined(_WIN32)
    const int rx = static_cast<int>(std::strtol(argv[2], nullptr, 10));
    const int tx = static_cast<int>(std::strtol(argv[3], nullptr, 10));
    if (std::strcmp(argv[1], "drain") == 0 && argc > 4) return drain(rx, std::strtol(argv[4], nullptr, 10));
    if (std::strcmp(argv[1], "flood") == 0) return flood(tx, argc > 4 && std::strcmp(argv[4], "ignore") == 0);
#endif
    TPipe line;
    line.ConnectServer(pipeEnd(argv[2]), pipeEnd(argv[3]));
    if (std::strcmp(argv[1], "echo") == 0) return echo(line);
    if (std::strcmp(argv[1], "say") == 0 && argc > 4) return say(line, std::strtol(argv[4], nullptr, 10));
    return 2;
}
