// The PROXY header reader: versions 1 and 2, whole, in pieces, broken,
// and too long; the caller's data after it is never taken.

#include <gtest/gtest.h>

#include <string>

#include "programs/tcphost/proxy_header.h"

namespace {

using Kind = proxy::Header::Kind;

// Builds a version 2 header: the signature, a byte with version 2 in its high half and the command
// in its low half, the family, then the length of what follows, high byte first. That makes 16
// bytes before the addresses; 600 bytes of them give the length bytes 0x02 and 0x58.
std::string v2(uint8_t command, uint8_t family, const std::string& addresses) {
    // The length is given because the signature holds a zero byte, at which a plain C string would
    // end after 4 characters.
    std::string h("\r\n\r\n\0\r\nQUIT\n", 12);
    h += static_cast<char>(0x20 | command);
    h += static_cast<char>(family);
    h += static_cast<char>(addresses.size() >> 8);
    h += static_cast<char>(addresses.size() & 0xFF);
    return h + addresses;
}

// 127.0.0.5:40000 to 127.0.0.1:2323, and a TLV of 4 bytes after.
const std::string kV2Tcp4 = v2(1, 0x11, std::string("\x7f\0\0\x05\x7f\0\0\x01\x9c\x40\x09\x13", 12) + std::string("\x04\0\x01x", 4));

// Passes the bytes from the very first on, so a header arriving in pieces is tested as a growing
// prefix.
proxy::Header parse(const std::string& s) { return proxy::parse(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }

TEST(ProxyHeader, Cases) {
    struct Case {
        const char* name;
        std::string bytes;
        Kind kind;
        size_t length;
        uint32_t address;
        uint16_t port;
    };
    const std::string v1 = "PROXY TCP4 127.0.0.6 127.0.0.1 51000 2323\r\n";
    const Case cases[] = {
        {"v1", v1 + "keys", Kind::Proxied, v1.size(), 0x7F000006, 51000},
        {"v1 unknown", "PROXY UNKNOWN\r\n", Kind::Local, 15, 0, 0},
        {"v1 unknown with fields", "PROXY UNKNOWN ffff::1 ::1 1 2\r\nx", Kind::Local, 31, 0, 0},
        {"v1 cut", "PROXY TCP4 127.0.0.6 127.0", Kind::NeedMore, 0, 0, 0},
        {"v1 start", "PRO", Kind::NeedMore, 0, 0, 0},
        {"v1 TCP6", "PROXY TCP6 ::1 ::1 1 2\r\n", Kind::Invalid, 0, 0, 0},
        {"v1 bad address", "PROXY TCP4 127.0.0.256 127.0.0.1 1 2\r\n", Kind::Invalid, 0, 0, 0},
        {"v1 bad port", "PROXY TCP4 127.0.0.6 127.0.0.1 65536 2\r\n", Kind::Invalid, 0, 0, 0},
        {"v1 leading zero port", "PROXY TCP4 127.0.0.6 127.0.0.1 080 2\r\n", Kind::Invalid, 0, 0, 0},
        {"v1 two spaces", "PROXY TCP4  127.0.0.6 127.0.0.1 1 2\r\n", Kind::Invalid, 0, 0, 0},
        {"v1 seven fields", "PROXY TCP4 127.0.0.6 127.0.0.1 1 2 3\r\n", Kind::Invalid, 0, 0, 0},
        {"v1 never ends", "PROXY TCP4 " + std::string(200, '1'), Kind::Invalid, 0, 0, 0},
        {"no header", "GET / HTTP/1.1\r\n", Kind::Invalid, 0, 0, 0},
        {"telnet's first bytes", "\xff\xfd\x01", Kind::Invalid, 0, 0, 0},
        {"v2 tcp4", kV2Tcp4 + "keys", Kind::Proxied, kV2Tcp4.size(), 0x7F000005, 40000},
        {"v2 local", v2(0, 0x00, ""), Kind::Local, 16, 0, 0},
        {"v2 unspec", v2(1, 0x00, ""), Kind::Local, 16, 0, 0},
        {"v2 tcp6", v2(1, 0x21, std::string(36, '\0')), Kind::Invalid, 0, 0, 0},
        {"v2 short addresses", v2(1, 0x11, std::string(8, '\0')), Kind::Invalid, 0, 0, 0},
        {"v2 too long", v2(1, 0x11, std::string(600, '\0')), Kind::Invalid, 0, 0, 0},
        {"v2 bad version", std::string("\r\n\r\n\0\r\nQUIT\n\x11\x11\0\0", 16), Kind::Invalid, 0, 0, 0},
        {"v2 bad command", v2(2, 0x11, std::string(12, '\0')), Kind::Invalid, 0, 0, 0},
        {"v2 signature cut", std::string("\r\n\r\n\0", 5), Kind::NeedMore, 0, 0, 0},
        {"v2 addresses cut", kV2Tcp4.substr(0, 20), Kind::NeedMore, 0, 0, 0},
        {"nothing yet", "", Kind::NeedMore, 0, 0, 0},
    };
    for (const Case& c : cases) {
        const proxy::Header h = parse(c.bytes);
        // Compared as int so that a failure prints plain numbers; h.why adds the reader's own
        // reason.
        EXPECT_EQ(static_cast<int>(h.kind), static_cast<int>(c.kind)) << c.name << ": " << h.why;
        // Only a whole header has these values. In the NeedMore and Invalid rows the zeros are
        // fillers and are not compared.
        if (c.kind == Kind::Proxied || c.kind == Kind::Local) {
            EXPECT_EQ(h.length, c.length) << c.name;
            EXPECT_EQ(h.address, c.address) << c.name;
            EXPECT_EQ(h.port, c.port) << c.name;
        }
        if (c.kind == Kind::Invalid) {
            // A refusal must say why, though the wording is left open.
            EXPECT_FALSE(h.why.empty()) << c.name;
        }
    }
}

// Every prefix of a whole header wants more, never a wrong answer.
TEST(ProxyHeader, EveryPrefixWantsMore) {
    // Runs from the empty string to one byte short of the whole. The version 1 line still wants
    // more with only its LF missing, and the version 2 header does at 28 bytes, where the
    // addresses are complete but the 4 bytes of the TLV, counted in its length, are not.
    for (const std::string& whole : {std::string("PROXY TCP4 10.1.2.3 10.0.0.1 4000 23\r\n"), kV2Tcp4}) {
        for (size_t n = 0; n < whole.size(); ++n)
            EXPECT_EQ(static_cast<int>(parse(whole.substr(0, n)).kind), static_cast<int>(Kind::NeedMore)) << n;
        // The last byte alone must turn the answer, so the loop above did not pass on a header
        // that is never accepted.
        EXPECT_EQ(static_cast<int>(parse(whole).kind), static_cast<int>(Kind::Proxied));
    }
}

}  // namespace
