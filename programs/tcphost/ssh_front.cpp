#include "programs/tcphost/ssh_front.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <libssh/server.h>

namespace sshfront {
namespace {

using Clock = std::chrono::steady_clock;

// What the relay moves at once each way: the largest SSH data packet.
constexpr size_t kPiece = 32768;
// More than the window we grant (libssh's 1.28 MB) plus a packet: a client
// that sends past its window would otherwise fill our memory.
constexpr uint32_t kMostBuffered = 2u << 20;
// How long the end of a call may take once the node is done: the last bytes,
// the exit status and the close, however slowly the caller reads.
constexpr int kFinishMs = 5000;
// The longest user name kept; clients may send kilobytes.
constexpr size_t kLongestName = 64;

// A connection libssh has closed, or lost: its socket is gone, so nothing is
// to be waited for on it.
bool lost(ssh_session session) {
    return !ssh_is_connected(session) || (ssh_get_status(session) & (SSH_CLOSED | SSH_CLOSED_ERROR)) != 0 ||
           ssh_get_fd(session) < 0;
}

int remainingMs(Clock::time_point until) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// A name fit for the log and a door's environment: control characters
// become '?', and it is cut at kLongestName bytes.
std::string cleanName(const char* name) {
    std::string clean;
    for (const char* p = name; p != nullptr && *p != '\0' && clean.size() < kLongestName; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        clean += c < 0x20 || c == 0x7f ? '?' : static_cast<char>(c);
    }
    return clean;
}

void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

struct Front::State {
    Settings settings;
    ssh_bind bind = nullptr;
    ssh_session session = nullptr;
    ssh_event event = nullptr;
    ssh_channel channel = nullptr;
    ssh_server_callbacks_struct serverCallbacks{};
    ssh_channel_callbacks_struct channelCallbacks{};

    // Filled by the callbacks during the login.
    Login login;
    bool authenticated = false;
    bool hasPty = false;
    bool shell = false;
    int refusedAuths = 0;

    mutable std::mutex m;  // callerEnd: the relay's thread writes it
    std::string callerEnd;
    int refusals = 0;

    Resized resized;
    int pairEnd = -1;   // the relay's end of the socket pair
    int nodeEnd = -1;   // the node's, kept to shut it down from finish()
    int wake[2] = {-1, -1};
    std::atomic<int> status{0};
    std::atomic<bool> finishing{false};
    std::thread relay;

    void refuse(const std::string& what) {
        // A client that asks again and again is told no each time, but the
        // log stays short.
        if (++refusals <= 16 && settings.refused) settings.refused(what);
    }

    void endedBy(const char* why) {
        const std::lock_guard<std::mutex> hold(m);
        if (callerEnd.empty()) callerEnd = why;
    }

    bool waitForSocket(int untilMs) {
        pollfd p{ssh_get_fd(session), POLLIN, 0};
        if (ssh_get_poll_flags(session) & SSH_WRITE_PENDING) p.events |= POLLOUT;
        return ::poll(&p, 1, untilMs) > 0;
    }

