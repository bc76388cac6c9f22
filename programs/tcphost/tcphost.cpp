// A multi-line TCP host, as a sysop runs one: listens on one or more ports,
// each with its protocol (telnet on 2323 unless told otherwise; 0 takes
// any free port), or on the sockets a service manager hands it, and starts
// a node process for each caller on the next free line, handing it the
// accepted socket (by inheritance on POSIX, through
// programs/common/handover.h on Windows). It serves further callers
// meanwhile, turns away callers it has no line for with a word of why,
// notices when a node ends, and logs each event with a time stamp.
//
// With --door each caller gets the door program COMMAND instead of the
// engine, started for the call with no shell between; everything after
// --door belongs to it.
//
// SIGTERM and SIGINT stop the host: every call is ended (each node tells
// its caller and hangs up) within kStopBound, or, with --keep-calls, left
// on for a host started later, which finds them in the run folder. SIGHUP
// reopens the log.

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "programs/common/door_process.h"
#include "programs/common/log.h"
#include "programs/common/number.h"
#include "programs/common/sockets.h"
#include "programs/common/system.h"
#include "programs/tcphost/host_options.h"
#include "programs/tcphost/node.h"
#include "programs/tcphost/proxy_header.h"
#include "programs/tcphost/refusals.h"
#include "programs/tcphost/run_dir.h"
#include "programs/tcphost/ssh_keys.h"
#include "programs/tcphost/web_built.h"
#include "transport/pipe.h"
#include "transport/tcpip.h"

