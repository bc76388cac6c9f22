// A node's SSH front: the caller's SSH connection, served in the node with
// libssh, so that a slow or hostile handshake holds this one process and
// never the host.
//
// After the login the front relays, on a thread of its own, between the SSH
// channel and one end of a local socket pair; the node adopts the other end
// as an ordinary TCP line (the engine's, or the door relay's two), so that
// Carrier, Dropped, Abort and every wait rule stay those of the TCP line,
// and doors and engine are served by the one relay the TCP line already has.
//
// Only a terminal session is served: one "session" channel with pty-req and
// shell. Port forwarding either way, agent and X11 forwarding, exec,
// subsystems (sftp) and further channels are refused, so a board is never
// a proxy into the machine it runs on.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace sshfront {

struct Settings {
    std::vector<std::string> hostKeys;  // private key files, checked by the host
    int loginMs = 30000;                // key exchange, login and shell request within this
    int authAttempts = 6;               // refused authentication requests before the hang-up
    // Told of each thing the caller asked for and was refused, as it comes
    // ("exec", "direct-tcpip to 127.0.0.1:22"), for the log; on whichever
    // thread serves the connection then. The first 16 of a call at most.
    std::function<void(const std::string&)> refused;
};

// What the caller's login brought: the name it gave (no secret is asked: the
// board logs its callers in itself) and its terminal, from pty-req.
struct Login {
    std::string user;
    std::string term;  // as the client sent it, "xterm-256color"
    uint16_t columns = 80;
    uint16_t rows = 24;
};

// Told of every later window-change, on the relay's thread.
using Resized = std::function<void(uint16_t columns, uint16_t rows)>;

class Front {
public:
    Front();
    ~Front();
    Front(const Front&) = delete;
    Front& operator=(const Front&) = delete;

    // The key exchange, login and shell request on the connected `socket`,
    // all within settings.loginMs. False with the reason (for the log) when
    // the caller did not get that far. The front works on a copy of the
    // socket: closing `socket` stays the caller's, after finish().
    bool accept(int socket, const Settings& settings, Login& login, std::string& reason);

    // After accept: makes the socket pair, starts the relay and answers the
    // node's end (to adopt with TTcpip::Initialize(0, end)), or -1.
    int start(Resized resized);

    // The call is over with the door's `status` (0 for the engine): what the
    // node wrote before is delivered, then the exit status, and the channel
    // and connection are closed, within a few seconds however slowly the
    // caller reads. Also when the caller has gone already.
    void finish(int status);

    // Why the relay ended the call from the caller's side, empty while it
    // has not ("caller closed the channel", "connection lost").
    std::string callerEnd() const;

    // Kept out of sight: the libssh objects and the relay's thread.
    struct State;

private:
    std::unique_ptr<State> s_;
};

}  // namespace sshfront
