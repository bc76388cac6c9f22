// The PROXY protocol's header (HAProxy's, versions 1 and 2), which a TCP
// load balancer sends first on each connection it makes to the host, to
// say whose connection it is. Read only with --proxy-protocol, where every
// caller is the balancer's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace proxy {

// The longest header taken: version 1's 107 bytes, or version 2's 16 and
// up to 520 of addresses and extensions.
constexpr size_t kLongest = 536;

struct Header {
    enum class Kind {
        NeedMore,  // a header so far: more bytes are wanted
        Invalid,   // no header, or a broken one (`why` says which)
        Proxied,   // a caller's connection: `address` and `port` are its
        Local,     // the balancer's own (a health check, v2 LOCAL, v1 UNKNOWN)
    };
    Kind kind = Kind::NeedMore;
    size_t length = 0;     // the header's bytes, when complete
    uint32_t address = 0;  // IPv4, first octet most significant
    uint16_t port = 0;
    std::string why;
};

// The header at the start of the `count` bytes at `bytes`.
Header parse(const uint8_t* bytes, size_t count);

}  // namespace proxy