namespace {

using namespace net;
using Clock = std::chrono::steady_clock;

const char kBusy[] = "All lines are busy; please call again later.\r\n";
const char kTooMany[] = "Too many calls from your address; please call again later.\r\n";
const char kNoNode[] = "This line cannot be served just now; please call again later.\r\n";
// A web caller's browser reads the same words as an HTTP answer.
const char kHttpRefusal[] =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n";
const std::string kBusyWeb = std::string(kHttpRefusal) + kBusy;
const std::string kTooManyWeb = std::string(kHttpRefusal) + kTooMany;
const std::string kNoNodeWeb = std::string(kHttpRefusal) + kNoNode;
const char* refusal(Protocol p, const char* text, const std::string& web) {
    return p == Protocol::Web ? web.c_str() : text;
}

// How long a stop waits for the nodes to end their calls: a node tells its
// caller at once, an engine's call then ends at once, and a door is asked
// to end 2 s after its caller has gone and ended 5 s after that
// (programs/door/relay.h). A node still there then is killed.
constexpr auto kStopBound = std::chrono::seconds(10);
// At most this many callers are taken from one listener in one pass, and
// for at most this long, so that a flood of connections cannot keep the
// host from its other work (a stop, the ends of calls) for long: under
// Wine one node start takes 150-330 ms.
constexpr int kAcceptsAPass = 64;
constexpr auto kPassLength = std::chrono::milliseconds(50);
// Behind a balancer: how long its PROXY header may take, and how many
// connections may wait for theirs at once.
constexpr auto kHeaderTime = std::chrono::seconds(3);
constexpr size_t kMostWaiting = 256;

struct Call {
    Node node = kNoNodeStarted;
    uint32_t address = 0;
    std::string addressText;
    uint16_t port = 0;
    Protocol protocol = Protocol::Telnet;
    Clock::time_point since;
    // A call of an earlier host, found in the run folder: held by its node,
    // which is not ours to watch; its lock file says when it is over.
    bool held = false;
    std::string heldText;
};

// A token bucket: `rate` starts a second, up to `burst` at once.
class StartRate {
public:
    StartRate(double rate, double burst) : rate_(rate), burst_(burst), tokens_(burst), at_(Clock::now()) {}
    bool take() {
        const auto now = Clock::now();
        tokens_ = std::min(burst_, tokens_ + rate_ * std::chrono::duration<double>(now - at_).count());
        at_ = now;
        if (tokens_ < 1) return false;
        tokens_ -= 1;
        return true;
    }
    bool full() {
        take();
        tokens_ += 1;
        return tokens_ >= burst_;
    }

private:
    double rate_, burst_, tokens_;
    Clock::time_point at_;
};

struct Listening {
    Socket socket;
    Protocol protocol;
};

// A connection whose PROXY header has not all come yet.
struct Waiting {
    Socket socket;
    uint16_t number;
    Protocol protocol;
    Clock::time_point until;
};

// Who the caller is: the connection's peer, or the one a PROXY header
// names, and the bytes of that header.
struct Caller {
    uint32_t address = 0;
    uint16_t port = 0;
    size_t headerBytes = 0;
};

// What the node is to know of its line's protocol, beside what every node
// gets.
std::vector<std::string> protocolArguments(Protocol p, const HostOptions& o, const std::vector<std::string>& keys) {
    std::vector<std::string> a;
    switch (p) {
    case Protocol::Telnet: break;
    case Protocol::Raw: a.push_back("--raw"); break;
    case Protocol::Ssh:
        a.push_back("--ssh");
        for (const std::string& k : keys) a.insert(a.end(), {"--host-key", k});
        a.insert(a.end(), {"--login", std::to_string(o.loginGiven ? o.loginSeconds : 30)});
        return a;
    case Protocol::Web:
        a.insert(a.end(), {"--protocol", "web"});
        for (const std::string& origin : o.webOrigins) a.insert(a.end(), {"--web-origin", origin});
        break;
    }
    if (o.loginSeconds > 0) a.insert(a.end(), {"--login", std::to_string(o.loginSeconds)});
    return a;
}

// What every node gets: the log, the limits, the run folder, the engine's
// configuration, the charset, and the door's own options.
std::vector<std::string> nodeArguments(const HostOptions& o) {
    std::vector<std::string> a;
    if (!o.logPath.empty()) a.insert(a.end(), {"--log", o.logPath});
    if (o.idleSeconds > 0) a.insert(a.end(), {"--idle", std::to_string(o.idleSeconds)});
    if (o.runDirGiven) a.insert(a.end(), {"--run-dir", o.runDir});
    for (const std::string& c : o.config) a.insert(a.end(), {"--config", c});
    if (o.utf8) a.insert(a.end(), {"--charset", "utf-8"});
    if (o.door != nullptr) a.insert(a.end(), o.doorArguments.begin(), o.doorArguments.end());
    return a;
}

// Runs `tcpnode --protocols` before the first caller: a host without a
// node it can run refuses to start rather than turn every caller away.
bool askNode(const std::string& program, std::vector<std::string>& protocols, std::string& reason) {
    TPipe pipe;
    if (pipe.Initialize() != 1) {
        reason = "cannot make a pipe";
        return false;
    }
    door::keepOutOfChildren(pipe.RxPipe);
    door::keepOutOfChildren(pipe.TxPipe);
    std::string path = program, ask = "--protocols";
    char* argv[] = {path.data(), ask.data(), nullptr};
    door::StartSetup setup;
    setup.argv = argv;
    setup.input = pipe.PeerRxPipe;
    setup.output = pipe.PeerTxPipe;
    door::Process node;
    const bool started = door::start(setup, node, reason);
    door::closeEnd(pipe.PeerRxPipe);
    door::closeEnd(pipe.PeerTxPipe);
    pipe.PeerRxPipe = pipe.PeerTxPipe = -1;
    if (!started) return false;
    std::string said;
    uint8_t bytes[256];
    while (said.size() < 4096) {
        const uint16_t n = pipe.ReadBytes(bytes, sizeof bytes);
        if (n == 0) break;
        said.append(reinterpret_cast<char*>(bytes), n);
    }
    const door::Exit end = door::wait(node);
    if (end.signalled || end.code != 0) {
        reason = "it answered --protocols with " + door::describe(end);
        return false;
    }
    for (size_t at = 0; at < said.size();) {
        const size_t stop = said.find('\n', at);
        std::string p = said.substr(at, stop - at);
        if (!p.empty() && p.back() == '\r') p.pop_back();
        if (!p.empty()) protocols.push_back(p);
        at = stop == std::string::npos ? said.size() : stop + 1;
    }
    return true;
}

std::string seconds(Clock::time_point since) {
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - since).count()) + " s";
}

class Host {
public:
    explicit Host(const HostOptions& o) : o_(o), calls_(static_cast<size_t>(o.lines) + 1),
        rate_(o.rate, 2.0 * o.rate) {}

    int run();

private:
    bool listen();
    void noticeEnds();
    bool isNode(intptr_t pid) const {
        for (const Call& c : calls_)
            if (c.node == pid) return true;
        return false;
    }
    void lookAtHeldLines(bool first);
    void take(const Listening& l);
    void serve(Socket s, uint16_t number, Protocol protocol, const Caller* told = nullptr);
    void readHeaders(const std::vector<char>& ready, size_t first);
    int stop();
    StartRate& addressRate(uint32_t address);

