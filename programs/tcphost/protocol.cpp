/*
 * One table is searched both ways, so a name given out by protocolName is read back by
 * protocolNamed; names must match exactly, and an unknown one leaves `p` as it was.
 */
#include "programs/tcphost/protocol.h"

#include <cstring>

namespace {

const struct {
    Protocol protocol;
    const char* name;
} kProtocols[] = {{Protocol::Telnet, "telnet"}, {Protocol::Raw, "raw"}, {Protocol::Ssh, "ssh"}, {Protocol::Web, "web"}};

}  // namespace

const char* protocolName(Protocol p) {
    for (const auto& k : kProtocols)
        if (k.protocol == p) return k.name;
    return "?";
}

bool protocolNamed(const char* name, Protocol& p) {
    for (const auto& k : kProtocols) {
        if (std::strcmp(k.name, name) != 0) continue;
        p = k.protocol;
        return true;
    }
    return false;
}
