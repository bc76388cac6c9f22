// A serial line's node, as a sysop runs one: answers calls through a modem
// (a real one, or a virtual modem on a pseudo-terminal) or takes callers on
// a direct cable, and runs the engine (here its stand-in) for each call.
// One log line per event goes to standard output, or to --log FILE.
//
//   serialnode PORT [--speed N] [--line N] [--init TEXT] [--answer auto|ata] [--direct]
//              [--idle SECONDS] [--charset cp437|utf-8] [--config TEXT] [--once]
//              [--log FILE] [--version] [--pipes] [--door-env NAME]... [--door COMMAND [ARGUMENTS...]]

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <thread>

#include "programs/common/log.h"
#include "programs/common/number.h"
#include "programs/common/system.h"
#include "programs/common/version.h"

#include "programs/serialnode/node.h"
#include "programs/serialnode/port.h"

namespace {

constexpr char kUsage[] =
    "usage: serialnode PORT [--speed N] [--line N] [--init TEXT] [--answer auto|ata] [--direct]\n"
    "                  [--idle SECONDS] [--charset cp437|utf-8] [--config TEXT] [--once]\n"
    "                  [--log FILE] [--version]\n"
    "                  [--pipes] [--door-env NAME]... [--door COMMAND [ARGUMENTS...]]\n"
    "  PORT            COM2, \\\\.\\COM12, or a device path (/dev/ttyUSB0, a pseudo-terminal)\n"
    "  --speed N       line speed, 8N1 (default 57600)\n"
    "  --line N        the node's line number (default 1)\n"
    "  --init TEXT     a modem set-up command; repeat for more (default ATZ, then ATE0 V1 S0=0)\n"
    "  --answer ata    answer a RING with ATA (the default); auto: the modem answers (S0=1)\n"
    "  --direct        no modem: a call starts with the caller's first byte\n"
    "  --idle SECONDS  hang up a caller who sends nothing for that long (default 0: never)\n"
    "  --charset utf-8 the caller's terminal speaks UTF-8: code page 437 goes out as UTF-8, and\n"
    "                  typed UTF-8 comes in as code page 437 (default cp437: bytes as they are)\n"
    "  --config TEXT   the engine's configuration argument, as localcon's (twice at most)\n"
    "  --once          end after one call\n"
    "  --log FILE      the log, appended to and reopened on HUP (default: standard output)\n"
    "  --version       the program's version\n"
    "  --door COMMAND  run this door for each call instead of the engine (the rest of the line is its\n"
    "                  arguments), on a pseudo-terminal; --pipes: on plain pipes; --door-env NAME:\n"
    "                  pass the host's variable NAME on to it (repeatable)\n";

// The options that take a value, and the words a word-valued one takes.
struct Valued {
    const char* option;
    const char* words[2];  // none: any text, or a number
};

constexpr Valued kValued[] = {
    {"--speed", {}},
    {"--line", {}},
    {"--idle", {}},
    {"--config", {}},
    {"--log", {}},
    {"--door-env", {}},
    {"--init", {}},
    {"--door", {}},
    {"--charset", {"cp437", "utf-8"}},
    {"--answer", {"ata", "auto"}},
};

// Why `value` is no value for the option `a`, or empty.
std::string refusal(const char* a, const char* value) {
    for (const Valued& v : kValued) {
        if (std::strcmp(a, v.option) != 0) continue;
        if (value == nullptr) return std::string(a) + " wants a value";
        if (v.words[0] == nullptr || std::strcmp(value, v.words[0]) == 0 || std::strcmp(value, v.words[1]) == 0)
            return {};
        return std::string(a) + " takes " + v.words[0] + " or " + v.words[1] + ", not \"" + value + "\"";
    }
    return {};
}

// 0 with the options read, -1 when the program's work is done (--help,
// --version), else the exit status, with `why` set.
int parse(int argc, char** argv, NodeOptions& o, std::string& why) {
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        why = refusal(a, value);
        if (!why.empty()) return 2;
        uint64_t n = 0;
        if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0) {
            std::fputs(kUsage, stdout);
            return -1;
        } else if (std::strcmp(a, "--version") == 0) {
            common::printVersion("serialnode");
            return -1;
        } else if (std::strcmp(a, "--direct") == 0) {
            o.direct = true;
        } else if (std::strcmp(a, "--once") == 0) {
            o.once = true;
        } else if (std::strcmp(a, "--pipes") == 0) {
            o.pipes = true;
        } else if (std::strcmp(a, "--door") == 0) {
            o.door = argv + i + 1;
            break;
        } else if (a[0] != '-' && o.port.empty()) {
            o.port = a;
        } else if (std::strcmp(a, "--speed") == 0 && common::readNumber(a, argv[++i], 1, 0xFFFFFFFFu, n, why)) {
            o.speed = static_cast<uint32_t>(n);
        } else if (std::strcmp(a, "--line") == 0 && common::readNumber(a, argv[++i], 0, 0xFFFF, n, why)) {
            o.line = static_cast<uint16_t>(n);
        } else if (std::strcmp(a, "--idle") == 0 && common::readNumber(a, argv[++i], 0, 86400, n, why)) {
            o.idle = std::chrono::seconds(n);
        } else if (std::strcmp(a, "--config") == 0 && o.config.size() < 2) {
            o.config.push_back(argv[++i]);
        } else if (std::strcmp(a, "--log") == 0) {
            o.logPath = argv[++i];
        } else if (std::strcmp(a, "--door-env") == 0) {
            o.doorEnvironment.push_back(argv[++i]);
        } else if (std::strcmp(a, "--init") == 0) {
            o.init.push_back(argv[++i]);
        } else if (std::strcmp(a, "--charset") == 0) {
            o.utf8 = std::strcmp(argv[++i], "utf-8") == 0;
        } else if (std::strcmp(a, "--answer") == 0) {
            o.autoAnswer = std::strcmp(argv[++i], "auto") == 0;
        } else {
            if (why.empty())
                why = std::strcmp(a, "--config") == 0 ? "--config is taken twice at most"
                                                      : std::string("bad option: ") + a;
            return 2;
        }
    }
    if (o.port.empty()) {
        why = "no port given";
        return 2;
    }
    // For tests only: a shorter wait for the modem's OK.
    uint64_t ms = 0;
    if (const char* wait = std::getenv("SERIALNODE_OK_WAIT_MS");
        wait != nullptr && common::parseNumber(wait, 1, 60000, ms))
        o.okWait = std::chrono::milliseconds(ms);
    return 0;
}