    const HostOptions& o_;
    std::vector<Listening> listeners_;
    std::vector<Waiting> waiting_;
    std::vector<Call> calls_;
    Refusals refusals_;
    RefusalLog refusalLog_;
    StartRate rate_;
    std::vector<std::pair<uint32_t, StartRate>> addressRates_;
    std::string program_;
    std::vector<std::string> common_;
    std::vector<std::string> byProtocol_[4];
    TTcpip line_;  // accepts for the host, on whichever listener has a caller
    bool acceptFailing_ = false;
    Clock::time_point heldLooked_{};
    door::Orphans orphans_;  // what killed nodes left behind
};

bool Host::listen() {
    std::string reason;
    for (const HandedListener& h : listenersFromServiceManager()) {
        Protocol p = o_.bareProtocol;
        if (!h.name.empty() && !protocolNamed(h.name.c_str(), p))
            common::log().line("tcphost: the service manager's socket " + h.name + " taken as " + protocolName(p));
        listeners_.push_back({h.socket, p});
    }
    std::vector<Listener> wanted = o_.listeners;
    if (wanted.empty() && listeners_.empty()) wanted.push_back({o_.bareProtocol, 2323});
    startSockets();
    const std::string where = o_.bind.empty() ? "0.0.0.0" : o_.bind;
    for (const Listener& l : wanted) {
        const Socket s = listenOn(where, l.port, reason);
        if (s == kNoSocket) {
            std::fprintf(stderr, "tcphost: cannot listen on %s port %u (%s): %s\n",
                         o_.bind.empty() ? "every address" : o_.bind.c_str(), static_cast<unsigned>(l.port),
                         protocolName(l.protocol), reason.c_str());
            return false;
        }
        listeners_.push_back({s, l.protocol});
    }
    return true;
}

StartRate& Host::addressRate(uint32_t address) {
    for (auto& [a, r] : addressRates_)
        if (a == address) return r;
    // Addresses whose bucket is full again are forgotten, so that the
    // table holds only those seen lately.
    for (size_t i = 0; i < addressRates_.size();) {
        if (addressRates_[i].second.full()) {
            addressRates_[i] = addressRates_.back();
            addressRates_.pop_back();
        } else {
            ++i;
        }
    }
    addressRates_.emplace_back(address, StartRate(o_.ratePerAddress, 4.0 * o_.ratePerAddress));
    return addressRates_.back().second;
}

void Host::noticeEnds() {
    bool killed = false;
    for (int line = 1; line <= o_.lines; ++line) {
        Call& c = calls_[static_cast<size_t>(line)];
        if (c.node == kNoNodeStarted) continue;
        const std::string ending = nodeEnding(c.node);
        if (ending.empty()) continue;
        common::log().write("line %d: %s ended (port %u) after %s, %s", line, c.addressText.c_str(),
                            static_cast<unsigned>(c.port), seconds(c.since).c_str(), ending.c_str());
        c.node = kNoNodeStarted;
        killed = killed || ending.compare(0, 6, "killed") == 0;
    }
    orphans_.tend(killed, [this](intptr_t pid) { return isNode(pid); });
}

// A held line's text is "ADDRESS:PORT PROTOCOL START".
void Host::lookAtHeldLines(bool first) {
    if (!o_.runDirGiven) return;
    if (!first && Clock::now() - heldLooked_ < std::chrono::seconds(1)) return;
    heldLooked_ = Clock::now();
    for (int line = 1; line <= o_.lines; ++line) {
        Call& c = calls_[static_cast<size_t>(line)];
        if (c.node != kNoNodeStarted) continue;
        std::string text;
        const run_dir::Seen seen = run_dir::look(o_.runDir, line, text);
        if (seen == run_dir::Seen::Held) {
            if (c.held) continue;
            c.held = true;
            c.heldText = text;
            c.since = Clock::now();
            const size_t colon = text.find(':');
            c.addressText = text.substr(0, colon);
            if (!parseAddress(c.addressText.c_str(), c.address)) c.address = 0;
            common::log().write("line %d: held by a call left on by an earlier host (%s)", line, text.c_str());
        } else if (c.held) {
            common::log().write("line %d: %s ended (a call left on by an earlier host), seen after %s", line,
                                c.heldText.c_str(), seconds(c.since).c_str());
            c.held = false;
        } else if (seen == run_dir::Seen::LeftByAnEndedCall) {
            common::log().write("line %d: %s ended while no host watched it", line, text.c_str());
        }
    }
}

