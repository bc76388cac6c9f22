/*
 * Turns the command line into a HostOptions in one pass, then settles what no single argument can
 * decide. Two small helpers take a plain number or text from the next argument and step past it.
 * The first argument that cannot be taken ends the pass with its reason and the usage text. Bare
 * port numbers, and a --raw, --ssh or --web without a port, are only noted on the way, as either
 * may come first; after the loop they become listeners, and --keep-calls is held against
 * --run-dir.
 */
#include "programs/tcphost/host_options.h"

#include <cstdio>
#include <cstring>

#include "programs/common/number.h"
#include "programs/common/version.h"
#include "programs/common/sockets.h"

// Defaults and ranges stand here as text only: the defaults that apply are HostOptions'
// initializers, the ranges those in the parser's checks, so a change to one needs the other
// changed by hand.
const char kHostUsage[] =
    "usage: tcphost [options] [PORT...] [--door COMMAND [ARGUMENTS...]]\n"
    "  PORT                 a telnet port (default 2323; 0: any free port)\n"
    "  --telnet PORT        a telnet port; --raw PORT, --ssh PORT, --web PORT likewise;\n"
    "                       each repeatable, all sharing the lines\n"
    "  --raw                the bare PORTs give the plain byte stream; --ssh likewise SSH\n"
    "                       (no secret asked: the board logs in), --web a web page with a\n"
    "                       terminal and its WebSocket line\n"
    "  --web-origin URL     pages of this origin too may open a web line (repeatable)\n"
    "  --charset NAME       the engine's callers' terminals: cp437 (default, bytes as\n"
    "                       they are) or utf-8 (code page 437 screens sent as UTF-8,\n"
    "                       typed UTF-8 taken as code page 437)\n"
    "  --host-key FILE      an SSH host key (repeatable; default: made in the run folder)\n"
    "  --lines N            number of lines, 1 to 1024 (default 64)\n"
    "  --bind ADDRESS       listen on this IPv4 address only (default every address)\n"
    "  --per-address N[/B]  at most N calls at once from one address, or from one\n"
    "                       B-bit prefix (default no limit; B 32)\n"
    "  --rate N             node starts a second, all callers together (default 64;\n"
    "                       twice that at once)\n"
    "  --rate-per-address N node starts a second from one address (default 16;\n"
    "                       four times that at once)\n"
    "  --login SECONDS      hang up a caller who sent nothing at all, or an SSH caller\n"
    "                       not logged in, after this (default 60, SSH 30; 0 off)\n"
    "  --idle SECONDS       hang up a caller silent for that long (default 900; 0 off)\n"
    "  --log FILE           append the log to FILE, reopened on SIGHUP (default standard output)\n"
    "  --run-dir DIR        SSH host keys made at first start (default /var/lib/tcphost,\n"
    "                       or ~/.local/state/tcphost for a user who cannot write there);\n"
    "                       given, also a lock file per line in use, for a host started later\n"
    "  --keep-calls         a stop leaves the calls on (needs --run-dir)\n"
    "  --user NAME          run as NAME once the ports are bound (POSIX, as root)\n"
    "  --proxy-protocol     every connection starts with a PROXY header (v1 or v2) giving\n"
    "                       the caller's address: only behind a load balancer\n"
    "  --config TEXT        the engine's configuration argument, as localcon's (twice at most)\n"
    "  --door COMMAND ...   run COMMAND for each caller instead of the engine;\n"
    "                       every argument after it is the door's\n"
    "  --pipes              give the door plain pipes instead of a pseudo-terminal\n"
    "  --door-env NAME      pass the host's variable NAME on to the door (repeatable)\n"
    "  --version, --help\n";

namespace {

// Returns the exit status for a bad command line, so that a check can report and leave in one
// statement. The usage text goes to standard error here, but to standard output for --help.
int refuse(const std::string& why) {
    std::fprintf(stderr, "tcphost: %s\n%s", why.c_str(), kHostUsage);
    return 2;
}

}  // namespace

