// The serial node's NO CARRIER filter, fed as the node feeds it: pieces
// that arrive at given times, with the held bytes let out (expire) before
// some of them. The keys must be exactly the bytes before the first
// CR LF NO CARRIER whose bytes all came within the hold time of its first
// (every byte, when there is none), and the call is over exactly when
// there is one. No call writes more keys than it may.
//
// Input: records of a header byte (low 4 bits: the piece's length, 0 to
// 15), a time byte (low 7 bits: ms since the piece before, doubled; high
// bit: expire before the piece), then the piece's bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "programs/serialnode/result_filter.h"

namespace {

struct Piece {
    int64_t ms;
    bool expireFirst;
    std::string bytes;
};

std::vector<Piece> read(const uint8_t* data, size_t size) {
    std::vector<Piece> pieces;
    int64_t now = 0;
    size_t i = 0;
    while (i + 2 <= size) {
        const size_t length = data[i] & 15;
        const uint8_t time = data[i + 1];
        i += 2;
        now += (time & 127) * 2;
        const size_t n = length < size - i ? length : size - i;
        pieces.push_back({now, (time & 128) != 0, std::string(reinterpret_cast<const char*>(data + i), n)});
        i += n;
    }
    return pieces;
}

// A buffer of exactly the room a call may use, so that the address
// sanitizer sees a key written past it.
struct Room {
    explicit Room(size_t n) : bytes(n) {}
    void keep(std::string& keys, size_t n) const {
        if (n > bytes.size()) std::abort();
        keys.append(reinterpret_cast<const char*>(bytes.data()), n);
    }
    std::vector<uint8_t> bytes;
};

// What the keys must be: a NO CARRIER counts when no expire came after its
// first byte's hold time and before its last byte.
std::string expected(const std::vector<Piece>& pieces, bool& noCarrier) {
    std::string all;
    std::vector<size_t> pieceOf;
    for (size_t p = 0; p < pieces.size(); ++p) {
        all += pieces[p].bytes;
        pieceOf.resize(all.size(), p);
    }
    noCarrier = false;
    for (size_t at = all.find(modem::kNoCarrier); at != std::string::npos; at = all.find(modem::kNoCarrier, at + 1)) {
        const size_t first = pieceOf[at], last = pieceOf[at + modem::kNoCarrierLength - 1];
        bool cut = false;
        for (size_t p = first + 1; p <= last; ++p)
            cut = cut || (pieces[p].expireFirst && pieces[p].ms >= pieces[first].ms + modem::kHoldMs);
        if (!cut) {
            noCarrier = true;
            return all.substr(0, at);
        }
    }
    return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<Piece> pieces = read(data, size);
    modem::ResultFilter filter;
    std::string keys;
    int64_t last = 0;
    for (const Piece& p : pieces) {
        if (p.expireFirst) {
            Room room(modem::kNoCarrierLength);
            room.keep(keys, filter.expire(p.ms, room.bytes.data()));
        }
        Room room(p.bytes.size() + modem::kNoCarrierLength);
        room.keep(keys, filter.take(reinterpret_cast<const uint8_t*>(p.bytes.data()), p.bytes.size(), p.ms,
                                    room.bytes.data()));
        if (filter.held() >= modem::kNoCarrierLength) std::abort();
        last = p.ms;
    }
    Room room(modem::kNoCarrierLength);
    room.keep(keys, filter.expire(last + modem::kHoldMs, room.bytes.data()));
    bool noCarrier = false;
    if (keys != expected(pieces, noCarrier) || filter.noCarrier() != noCarrier || filter.held() != 0) std::abort();
    return 0;
}
