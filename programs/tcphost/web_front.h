// The web front of a node: a browser's caller. The node speaks HTTP and
// WebSocket on the handed-down socket (through Boost.Beast): it serves the
// terminal page's files, and on the page's WebSocket path it carries the
// caller's line, binary frames both ways. A relay thread moves the bytes
// between the WebSocket and one end of a local socket pair; the engine's
// line or the door relay adopts the other end as a TCP line, so Carrier,
// Dropped, Abort and every wait stay those of a TCP call, and the page's
// bytes reach it unchanged.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace door {
class Terminal;
}

namespace web {

// What the page's terminal is: xterm.js.
constexpr const char* kTerminalType = "xterm-256color";

struct Settings {
    std::string board;                 // the page's title
    std::string folder;                // the page's files
    std::vector<std::string> origins;  // pages of other origins allowed to open the line
    // How long a request may take to arrive, and the line's first message
    // after the WebSocket is open.
    std::chrono::milliseconds requestTime{10000};
};

// The folder of the page's files for this program: beside it in the build
// tree and in an installed tree alike (the relative path is the build's).
std::string pageFolder();

class Front {
public:
    explicit Front(Settings settings);
    Front(const Front&) = delete;
    Front& operator=(const Front&) = delete;
    ~Front();

    // Serves the caller's connection on `socket` (a socket number of the
    // node's, which the front closes when it is done; give it a copy, so
    // that the node can close the connection gently itself) until its page
    // opens the line, or the connection ends.
    // true: a call begins, on `engineEnd`, a socket of the local pair to
    // adopt with TTcpip::Initialize(0, engineEnd); `terminal` has the
    // page's type and size and is known(), and gets every later size from
    // the relay's thread until finish() returns. false: no call (files
    // served, a refusal, a time-out); `note` says why when there is
    // something worth logging.
    bool begin(intptr_t socket, door::Terminal& terminal, uint16_t& engineEnd, std::string& note);

    // After the call: what the engine's end still holds goes to the page,
    // the WebSocket is closed, and the relay ends (within the close
    // hand-shake's bound if the caller does not answer).
    void finish();

private:
    struct Session;
    std::unique_ptr<Session> session_;
};

}  // namespace web
