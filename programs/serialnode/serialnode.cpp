// A serial line's node, as a sysop runs one: answers calls through a modem
// (a real one, or a virtual modem on a pseudo-terminal) or takes callers on
// a direct cable, and runs the engine (here its stand-in) for each call.
// One log line per event goes to standard output.
//
//   serialnode PORT [--speed N] [--line N] [--init TEXT] [--answer auto|ata] [--direct]
//              [--idle SECONDS] [--charset 8bit|utf-8] [--config TEXT] [--once]
//              [--pipes] [--door-env NAME]... [--door COMMAND [ARGUMENTS...]]

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "programs/serialnode/node.h"
#include "programs/serialnode/port.h"

namespace {

constexpr char kUsage[] =
    "usage: serialnode PORT [--speed N] [--line N] [--init TEXT] [--answer auto|ata] [--direct]\n"
    "                  [--idle SECONDS] [--charset 8bit|utf-8] [--config TEXT] [--once]\n"
    "                  [--pipes] [--door-env NAME]... [--door COMMAND [ARGUMENTS...]]\n"
    "  PORT            COM2, \\\\.\\COM12, or a device path (/dev/ttyUSB0, a pseudo-terminal)\n"
    "  --speed N       line speed, 8N1 (default 57600)\n"
    "  --line N        the node's line number (default 1)\n"
    "  --init TEXT     a modem set-up command; repeat for more (default ATZ, then ATE0 V1 S0=0)\n"
    "  --answer ata    answer a RING with ATA (the default); auto: the modem answers (S0=1)\n"
    "  --direct        no modem: a call starts with the caller's first byte\n"
    "  --idle SECONDS  hang up a caller who sends nothing for that long (default 0: never)\n"
    "  --charset utf-8 the caller's terminal speaks UTF-8: code page 437 goes out as UTF-8, and\n"
    "                  typed UTF-8 comes in as code page 437 (default 8bit: bytes as they are)\n"
    "  --config TEXT   the engine's configuration argument, as localcon's (twice at most)\n"
    "  --once          end after one call\n"
    "  --door COMMAND  run this door for each call instead of the engine (the rest of the line is its\n"
    "                  arguments), on a pseudo-terminal; --pipes: on plain pipes; --door-env NAME:\n"
    "                  pass the host's variable NAME on to it (repeatable)\n";

TModemLine* running = nullptr;

void stop(int) {
    if (running != nullptr) running->Stop();
}

bool number(const char* text, unsigned long low, unsigned long high, unsigned long& value) {
    char* end = nullptr;
    errno = 0;
    value = std::strtoul(text, &end, 10);
    // ERANGE: a number past what unsigned long holds comes back as its most.
    return text[0] >= '0' && text[0] <= '9' && *end == '\0' && errno == 0 && value >= low && value <= high;
}

// 0 with the options read, else the exit status.
int parse(int argc, char** argv, NodeOptions& o) {
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        unsigned long n = 0;
        if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0) {
            std::fputs(kUsage, stdout);
            return -1;
        } else if (std::strcmp(a, "--direct") == 0) {
            o.direct = true;
        } else if (std::strcmp(a, "--once") == 0) {
            o.once = true;
        } else if (std::strcmp(a, "--speed") == 0 && value != nullptr && number(value, 1, 0xFFFFFFFFul, n)) {
            o.speed = static_cast<uint32_t>(n);
            ++i;
        } else if (std::strcmp(a, "--line") == 0 && value != nullptr && number(value, 0, 0xFFFF, n)) {
            o.line = static_cast<uint16_t>(n);
            ++i;
        } else if (std::strcmp(a, "--idle") == 0 && value != nullptr && number(value, 0, 1000000, n)) {
            o.idle = std::chrono::seconds(n);
            ++i;
        } else if (std::strcmp(a, "--charset") == 0 && value != nullptr &&
                   (std::strcmp(value, "utf-8") == 0 || std::strcmp(value, "8bit") == 0)) {
            o.utf8 = std::strcmp(value, "utf-8") == 0;
            ++i;
        } else if (std::strcmp(a, "--config") == 0 && value != nullptr && o.config.size() < 2) {
            o.config.push_back(value);
            ++i;
        } else if (std::strcmp(a, "--door") == 0 && value != nullptr) {
            o.door = argv + i + 1;
            break;
        } else if (std::strcmp(a, "--pipes") == 0) {
            o.pipes = true;
        } else if (std::strcmp(a, "--door-env") == 0 && value != nullptr) {
            o.doorEnvironment.push_back(value);
            ++i;
        } else if (std::strcmp(a, "--init") == 0 && value != nullptr) {
            o.init.push_back(value);
            ++i;
        } else if (std::strcmp(a, "--answer") == 0 && value != nullptr &&
                   (std::strcmp(value, "auto") == 0 || std::strcmp(value, "ata") == 0)) {
            o.autoAnswer = std::strcmp(value, "auto") == 0;
            ++i;
        } else if (a[0] != '-' && o.port.empty()) {
            o.port = a;
        } else {
            std::fprintf(stderr, "serialnode: cannot use \"%s\"%s\n%s", a,
                         value == nullptr && a[0] == '-' ? " without its value" : "", kUsage);
            return 2;
        }
    }
    if (o.port.empty()) {
        std::fprintf(stderr, "serialnode: no port given\n%s", kUsage);
        return 2;
    }
    // For tests only: a shorter wait for the modem's OK.
    unsigned long ms = 0;
    if (const char* wait = std::getenv("SERIALNODE_OK_WAIT_MS"); wait != nullptr && number(wait, 1, 60000, ms))
        o.okWait = std::chrono::milliseconds(ms);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    NodeOptions o;
    if (const int status = parse(argc, argv, o); status != 0) return status < 0 ? 0 : status;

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
    if (const std::string why = portRefusal(o.port.c_str()); !why.empty()) {
        std::fprintf(stderr, "serialnode: cannot use %s as a port: %s\n", o.port.c_str(), why.c_str());
        delete line;
        return 1;
    }
    if (line->Initialize() != 1) {
        // Asked first, before any other call can change the error.
        const std::string why = portOpenError();
        std::fprintf(stderr, "serialnode: cannot open the port %s: %s\n", o.port.c_str(), why.c_str());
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
    logLine(stdout, "serialnode: %s at %lu 8N1, line %u, %s%s", o.port.c_str(), static_cast<unsigned long>(o.speed),
            static_cast<unsigned>(o.line), how, idle);

    running = line;
    std::signal(SIGINT, stop);
    std::signal(SIGTERM, stop);
    const int status = serveCalls(*line, o, stdout);
    line->SetDTR(0);
    logLine(stdout, "serialnode: ended, DTR low");
    running = nullptr;
    delete line;
    return status;
}