void Host::take(const Listening& l) {
    line_.Listener = static_cast<uint32_t>(l.socket);
    const auto until = Clock::now() + kPassLength;
    for (int i = 0; i < kAcceptsAPass && !common::stopAsked() && Clock::now() < until; ++i) {
        const uint16_t number = line_.WaitClient();
        line_.Sock = 0;
        if (number == 0) {
            if (wouldBlock()) return;
            // Readable, yet nothing accepted: descriptors used up, for one.
            // Said once per run of failures, and not tried again at once.
            if (!acceptFailing_) common::log().line("accept failing: " + lastError());
            acceptFailing_ = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            return;
        }
        if (acceptFailing_) common::log().line("accept working again");
        acceptFailing_ = false;
        const auto s = static_cast<Socket>(number);
        if (!o_.proxyProtocol) {
            serve(s, number, l.protocol);
            continue;
        }
        if (waiting_.size() >= kMostWaiting) {
            refusalLog_.refused("too many waiting for a PROXY header", "a connection closed: " +
                                    std::to_string(kMostWaiting) + " wait for their PROXY header already");
            refusals_.add(waiting_.front().socket, nullptr);
            waiting_.erase(waiting_.begin());
        }
        setNonBlocking(s);
        waiting_.push_back({s, number, l.protocol, Clock::now() + kHeaderTime});
    }
}

// What has come of each waiting connection's header is looked at without
// taking it; once it is whole exactly its bytes are taken, so that the
// caller's own first bytes stay for the node.
void Host::readHeaders(const std::vector<char>& ready, size_t first) {
    const auto now = Clock::now();
    std::vector<Waiting> still;
    for (size_t i = 0; i < waiting_.size(); ++i) {
        const Waiting w = waiting_[i];
        uint32_t address = 0;
        uint16_t port = 0;
        peer(w.socket, address, port);
        const std::string who = addressText(address) + " port " + std::to_string(port);
        if (first + i < ready.size() && ready[first + i]) {
            char bytes[proxy::kLongest];
            const int n = peekSome(w.socket, bytes, sizeof bytes);
            if (n <= 0 && !wouldBlock()) {
                refusalLog_.refused("gone before being served", who + " gone before its PROXY header");
                refusals_.add(w.socket, nullptr);
                continue;
            }
            const proxy::Header h = proxy::parse(reinterpret_cast<uint8_t*>(bytes), n > 0 ? static_cast<size_t>(n) : 0);
            if (h.kind == proxy::Header::Kind::Invalid) {
                refusalLog_.refused("no valid PROXY header", who + " closed: " + h.why);
                refusals_.add(w.socket, nullptr);
                continue;
            }
            if (h.kind != proxy::Header::Kind::NeedMore) {
                receiveSome(w.socket, bytes, h.length);
                Caller told;
                told.headerBytes = h.length;
                told.address = h.kind == proxy::Header::Kind::Proxied ? h.address : address;
                told.port = h.kind == proxy::Header::Kind::Proxied ? h.port : port;
                serve(w.socket, w.number, w.protocol, &told);
                continue;
            }
        }
        if (now >= w.until) {
            refusalLog_.refused("no PROXY header in time", who + " closed: no whole PROXY header within " +
                                                               std::to_string(kHeaderTime.count()) + " s");
            refusals_.add(w.socket, nullptr);
            continue;
        }
        still.push_back(w);
    }
    waiting_.swap(still);
}

