// tcphost's command line, read in one place.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "programs/tcphost/protocol.h"


struct Listener {
    Protocol protocol = Protocol::Telnet;
    uint16_t port = 0;
};

struct HostOptions {
    // Empty when none was given: the service manager's sockets, else
    // telnet on 2323.
    std::vector<Listener> listeners;
    // The bare ports' protocol, and that of the service manager's sockets
    // it does not name: raw after a --raw without a port.
    Protocol bareProtocol = Protocol::Telnet;
    int lines = 64;
    std::string bind;  // empty: every address
    int perAddress = 0;  // 0: no limit
    unsigned perAddressBits = 32;  // counted by this prefix of the address
    // Node starts a second, over all callers and from one address.
    unsigned rate = 64;
    unsigned ratePerAddress = 16;
    char* const* door = nullptr;  // the door's command, null-terminated as argv is
    std::string logPath;  // empty: standard output
    // The run folder: the SSH host keys made at first start, and, when it
    // was given, a lock file per line in use.
    std::string runDir;
    bool runDirGiven = false;
    bool keepCalls = false;
    unsigned idleSeconds = 900;
    // A telnet or raw caller must send something within this, an SSH
    // caller log in; unless given, 60 s, or 30 s for SSH.
    unsigned loginSeconds = 60;
    bool loginGiven = false;
    bool utf8 = false;  // --charset utf-8
    std::vector<std::string> hostKeys;
    std::vector<std::string> webOrigins;
    std::vector<std::string> doorArguments;  // --pipes, --door-env NAME, for the node
    std::string user;  // empty: stay who we are
    bool proxyProtocol = false;
    std::vector<std::string> config;  // the engine's configuration arguments, as localcon's
};

// 0 to go on; -1 when the program is done (--help, --version); else the
// exit status, the reason written to standard error.
int parseHostOptions(int argc, char** argv, HostOptions& o);

extern const char kHostUsage[];
