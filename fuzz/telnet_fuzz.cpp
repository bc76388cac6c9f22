// The telnet line's filter, as a client feeds it. The first byte picks text
// lines (CR pairs) or binary data and seeds the cut points; the rest is
// what the client sends. Fed whole and in pieces, the stream gives the same
// data, the same answers and the same terminal. Data a client sends, with
// telnet's escapes, comes out exactly as it was. And a filter's answers fed
// to a second filter, whose answers go back to the first, and so on, fall
// quiet within a few rounds, and the answers carry no data.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "programs/tcphost/telnet.h"

namespace {

struct Result {
    std::vector<uint8_t> data, replies;
};

// Feeds `in` to `f` in pieces of the given sizes (cycled), or whole.
Result feed(telnet::Filter& f, const uint8_t* in, size_t count, const std::vector<size_t>& pieces) {
    Result r;
    std::vector<uint8_t> data(count), replies(telnet::Filter::replyRoom(count));
    size_t at = 0, next = 0;
    while (at < count) {
        size_t n = pieces.empty() ? count : pieces[next++ % pieces.size()];
        if (n > count - at) n = count - at;
        size_t replyCount = 0;
        const size_t got = f.take(in + at, n, data.data(), replies.data(), replyCount);
        if (got > n || replyCount > telnet::Filter::replyRoom(n)) std::abort();
        r.data.insert(r.data.end(), data.begin(), data.begin() + static_cast<long>(got));
        r.replies.insert(r.replies.end(), replies.begin(), replies.begin() + static_cast<long>(replyCount));
        at += n;
    }
    return r;
}

bool sameTerminal(const telnet::Filter& a, const telnet::Filter& b) {
    return std::strcmp(a.terminal().type, b.terminal().type) == 0 && a.terminal().columns == b.terminal().columns &&
           a.terminal().rows == b.terminal().rows && a.terminalAnswered() == b.terminalAnswered();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
    if (size < 1) return 0;
    const bool crPairs = (input[0] & 1) != 0;
    uint32_t seed = input[0] >> 1;
    const uint8_t* in = input + 1;
    const size_t count = size - 1;

    // Whole, a byte at a time, and in pseudo-random pieces.
    std::vector<size_t> random;
    for (int i = 0; i < 16; ++i) {
        seed = seed * 1103515245u + 12345u;
        random.push_back(1 + (seed >> 16) % 7);
    }
    telnet::Filter whole(crPairs), single(crPairs), pieces(crPairs);
    const Result w = feed(whole, in, count, {});
    const Result s = feed(single, in, count, {1});
    const Result p = feed(pieces, in, count, random);
    if (w.data != s.data || w.data != p.data || w.replies != s.replies || w.replies != p.replies) std::abort();
    if (!sameTerminal(whole, single) || !sameTerminal(whole, pieces)) std::abort();

    // The input as data a client sends: 255 doubled, and in text lines a
    // CR sent as CR NUL.
    std::vector<uint8_t> sent;
    for (size_t i = 0; i < count; ++i) {
        sent.push_back(in[i]);
        if (in[i] == telnet::kIac) sent.push_back(telnet::kIac);
        if (crPairs && in[i] == 13) sent.push_back(0);
    }
    telnet::Filter client(crPairs);
    const Result d = feed(client, sent.data(), sent.size(), random);
    if (d.data.size() != count || (count > 0 && std::memcmp(d.data.data(), in, count) != 0) || !d.replies.empty())
        std::abort();

    // Two filters answering each other.
    telnet::Filter other(crPairs);
    std::vector<uint8_t> answers = w.replies;
    telnet::Filter* to = &other;
    telnet::Filter* from = &whole;
    int rounds = 0;
    while (!answers.empty()) {
        if (++rounds > 4 * telnet::Filter::kMostCycles + 4) std::abort();
        const Result r = feed(*to, answers.data(), answers.size(), {});
        // Answers are whole commands; the first filter may still be inside
        // one the client began, so only the second is asked.
        if (to == &other && !r.data.empty()) std::abort();
        answers = r.replies;
        std::swap(to, from);
    }
    return 0;
}