void Host::serve(Socket s, uint16_t number, Protocol protocol, const Caller* told) {
    uint32_t address = 0;
    uint16_t port = 0;
    bool known = peer(s, address, port);
    if (told != nullptr) {
        address = told->address;
        port = told->port;
    }
    const std::string text = addressText(address);
    const std::string who = text + " port " + std::to_string(port);
    // A caller that reset its connection before it was taken gets no node.
    if (!known || peerGone(s)) {
        refusalLog_.refused("gone before being served", (known ? who : std::string("a caller")) +
                                                             " gone before being served");
        refusals_.add(s, nullptr);
        return;
    }
    int line = 0;
    int fromThere = 0;
    // A line whose node has just ended is free, though not yet seen so.
    noticeEnds();
    for (int l = o_.lines; l >= 1; --l) {
        const Call& c = calls_[static_cast<size_t>(l)];
        const bool busy = c.node != kNoNodeStarted || c.held;
        if (!busy) line = l;
        else if (samePrefix(c.address, address, o_.perAddressBits)) ++fromThere;
    }
    if (line == 0) {
        refusalLog_.refused("every line busy", who + " turned away: every line busy");
        refusals_.add(s, refusal(protocol, kBusy, kBusyWeb));
        return;
    }
    if (o_.perAddress > 0 && fromThere >= o_.perAddress) {
        refusalLog_.refused("too many from one address", who + " turned away: " + std::to_string(fromThere) +
                                                              " calls from that address already");
        refusals_.add(s, refusal(protocol, kTooMany, kTooManyWeb));
        return;
    }
    // Both buckets are asked, so that a flood from one address spends its
    // own quota and not everyone's.
    if (!addressRate(address).take() || !rate_.take()) {
        refusalLog_.refused("over the start rate", who + " turned away: over the rate of node starts");
        refusals_.add(s, refusal(protocol, kBusy, kBusyWeb));
        return;
    }
    keepAlive(s);
    std::vector<std::string> args = common_;
    args.insert(args.end(), {"--caller", text + ":" + std::to_string(port)});
    if (told != nullptr && told->headerBytes > 0) args.insert(args.end(), {"--consumed", std::to_string(told->headerBytes)});
    const auto& own = byProtocol_[static_cast<int>(protocol)];
    args.insert(args.end(), own.begin(), own.end());
    unsigned long id = 0;
    Call& c = calls_[static_cast<size_t>(line)];
    c.node = startNode(program_, line, number, args, o_.door, id);
    if (c.node == kNoNodeStarted) {
        refusalLog_.refused("no node started", who + " turned away: no node started on line " + std::to_string(line) +
                                                   ": " + lastError());
        refusals_.add(s, refusal(protocol, kNoNode, kNoNodeWeb));
        return;
    }
    c.address = address;
    c.addressText = text;
    c.port = port;
    c.protocol = protocol;
    c.since = Clock::now();
    common::log().write("line %d: call from %s port %u, %s (node %lu)", line, text.c_str(), static_cast<unsigned>(port),
                        protocolName(protocol), id);
    // The node holds the connection now; our copy would keep it open after
    // the node has ended.
    closeSocket(s);
}