    void relayLoop();
};

namespace {

Front::State* of(void* userdata) { return static_cast<Front::State*>(userdata); }

// Any name is let in, without a secret: the board asks for one itself.
int acceptNone(ssh_session, const char* user, void* userdata) {
    Front::State* s = of(userdata);
    if (!s->authenticated) s->login.user = cleanName(user);
    s->authenticated = true;
    return SSH_AUTH_SUCCESS;
}

int acceptPassword(ssh_session session, const char* user, const char*, void* userdata) {
    return acceptNone(session, user, userdata);
}

int ptyRequest(ssh_session, ssh_channel, const char* term, int columns, int rows, int, int, void* userdata) {
    Front::State* s = of(userdata);
    s->login.term = cleanName(term);
    // A size of 0 means "not known"; a door still wants one.
    if (columns > 0 && columns <= 0xFFFF) s->login.columns = static_cast<uint16_t>(columns);
    if (rows > 0 && rows <= 0xFFFF) s->login.rows = static_cast<uint16_t>(rows);
    s->hasPty = true;
    return 0;
}

int shellRequest(ssh_session, ssh_channel channel, void* userdata) {
    Front::State* s = of(userdata);
    if (s->shell) return 1;
    if (!s->hasPty) {
        // Without a terminal the board cannot draw its screens.
        static const char kWhy[] = "This board needs a terminal: call with ssh -t.\r\n";
        ssh_channel_write_stderr(channel, kWhy, sizeof kWhy - 1);
        s->refuse("shell without a terminal");
        return 1;
    }
    s->shell = true;
    return 0;
}

int windowChange(ssh_session, ssh_channel, int columns, int rows, int, int, void* userdata) {
    Front::State* s = of(userdata);
    if (columns <= 0 || rows <= 0 || columns > 0xFFFF || rows > 0xFFFF) return 0;
    s->login.columns = static_cast<uint16_t>(columns);
    s->login.rows = static_cast<uint16_t>(rows);
    if (s->resized) s->resized(s->login.columns, s->login.rows);
    return 0;
}

int execRequest(ssh_session, ssh_channel, const char*, void* userdata) {
    of(userdata)->refuse("exec");
    return 1;
}

int subsystemRequest(ssh_session, ssh_channel, const char* subsystem, void* userdata) {
    of(userdata)->refuse("subsystem " + cleanName(subsystem));
    return 1;
}

// Nothing is ever forwarded to the caller's agent: this channel would be
// one only the server opens, and it never does.
void agentRequest(ssh_session, ssh_channel, void* userdata) { of(userdata)->refuse("agent forwarding"); }

// The caller's environment is not taken: the door's is made by the node.
int envRequest(ssh_session, ssh_channel, const char*, const char*, void*) { return 1; }

ssh_channel openSession(ssh_session session, void* userdata) {
    Front::State* s = of(userdata);
    if (s->channel != nullptr) {
        s->refuse("a second session channel");
        return nullptr;
    }
    s->channel = ssh_channel_new(session);
    if (s->channel == nullptr) return nullptr;
    ssh_set_channel_callbacks(s->channel, &s->channelCallbacks);
    return s->channel;
}

// Whatever the callbacks above do not take comes here: keyboard-interactive
// (let in at once, with no question asked), other kinds of authentication
// (refused, and counted), and every channel type, channel request and global
// request that is not a terminal session's (refused by the default answer).
int otherMessage(ssh_session session, ssh_message message, void* userdata) {
    Front::State* s = of(userdata);
    const int type = ssh_message_type(message);
    const int subtype = ssh_message_subtype(message);
    switch (type) {
    case SSH_REQUEST_AUTH:
        if (subtype == SSH_AUTH_METHOD_INTERACTIVE) {
            acceptNone(session, ssh_message_auth_user(message), userdata);
            ssh_message_auth_reply_success(message, 0);
            return 0;
        }
        if (++s->refusedAuths >= s->settings.authAttempts) {
            s->refuse("too many authentication attempts");
            ssh_disconnect(session);
            return 0;
        }
        return 1;
    case SSH_REQUEST_CHANNEL_OPEN:
        switch (subtype) {
        case SSH_CHANNEL_DIRECT_TCPIP:
            s->refuse("direct-tcpip to " + cleanName(ssh_message_channel_request_open_destination(message)) + ":" +
                      std::to_string(ssh_message_channel_request_open_destination_port(message)));
            break;
        case SSH_CHANNEL_X11: s->refuse("x11 channel"); break;
        case SSH_CHANNEL_AUTH_AGENT: s->refuse("agent channel"); break;
        default: s->refuse("channel of type " + std::to_string(subtype)); break;
        }
        return 1;
    case SSH_REQUEST_CHANNEL:
        switch (subtype) {
        case SSH_CHANNEL_REQUEST_X11: s->refuse("x11 forwarding"); break;
        case SSH_CHANNEL_REQUEST_UNKNOWN: break;  // such as auth-agent-req@openssh.com, or keep-alives
        default: s->refuse("channel request " + std::to_string(subtype)); break;
        }
        return 1;
    case SSH_REQUEST_GLOBAL:
        if (subtype == SSH_GLOBAL_REQUEST_TCPIP_FORWARD)
            s->refuse("tcpip-forward of port " + std::to_string(ssh_message_global_request_port(message)));
        return 1;
    default: return 1;
    }
}

}  // namespace

Front::Front() : s_(std::make_unique<State>()) {}

Front::~Front() {
    if (s_->relay.joinable()) s_->relay.join();
    if (s_->event != nullptr) ssh_event_free(s_->event);
    if (s_->session != nullptr) ssh_free(s_->session);  // frees the channel too
    if (s_->bind != nullptr) ssh_bind_free(s_->bind);
    closeFd(s_->pairEnd);
    closeFd(s_->nodeEnd);
    closeFd(s_->wake[0]);
    closeFd(s_->wake[1]);
}

std::string Front::callerEnd() const {
    const std::lock_guard<std::mutex> hold(s_->m);
    return s_->callerEnd;
}

bool Front::accept(int socket, const Settings& settings, Login& login, std::string& reason) {
    State& s = *s_;
    s.settings = settings;
    const Clock::time_point until = Clock::now() + std::chrono::milliseconds(settings.loginMs);
    s.bind = ssh_bind_new();
    s.session = ssh_new();
    // libssh closes the socket it is given when the session goes; it gets a
    // copy of its own, and the caller's stays the caller's to close.
    const int own = ::fcntl(socket, F_DUPFD_CLOEXEC, 0);
    if (s.bind == nullptr || s.session == nullptr || own < 0) {
        if (own >= 0) ::close(own);
        reason = "out of memory";
        return false;
    }
    int quiet = SSH_LOG_NOLOG;
    bool processConfig = false;
    // The system's libssh server configuration is not ours to follow.
    ssh_bind_options_set(s.bind, SSH_BIND_OPTIONS_PROCESS_CONFIG, &processConfig);
    ssh_bind_options_set(s.bind, SSH_BIND_OPTIONS_LOG_VERBOSITY, &quiet);
    for (const std::string& key : settings.hostKeys) {
        if (ssh_bind_options_set(s.bind, SSH_BIND_OPTIONS_HOSTKEY, key.c_str()) != SSH_OK) {
            ::close(own);
            reason = "cannot load the host key " + key + ": " + ssh_get_error(s.bind);
            return false;
        }
    }
    if (ssh_bind_accept_fd(s.bind, s.session, own) != SSH_OK) {
        ::close(own);
        reason = std::string("cannot start SSH: ") + ssh_get_error(s.bind);
        return false;
    }
    // From here the session owns its copy and closes it with ssh_free.
    ssh_set_blocking(s.session, 0);

    s.serverCallbacks.userdata = &s;
    s.serverCallbacks.auth_none_function = acceptNone;
    s.serverCallbacks.auth_password_function = acceptPassword;
    s.serverCallbacks.channel_open_request_session_function = openSession;
    ssh_callbacks_init(&s.serverCallbacks);
    ssh_set_server_callbacks(s.session, &s.serverCallbacks);
    s.channelCallbacks.userdata = &s;
    s.channelCallbacks.channel_pty_request_function = ptyRequest;
    s.channelCallbacks.channel_shell_request_function = shellRequest;
    s.channelCallbacks.channel_pty_window_change_function = windowChange;
    s.channelCallbacks.channel_exec_request_function = execRequest;
    s.channelCallbacks.channel_subsystem_request_function = subsystemRequest;
    s.channelCallbacks.channel_env_request_function = envRequest;
    s.channelCallbacks.channel_auth_agent_req_function = agentRequest;
    ssh_callbacks_init(&s.channelCallbacks);
    ssh_set_message_callback(s.session, otherMessage, &s);
    // What a failed attempt is told it may try; "none" succeeds before that.
    ssh_set_auth_methods(s.session, SSH_AUTH_METHOD_PASSWORD | SSH_AUTH_METHOD_INTERACTIVE);

    int rc;
    while ((rc = ssh_handle_key_exchange(s.session)) == SSH_AGAIN) {
        if (!s.waitForSocket(remainingMs(until)) && remainingMs(until) == 0) {
            reason = "no key exchange within the login time";
            return false;
        }
    }
    if (rc != SSH_OK) {
        reason = std::string("key exchange failed: ") + ssh_get_error(s.session);
        return false;
    }
    s.event = ssh_event_new();
    if (s.event == nullptr || ssh_event_add_session(s.event, s.session) != SSH_OK) {
        reason = "out of memory";
        return false;
    }
    while (!s.shell) {
        if (lost(s.session) || (s.channel != nullptr && ssh_channel_is_closed(s.channel))) {
            reason = s.authenticated ? "caller left before its shell started" : "caller left before logging in";
            return false;
        }
        const int left = remainingMs(until);
        if (left == 0) {
            reason = s.authenticated ? "no shell request within the login time" : "no login within the login time";
            return false;
        }
        ssh_event_dopoll(s.event, left);
    }
    login = s.login;
    return true;
}

int Front::start(Resized resized) {
    State& s = *s_;
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return -1;
    if (::pipe2(s.wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        ::close(pair[0]);
        ::close(pair[1]);
        return -1;
    }
    ::fcntl(pair[0], F_SETFL, O_NONBLOCK);
    s.pairEnd = pair[0];
    // The node's end is handed on; our copy only serves finish()'s shutdown.
    s.nodeEnd = ::fcntl(pair[1], F_DUPFD_CLOEXEC, 0);
    s.resized = std::move(resized);
    s.relay = std::thread([&s] { s.relayLoop(); });
    return pair[1];
}

void Front::finish(int status) {
    State& s = *s_;
    s.status = status;
    s.finishing = true;
    // The node writes no more: the relay reads to the end and closes.
    if (s.nodeEnd >= 0) ::shutdown(s.nodeEnd, SHUT_WR);
    if (s.wake[1] >= 0) {
        const char b = 1;
        [[maybe_unused]] const ssize_t n = ::write(s.wake[1], &b, 1);
    }
    if (s.relay.joinable()) s.relay.join();
}

// One thread serves both directions and all of libssh, which wants a
// session used by one thread at a time. It waits in poll for the caller's
// socket, the pair and the wake-up pipe, asking for each only what can be
// moved: the node's bytes only while the caller's window has room and
// libssh has nothing unsent, the caller's bytes only while the pair can take
// them (the rest stays in the channel, bounded by the window we grant).
void Front::State::relayLoop() {
    static thread_local uint8_t down[kPiece];  // caller to node
    static thread_local uint8_t up[kPiece];    // node to caller
    size_t downLength = 0, downAt = 0, upLength = 0, upAt = 0;
    bool nodeDone = false;     // the node's end has ended: the call is over
    bool eofPassed = false;    // the caller's EOF is passed on to the node
    Clock::time_point until{};
    bool deadlineSet = false;
    const int net = ssh_get_fd(session);

    for (;;) {
        if (finishing && !deadlineSet) {
            until = Clock::now() + std::chrono::milliseconds(kFinishMs);
            deadlineSet = true;
        }
        ssh_event_dopoll(event, 0);
        if (lost(session)) {
            endedBy("connection lost");
            break;
        }
        if (ssh_channel_is_closed(channel)) {
            endedBy("caller closed the channel");
            break;
        }
        // Bytes a client sends past the window it was given.
        if (ssh_channel_poll(channel, 0) > static_cast<int>(kMostBuffered) ||
            ssh_channel_poll(channel, 1) > static_cast<int>(kMostBuffered)) {
            endedBy("caller sent past its window");
            break;
        }

        // Caller to node. Extended data from a client means nothing here.
        if (downAt == downLength) {
            downAt = downLength = 0;
            const int n = ssh_channel_read_nonblocking(channel, down, sizeof down, 0);
            if (n > 0) downLength = static_cast<size_t>(n);
            uint8_t discard[1024];
            while (ssh_channel_read_nonblocking(channel, discard, sizeof discard, 1) > 0) {
            }
        }
        if (downAt < downLength && !nodeDone) {
            const ssize_t n = ::send(pairEnd, down + downAt, downLength - downAt, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) downAt += static_cast<size_t>(n);
            else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) downAt = downLength;
        }
        if (downAt == downLength && !eofPassed && ssh_channel_is_eof(channel)) {
            // The caller will send nothing more: to the node's line this is
            // the peer's close, as a telnet caller's would be.
            ::shutdown(pairEnd, SHUT_WR);
            eofPassed = true;
        }

        // Node to caller.
        const bool pending = (ssh_get_poll_flags(session) & SSH_WRITE_PENDING) != 0;
        const uint32_t window = ssh_channel_window_size(channel);
        if (!pending && !nodeDone && upAt == upLength && window > 0) {
            upAt = upLength = 0;
            const ssize_t n = ::recv(pairEnd, up, window < sizeof up ? window : sizeof up, MSG_DONTWAIT);
            if (n > 0) upLength = static_cast<size_t>(n);
            else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) nodeDone = true;
        }
        if (!pending && upAt < upLength) {
            const int n = ssh_channel_write(channel, up + upAt, static_cast<uint32_t>(upLength - upAt));
            if (n < 0) {
                endedBy("connection lost");
                break;
            }
            upAt += static_cast<size_t>(n);
        }

        if (nodeDone && upAt == upLength) {
            // All of it is with libssh: the door's exit status, then the end.
            ssh_channel_request_send_exit_status(channel, status);
            ssh_channel_send_eof(channel);
            ssh_channel_close(channel);
            if (!deadlineSet) until = Clock::now() + std::chrono::milliseconds(kFinishMs);
            // The client leaves once it has seen the close; a disconnect of
            // ours before that would reach it first and make ssh fail (255).
            while (!lost(session) && remainingMs(until) > 0) {
                waitForSocket(remainingMs(until));
                ssh_event_dopoll(event, 0);
            }
            break;
        }
        if (deadlineSet && remainingMs(until) == 0) break;

        pollfd p[3] = {{net, POLLIN, 0}, {pairEnd, 0, 0}, {wake[0], POLLIN, 0}};
        if (ssh_get_poll_flags(session) & SSH_WRITE_PENDING) p[0].events |= POLLOUT;
        const bool readNode = !nodeDone && upAt == upLength && ssh_channel_window_size(channel) > 0 &&
                              !(ssh_get_poll_flags(session) & SSH_WRITE_PENDING);
        if (readNode) p[1].events |= POLLIN;
        if (downAt < downLength && !nodeDone) p[1].events |= POLLOUT;
        // Caller's bytes still in the channel, and room for them now.
        if (downAt == downLength && ssh_channel_poll(channel, 0) > 0) continue;
        const int n = ::poll(p, 3, deadlineSet ? remainingMs(until) : -1);
        if (n > 0 && (p[2].revents & POLLIN)) {
            char b[16];
            while (::read(wake[0], b, sizeof b) > 0) {
            }
        }
    }
    // The caller has gone, or the call is over: the node's line sees its
    // peer close either way.
    ::shutdown(pairEnd, SHUT_RDWR);
    ssh_disconnect(session);
}

}  // namespace sshfront
