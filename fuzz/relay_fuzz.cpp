// The door relay in this process, with a real door on pipes and a caller
// at the far end of a local socket pair, as tcpnode's caller is: every
// byte the door wrote reaches the caller, whatever point the caller
// half-closes at, and nothing of a call is left behind (no descriptor
// more). The first bytes pick the door (cat, wc -c, or head -c N, which
// ends before the caller does), the half-close point, the caller's piece
// size and how often the rest, the caller's bytes, is repeated.

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "programs/door/relay.h"
#include "tests/support/handles.h"
#include "transport/tcpip.h"

namespace {

// Bounds that only make a hung relay a finding instead of a stall.
constexpr int kQuietMs = 20000;

void sendAll(int fd, const std::string& bytes, size_t piece) {
    size_t at = 0;
    while (at < bytes.size()) {
        const size_t n = std::min(piece, bytes.size() - at);
        const ssize_t sent = send(fd, bytes.data() + at, n, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return;  // the node hung up: a door that ended first
        at += static_cast<size_t>(sent);
    }
}

// Everything until the node hangs the caller up.
std::string receiveAll(int fd) {
    std::string got;
    char buffer[65536];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, kQuietMs);
        if (ready == 0) std::abort();  // nothing and no end for the bound: a hung call
        if (ready < 0) {
            if (errno == EINTR) continue;
            std::abort();
        }
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return got;
        got.append(buffer, static_cast<size_t>(n));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5) return 0;
    const int kind = data[0] % 3;
    const size_t repeat = data[4] % 64 + 1;
    std::string sent;
    for (size_t r = 0; r < repeat; ++r) sent.append(reinterpret_cast<const char*>(data + 5), size - 5);
    const size_t halfClose = (data[1] | static_cast<size_t>(data[2]) << 8 | static_cast<size_t>(data[3] & 3) << 16) %
                             (sent.size() + 1);
    const size_t piece = 1 + static_cast<size_t>(data[3] >> 2) * 997;
    const size_t headCount = static_cast<size_t>(data[2]) * 61;
    sent.resize(halfClose);

    const std::string count = std::to_string(headCount);
    std::vector<std::string> words;
    std::string want;
    if (kind == 0) {
        words = {"cat"};
        want = sent;
    } else if (kind == 1) {
        words = {"wc", "-c"};
        want = std::to_string(sent.size()) + "\n";
    } else {
        words = {"head", "-c", count};
        want = sent.substr(0, headCount);
    }
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    const long before = support::openHandles();
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) std::abort();
    const int caller = ends[0];
    TTcpip* in = new TTcpip;
    TTcpip* out = new TTcpip;
    in->Initialize(0, static_cast<uint16_t>(ends[1]));
    out->Initialize(0, door::duplicateSocket(static_cast<uint16_t>(ends[1])));
    door::DoorSetup setup;
    setup.command = argv.data();
    setup.pipes = true;
    setup.log = [](const std::string&) {};
    auto relay = std::async(std::launch::async, [&] {
        door::Exit e;
        std::string reason;
        const bool started = door::serveCaller(*in, *out, setup, e, reason);
        delete in;
        delete out;
        return started && !e.signalled && e.code == 0;
    });
    std::thread sender([&] {
        sendAll(caller, sent, piece);
        shutdown(caller, SHUT_WR);
    });
    const std::string got = receiveAll(caller);
    sender.join();
    if (relay.wait_for(std::chrono::milliseconds(kQuietMs)) != std::future_status::ready) std::abort();
    const bool ended = relay.get();
    close(caller);
    if (!ended) std::abort();  // the door did not start, or did not end well
    if (got != want) std::abort();  // a byte the door wrote was lost, or one was invented
    if (support::openHandles() != before) std::abort();  // the call left a descriptor behind
    return 0;
}