int Host::stop() {
    for (const Listening& l : listeners_) closeSocket(l.socket);
    for (const Waiting& w : waiting_) closeSocket(w.socket);
    refusalLog_.tick(true);
    int on = 0;
    for (const Call& c : calls_) on += c.node != kNoNodeStarted ? 1 : 0;
    if (o_.keepCalls) {
        common::log().write("tcphost: stopped (%s), %d call%s left on", common::stopSignalName(), on,
                            on == 1 ? "" : "s");
        return 0;
    }
    if (on > 0) common::log().write("tcphost: stopping (%s): ending %d call%s", common::stopSignalName(), on,
                                    on == 1 ? "" : "s");
    for (const Call& c : calls_)
        if (c.node != kNoNodeStarted) stopNode(c.node);
    const auto until = Clock::now() + kStopBound;
    for (;;) {
        noticeEnds();
        bool any = false;
        for (const Call& c : calls_) any = any || c.node != kNoNodeStarted;
        if (!any) break;
        if (Clock::now() >= until) {
            for (const Call& c : calls_)
                if (c.node != kNoNodeStarted) killNode(c.node);
        }
        // The nodes' ends come as SIGCHLD, which wakes nothing here: a
        // short slice, for a few seconds at most.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    orphans_.endAll([this](intptr_t pid) { return isNode(pid); });
    common::log().write("tcphost: stopped (%s)", common::stopSignalName());
    return 0;
}

int Host::run() {
    if (!listen()) return 1;
    if (!o_.user.empty()) {
        std::string reason;
        if (!common::becomeUser(o_.user, reason)) {
            std::fprintf(stderr, "tcphost: --user %s: %s\n", o_.user.c_str(), reason.c_str());
            return 1;
        }
    }
    program_ = door::besideThisProgram("tcpnode");
    door::Orphans::adopt();
    std::vector<std::string> built;
    std::string reason;
    if (!askNode(program_, built, reason)) {
        std::fprintf(stderr, "tcphost: cannot run its node %s: %s\n", program_.c_str(), reason.c_str());
        return 1;
    }
    std::vector<std::string> keys;
    bool ssh = false;
    for (const Listening& l : listeners_) {
        bool there = false;
        for (const std::string& b : built) there = there || b == protocolName(l.protocol);
        std::string why;
        if (l.protocol == Protocol::Ssh && !sshkeys::available(why)) {
            std::fprintf(stderr, "tcphost: --ssh: %s\n", why.c_str());
            return 1;
        }
        if (l.protocol == Protocol::Web && !web::frontBuilt()) {
            std::fprintf(stderr, "tcphost: --web: %s\n", web::kNotBuilt);
            return 1;
        }
        if (!there) {
            std::fprintf(stderr, "tcphost: %s callers: %s has no %s built in\n", protocolName(l.protocol),
                         program_.c_str(), protocolName(l.protocol));
            return 1;
        }
        ssh = ssh || l.protocol == Protocol::Ssh;
    }
    if (ssh) {
        // Every key is checked here, before the first caller.
        std::vector<sshkeys::HostKey> found;
        if (!sshkeys::prepare(o_.hostKeys, o_.runDirGiven ? o_.runDir : sshkeys::defaultFolder(), found, reason)) {
            std::fprintf(stderr, "tcphost: %s\n", reason.c_str());
            return 1;
        }
        for (const sshkeys::HostKey& k : found) {
            common::log().write("tcphost: ssh host key %s %s (%s)", k.type.c_str(), k.fingerprint.c_str(),
                                k.path.c_str());
            keys.push_back(k.path);
        }
    }
    if (o_.runDirGiven && !run_dir::ready(o_.runDir, reason)) {
        std::fprintf(stderr, "tcphost: --run-dir: %s\n", reason.c_str());
        return 1;
    }
    common_ = nodeArguments(o_);
    for (Protocol p : {Protocol::Telnet, Protocol::Raw, Protocol::Ssh, Protocol::Web})
        byProtocol_[static_cast<int>(p)] = protocolArguments(p, o_, keys);
    prepareNodes(program_, o_.lines);

    std::string ports;
    std::vector<Socket> sockets;
    for (const Listening& l : listeners_) {
        ports += (ports.empty() ? "" : ", ") + std::to_string(boundPort(l.socket)) + " " + protocolName(l.protocol);
        sockets.push_back(l.socket);
    }
    // The first port as the old single-port line gave it, then them all.
    common::log().write("tcphost: listening on port %u, %d lines, on %s: %s", static_cast<unsigned>(boundPort(sockets[0])),
                        o_.lines, o_.bind.empty() ? "every address" : o_.bind.c_str(), ports.c_str());
    lookAtHeldLines(true);

    std::vector<char> ready;
    while (!common::stopAsked()) {
        if (common::takeReopenAsk()) {
            if (common::log().reopen(reason)) common::log().line("tcphost: log reopened");
            else common::log().line("tcphost: log not reopened, kept: " + reason);
        }
        noticeEnds();
        lookAtHeldLines(false);
        refusals_.drain();
        refusalLog_.tick();
        // A caller is taken the moment it arrives, and a signal is seen at
        // once; the slice only bounds how late an ended node is noticed.
        sockets.resize(listeners_.size());
        for (const Waiting& w : waiting_) sockets.push_back(w.socket);
        waitForAny(sockets, common::signalDescriptor(), 50, ready);
        common::drainSignalDescriptor();
        if (!waiting_.empty()) readHeaders(ready, listeners_.size());
        for (size_t i = 0; i < listeners_.size() && !common::stopAsked(); ++i)
            if (ready[i]) take(listeners_[i]);
    }
    line_.Listener = 0;
    return stop();
}

}  // namespace

int main(int argc, char** argv) {
    // Before anything is opened: a closed standard descriptor must not be
    // taken by a socket that the log would then be written into.
    common::openClosedStandardDescriptors();
    common::ignoreBrokenPipe();
    HostOptions options;
    if (const int status = parseHostOptions(argc, argv, options)) return status < 0 ? 0 : status;
    if (!options.logPath.empty()) {
        std::string reason;
        if (!common::log().toFile(options.logPath, reason)) {
            std::fprintf(stderr, "tcphost: --log %s: %s\n", options.logPath.c_str(), reason.c_str());
            return 1;
        }
    }
    common::catchSignals();
    Host host(options);
    return host.run();
}