// The signals a service manager sends, taken on a thread of their own:
// TERM and INT stop the node (its line hangs up), HUP reopens the log.
class SignalWatch {
public:
    explicit SignalWatch(TModemLine& line) : thread_([this, &line] { run(line); }) {}
    ~SignalWatch() {
        done_.store(true);
        common::wakeSignalWaiter();
        thread_.join();
    }

private:
    // A stop is taken once: the node's hang-up then runs to its end, and
    // the wait would answer at once from then on.
    void run(TModemLine& line) {
        while (!done_.load()) {
            common::waitForSignal(-1);
            if (std::string why; common::takeReopenAsk() && !common::log().reopen(why))
                common::log().write("serialnode: cannot reopen the log: %s", why.c_str());
            if (common::stopAsked()) {
                line.Stop();
                return;
            }
        }
    }

    std::atomic<bool> done_{false};
    std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
    // Before anything is opened: no port or log file may land on a closed
    // standard descriptor, and a log reader that goes away ends nothing.
    common::openClosedStandardDescriptors();
    common::ignoreBrokenPipe();
    NodeOptions o;
    std::string why;
    if (const int status = parse(argc, argv, o, why); status != 0) {
        if (status > 0) std::fprintf(stderr, "serialnode: %s\n%s", why.c_str(), kUsage);
        return status < 0 ? 0 : status;
    }
    if (!o.logPath.empty() && !common::log().toFile(o.logPath, why)) {
        std::fprintf(stderr, "serialnode: cannot open the log %s: %s\n", o.logPath.c_str(), why.c_str());
        return 1;
    }
    // From here on a stop waits for the node to hang up.
    common::catchSignals();

    TModemLine* line = new (std::nothrow) TModemLine;
    if (line == nullptr) return 1;
    if (o.port.size() >= sizeof line->Device) {
        std::fprintf(stderr,
                     "serialnode: the port name \"%s\" is longer than %u characters; link a shorter name to it\n",
                     o.port.c_str(), static_cast<unsigned>(sizeof line->Device - 1));
        delete line;
        return 1;
    }
    std::strcpy(line->Device, o.port.c_str());
    line->Baud = o.speed;
    if (const std::string refusal = portRefusal(o.port.c_str()); !refusal.empty()) {
        std::fprintf(stderr, "serialnode: cannot use %s as a port: %s\n", o.port.c_str(), refusal.c_str());
        delete line;
        return 1;
    }
    if (line->Initialize() != 1) {
        // Asked first, before any other call can change the error.
        const std::string openError = portOpenError();
        std::fprintf(stderr, "serialnode: cannot open the port %s: %s\n", o.port.c_str(), openError.c_str());
        delete line;
        return 1;
    }
    if (!portIsTerminal(line->PortHandle)) {
        std::fprintf(stderr, "serialnode: cannot use %s as a port: it is not a terminal device\n", o.port.c_str());
        delete line;
        return 1;
    }
    line->SetParameters(o.speed, 8, 'N', 1);
    line->SetDTR(1);
    line->SetRTS(1);
    line->ModemLines = portHasModemLines(line->PortHandle);

    const char* how =
        o.direct ? line->ModemLines
                       ? "direct cable, carrier detect in use where it is on as a call begins (a full null-modem "
                         "cable): the call ends when it drops, on Q, or when the engine ends it"
                       : "direct cable, no carrier detect on this port: only Q, or the engine, ends a call"
        : line->ModemLines
            ? "modem, carrier detect in use"
            : "modem, no carrier detect on this port: a call is up from CONNECT until NO CARRIER or the port closes";
    char idle[64] = "";
    if (o.idle.count() > 0)
        std::snprintf(idle, sizeof idle, "; a caller silent for %lld s is hung up",
                      static_cast<long long>(o.idle.count()));
    common::Log& log = common::log();
    log.write("serialnode: %s at %lu 8N1, line %u, %s%s", o.port.c_str(), static_cast<unsigned long>(o.speed),
              static_cast<unsigned>(o.line), how, idle);

    int status = 0;
    {
        const SignalWatch signals(*line);
        // A stop asked for before the watch began.
        if (common::stopAsked()) line->Stop();
        status = serveCalls(*line, o, log);
    }
    line->SetDTR(0);
    if (common::stopAsked())
        log.write("serialnode: ended by %s, DTR low", common::stopSignalName());
    else
        log.write("serialnode: ended, DTR low");
    delete line;
    return status;
}
