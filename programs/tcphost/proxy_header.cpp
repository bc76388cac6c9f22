/*
 * Reads the PROXY header at the start of a connection from the bytes that have come so far.
 * parse() tells the version by its signature and hands over to that version's reader. Nothing is
 * kept between calls: a default Header means that more bytes are needed, and the caller tries
 * again with all of them from the first. A complete header gives its length, so that the caller's
 * own bytes can be found behind it.
 */
#include "programs/tcphost/proxy_header.h"

#include <cstring>

#include "programs/common/number.h"
#include "programs/common/sockets.h"

namespace proxy {

namespace {

// Holds a zero byte, so it must be compared by length with memcmp, not as a C string.
constexpr uint8_t kSignature[12] = {0x0D, 0x0A, 0x0D, 0x0A, 0x00, 0x0D, 0x0A, 0x51, 0x55, 0x49, 0x54, 0x0A};
constexpr char kV1[] = "PROXY ";

Header invalid(const std::string& why) {
    Header h;
    h.kind = Header::Kind::Invalid;
    h.why = why;
    return h;
}

// "PROXY TCP4 SOURCE DESTINATION SPORT DPORT\r\n", or "PROXY UNKNOWN ...\r\n".
Header version1(const uint8_t* bytes, size_t count) {
    constexpr size_t kV1Longest = 107;
    const char* text = reinterpret_cast<const char*>(bytes);
    size_t end = 0;
    while (end + 1 < count && !(text[end] == '\r' && text[end + 1] == '\n')) ++end;
    // No line end yet, which includes a '\r' as the last byte whose '\n' is still to come. With
    // 106 bytes the header may still end in time; with 107 it cannot.
    if (end + 1 >= count) {
        if (count >= kV1Longest) return invalid("a version 1 header longer than 107 bytes");
        Header more;
        return more;
    }
    // Needed as well as the check above, since one read may bring a long line together with its
    // end.
    if (end + 2 > kV1Longest) return invalid("a version 1 header longer than 107 bytes");
    const std::string line(text, end);
    Header h;
    h.length = end + 2;
    // The fourteenth character must be a space or absent, so "UNKNOWNX" is not taken for UNKNOWN.
    // What follows the space is ignored.
    if (line.compare(0, 13, "PROXY UNKNOWN") == 0 && (line.size() == 13 || line[13] == ' ')) {
        h.kind = Header::Kind::Local;
        return h;
    }
    // Exactly six fields, each separated by one space.
    std::string field[6];
    size_t n = 0, at = 0;
    bool beyond = false;
    for (;;) {
        const size_t space = line.find(' ', at);
        const std::string f = line.substr(at, space == std::string::npos ? std::string::npos : space - at);
        if (n < 6) field[n] = f;
        ++n;
        if (space == std::string::npos) break;
        at = space + 1;
        // A space after the sixth field means a seventh, even an empty one. Two spaces in a row
        // make an empty field too, so they are refused as well.
        beyond = n >= 6;
        if (beyond) break;
    }
    if (n != 6 || beyond) return invalid("a version 1 header without six fields");
    if (field[1] == "TCP6") return invalid("an IPv6 caller, which this host does not serve");
    if (field[1] != "TCP4") return invalid("a version 1 header for " + field[1]);
    uint32_t source = 0, destination = 0;
    uint64_t sport = 0, dport = 0;
    // The destination is checked but not kept. A port of "0" passes, "080" does not.
    if (!net::parseAddress(field[2].c_str(), source) || !net::parseAddress(field[3].c_str(), destination) ||
        !common::parseNumber(field[4].c_str(), 0, 65535, sport) || !common::parseNumber(field[5].c_str(), 0, 65535, dport) ||
        (field[4].size() > 1 && field[4][0] == '0') || (field[5].size() > 1 && field[5][0] == '0'))
        return invalid("a version 1 header with a bad address or port");
    h.kind = Header::Kind::Proxied;
    h.address = source;
    h.port = static_cast<uint16_t>(sport);
    return h;
}

Header version2(const uint8_t* bytes, size_t count) {
    if (count < 16) return Header{};
    const uint8_t versionCommand = bytes[12];
    const uint8_t family = bytes[13];
    // High byte first, and without the 16 fixed bytes: 0x00 0x0C is 12, a header of 28 bytes in
    // all.
    const size_t length = static_cast<size_t>(bytes[14]) << 8 | bytes[15];
    if ((versionCommand >> 4) != 2) return invalid("a version 2 signature with version " + std::to_string(versionCommand >> 4));
    // Comes before the wait for the rest, so that an overlong header is refused at once.
    if (16 + length > kLongest) return invalid("a version 2 header of " + std::to_string(16 + length) + " bytes");
    if (count < 16 + length) return Header{};
    Header h;
    h.length = 16 + length;
    const uint8_t command = versionCommand & 0x0F;
    // Decided before the family is looked at, which does not matter here; the length still covers
    // any addresses sent along.
    if (command == 0) {
        h.kind = Header::Kind::Local;
        return h;
    }
    if (command != 1) return invalid("a version 2 header with command " + std::to_string(command));
    // TCP over IPv4: four bytes of source, four of destination, two ports.
    if (family == 0x00) {
        h.kind = Header::Kind::Local;  // UNSPEC: the balancer's own
        return h;
    }
    if (family == 0x21) return invalid("an IPv6 caller, which this host does not serve");
    if (family != 0x11) return invalid("a version 2 header for family " + std::to_string(family));
    // More than 12 is accepted: what follows the ports is not read, but counts in `h.length`.
    if (length < 12) return invalid("a version 2 header too short for its addresses");
    const uint8_t* a = bytes + 16;
    h.kind = Header::Kind::Proxied;
    h.address = uint32_t{a[0]} << 24 | uint32_t{a[1]} << 16 | uint32_t{a[2]} << 8 | a[3];
    // The source port, behind both addresses: 0x1F 0x90 gives 8080.
    h.port = static_cast<uint16_t>(a[8] << 8 | a[9]);
    return h;
}

}  // namespace

Header parse(const uint8_t* bytes, size_t count) {
    if (count == 0) return Header{};
    // Which version: as much of either signature as has come must match.
    const size_t v2 = count < sizeof kSignature ? count : sizeof kSignature;
    // The two signatures differ in their first byte, so one byte is enough to settle which is
    // meant; a matching part of one asks for more.
    if (std::memcmp(bytes, kSignature, v2) == 0) return count < sizeof kSignature ? Header{} : version2(bytes, count);
    const size_t v1 = count < sizeof kV1 - 1 ? count : sizeof kV1 - 1;
    if (std::memcmp(bytes, kV1, v1) == 0) return count < sizeof kV1 - 1 ? Header{} : version1(bytes, count);
    return invalid("no PROXY header");
}

}  // namespace proxy