// Fills `o` as it goes: after a refusal it holds what was read up to then, so a caller may use it
// only when 0 comes back. An option given twice overwrites its value, except the lists (listeners,
// origins, host keys, door arguments, configuration), which grow.
int parseHostOptions(int argc, char** argv, HostOptions& o) {
    // Ports without an option wait here until the loop is over: in "2323 --raw" the protocol comes
    // after the port it applies to.
    std::vector<uint16_t> bare;
    bool rawBare = false, sshBare = false, webBare = false;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        // Null when the option is the last argument; the branches that read it themselves must
        // test for that first.
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        std::string why;
        uint64_t n = 0;
        // A number option's value, or the reason it is none.
        const auto number = [&](uint64_t low, uint64_t high) {
            // On success the value is in `n` and `i` has moved onto it, so that the loop's own
            // step passes it; on failure `why` holds the message for refuse().
            if (!common::readNumber(a, value, low, high, n, why)) return false;
            ++i;
            return true;
        };
        const auto text = [&](std::string& into) {
            if (!common::readText(a, value, into, why)) return false;
            ++i;
            return true;
        };
        // Left unset: protocolNamed fills it only when it returns true, and the branch that reads
        // it is entered only then.
        Protocol protocol;
        if (std::strcmp(a, "--help") == 0) {
            std::fputs(kHostUsage, stdout);
            return -1;
        } else if (std::strcmp(a, "--version") == 0) {
            common::printVersion("tcphost");
            return -1;
        } else if (std::strcmp(a, "--door") == 0) {
            if (value == nullptr) return refuse("--door wants a command");
            // Points into argv itself instead of copying: the list ends with argv's own closing
            // null, and argv must outlive `o`. Leaving the loop keeps the door's arguments, such
            // as a --help of its own, from being read as the host's. The checks after the loop
            // still run.
            o.door = argv + i + 1;
            break;
        } else if ((std::strcmp(a, "--raw") == 0 || std::strcmp(a, "--ssh") == 0 || std::strcmp(a, "--web") == 0) &&
                   (value == nullptr || !common::parseNumber(value, 0, 65535, n))) {
            // The old form: the bare ports are raw, SSH or web.
            (a[2] == 'r' ? rawBare : a[2] == 's' ? sshBare : webBare) = true;
        } else if (std::strcmp(a, "--web-origin") == 0) {
            std::string origin;
            if (!text(origin)) return refuse(why);
            o.webOrigins.push_back(origin);
        } else if (std::strncmp(a, "--", 2) == 0 && protocolNamed(a + 2, protocol)) {
            if (!number(0, 65535)) return refuse(why);
            o.listeners.push_back({protocol, static_cast<uint16_t>(n)});
        } else if (std::strcmp(a, "--lines") == 0) {
            if (!number(1, 1024)) return refuse(why);
            o.lines = static_cast<int>(n);
        } else if (std::strcmp(a, "--per-address") == 0) {
            // N, or N/BITS.
            std::string count = value == nullptr ? "" : value;
            // Stays 32, the whole address, when no slash is given. "4/24" is split into the count
            // "4" and the bits "24".
            std::string bits = "32";
            const size_t slash = count.find('/');
            if (slash != std::string::npos) {
                // The bits must be copied out before the resize cuts them off.
                bits = count.substr(slash + 1);
                count.resize(slash);
            }
            uint64_t b = 0;
            if (value == nullptr || !common::parseNumber(count.c_str(), 1, 1024, n) ||
                !common::parseNumber(bits.c_str(), 0, 32, b))
                return refuse(std::string("--per-address takes N or N/BITS (N from 1 to 1024, BITS from 0 to 32), not \"") +
                              (value == nullptr ? "" : value) + "\"");
            o.perAddress = static_cast<int>(n);
            o.perAddressBits = static_cast<unsigned>(b);
            // The value was read without the helpers, so it is stepped past here.
            ++i;
        } else if (std::strcmp(a, "--rate") == 0 || std::strcmp(a, "--rate-per-address") == 0) {
            if (!number(1, 10000)) return refuse(why);
            (a[6] == '\0' ? o.rate : o.ratePerAddress) = static_cast<unsigned>(n);
        } else if (std::strcmp(a, "--idle") == 0 || std::strcmp(a, "--login") == 0) {
            if (!number(0, 86400)) return refuse(why);
            (a[2] == 'i' ? o.idleSeconds : o.loginSeconds) = static_cast<unsigned>(n);
            // Kept apart from the seconds, as a given 60 could not be told from the default 60,
            // and SSH has another default.
            if (a[2] == 'l') o.loginGiven = true;
        } else if (std::strcmp(a, "--charset") == 0) {
            std::string c;
            if (!text(c)) return refuse(why);
            // Only these two spellings pass, so the comparison below can take anything but utf-8
            // as cp437.
            if (c != "utf-8" && c != "cp437") return refuse("--charset takes utf-8 or cp437, not \"" + c + "\"");
            o.utf8 = c == "utf-8";
        } else if (std::strcmp(a, "--host-key") == 0) {
            std::string k;
            if (!text(k)) return refuse(why);
            o.hostKeys.push_back(k);
        } else if (std::strcmp(a, "--pipes") == 0) {
            // Not acted on here: this and --door-env are collected as written, to be handed on to
            // the node.
            o.doorArguments.push_back(a);
        } else if (std::strcmp(a, "--door-env") == 0) {
            std::string name;
            if (!text(name)) return refuse(why);
            // Two separate entries, the option and then its name, as the node's own command line
            // would have them.
            o.doorArguments.insert(o.doorArguments.end(), {a, name});
        } else if (std::strcmp(a, "--bind") == 0) {
            if (!text(o.bind)) return refuse(why);
            // The text is already in `o.bind` when it is checked; the refusal keeps it from being
            // used.
            if (!net::isAddress(o.bind.c_str())) return refuse("--bind takes an IPv4 address, not \"" + o.bind + "\"");
        } else if (std::strcmp(a, "--log") == 0) {
            if (!text(o.logPath)) return refuse(why);
        } else if (std::strcmp(a, "--run-dir") == 0) {
            if (!text(o.runDir)) return refuse(why);
            o.runDirGiven = true;
        } else if (std::strcmp(a, "--user") == 0) {
            if (!text(o.user)) return refuse(why);
        } else if (std::strcmp(a, "--config") == 0) {
            std::string c;
            if (!text(c)) return refuse(why);
            // Tested before the push, so the third --config is the one refused.
            if (o.config.size() == 2) return refuse("--config is taken twice at most, as localcon takes two arguments");
            o.config.push_back(c);
        } else if (std::strcmp(a, "--keep-calls") == 0) {
            o.keepCalls = true;
        } else if (std::strcmp(a, "--proxy-protocol") == 0) {
            o.proxyProtocol = true;
        } else if (a[0] != '-' && common::parseNumber(a, 0, 65535, n)) {
            // Port 0 passes, as it asks for any free port.
            bare.push_back(static_cast<uint16_t>(n));
        } else if (a[0] != '-' && a[0] >= '0' && a[0] <= '9') {
            // Reached by something that starts with a digit but is no port, such as 70000: it gets
            // a message with the range instead of "bad option". A negative number starts with a
            // dash and ends up below.
            return refuse(common::numberMessage("a port", a, 0, 65535));
        } else {
            return refuse(std::string("bad option: ") + a);
        }
    }
    // Counts the different protocols asked for, not the options: --raw given twice still adds up
    // to 1.
    if (int{rawBare} + int{sshBare} + int{webBare} > 1)
        return refuse("--raw, --ssh and --web without a port cannot name the bare ports' protocol together");
    // Set even when there are no bare ports, as the service manager's unnamed sockets take this
    // protocol too.
    if (webBare) o.bareProtocol = Protocol::Web;
    if (rawBare) o.bareProtocol = Protocol::Raw;
    if (sshBare) o.bareProtocol = Protocol::Ssh;
    // Bare ports come after the listeners that named their protocol, whatever the order on the
    // command line.
    for (uint16_t port : bare) o.listeners.push_back({o.bareProtocol, port});
    // Has to wait for the end of the loop, as --run-dir may follow --keep-calls.
    if (o.keepCalls && !o.runDirGiven) return refuse("--keep-calls needs --run-dir, where the calls left on are found again");
    return 0;
}
