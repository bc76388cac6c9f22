// The terminal key assembly and code page 437, without a terminal: the
// console hands them bytes and the time, so every gap is exact here.

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "transport/terminal/codepage.h"
#include "transport/terminal/keymap.h"

namespace {

namespace platform = comm::platform;
using platform::Assembled;
using platform::ConsoleKey;

// Every byte written to a UTF-8 terminal comes back as the same byte when
// the terminal sends it as a key.
TEST(CodePage437, EveryByteRoundTrips) {
    std::set<char16_t> characters;
    for (int b = 1; b < 256; ++b) {
        if (b == 27 || b == 127) continue;  // the Esc key and Backspace are keys of their own
        uint8_t sent[3] = {static_cast<uint8_t>(b)};
        size_t length = 1;
        if (b >= 0x80) {
            length = platform::cp437ToUtf8(static_cast<uint8_t>(b), sent);
            characters.insert(platform::kCp437High[b - 0x80]);
        }
        ConsoleKey key{};
        size_t used = 0;
        ASSERT_EQ(platform::decodeKey(sent, length, true, key, used), platform::Decoded::Key) << b;
        EXPECT_EQ(used, length) << b;
        EXPECT_EQ(key.character, b) << b;
    }
    EXPECT_EQ(characters.size(), 128u) << "two bytes share a character";
    EXPECT_EQ(platform::cp437FromCodePoint(0x4E2D), platform::kNoCp437Byte);
}

struct Arrival {
    int64_t atMs;
    std::string bytes;
};

// Keys taken after each arrival and at `takeAtMs`, each time until the
// assembly waits or is empty; the terminal sends UTF-8.
std::vector<int> assemble(const std::vector<Arrival>& arrivals, int64_t takeAtMs) {
    platform::KeyAssembly a;
    a.utf8 = true;
    std::vector<int> keys;
    const auto take = [&](int64_t now) {
        ConsoleKey key{};
        int waitMs = 0;
        while (platform::nextKey(a, now, true, key, waitMs) == Assembled::Key)
            keys.push_back(key.character ? key.character : -key.scanCode);
    };
    for (const Arrival& r : arrivals) {
        std::memcpy(a.pending + a.count, r.bytes.data(), r.bytes.size());
        platform::keysArrived(a, r.bytes.size(), r.atMs);
        take(r.atMs);
    }
    take(takeAtMs);
    return keys;
}

TEST(KeyAssembly, TheEscGapAcrossReads) {
    struct Case {
        const char* name;
        std::vector<Arrival> arrivals;
        int64_t takeAtMs;
        std::vector<int> keys;  // characters; minus the scan code for a key without one
    };
    const Case cases[] = {
        {"Up in one read", {{1000, "\x1b[A"}}, 1000, {-72}},
        {"Up split, within the gap", {{1000, "\x1b"}, {1049, "[A"}}, 1049, {-72}},
        {"Esc, then [A after the gap", {{1000, "\x1b"}, {1050, "[A"}}, 1050, {27, '[', 'A'}},
        {"a lone Esc waits for the gap", {{1000, "\x1b"}}, 1049, {}},
        {"a lone Esc after the gap", {{1000, "\x1b"}}, 1050, {27}},
        {"ESC [ then I within the gap: skipped", {{1000, "\x1b["}, {1010, "I"}}, 1100, {}},
        {"ESC [ then I after the gap", {{1000, "\x1b["}, {1060, "I"}}, 1060, {27, '[', 'I'}},
        {"two Esc presses", {{1000, "\x1b\x1b"}}, 1050, {27, 27}},
        {"Alt+Up split", {{1000, "\x1b\x1b"}, {1020, "[A"}}, 1020, {-72}},
        {"é split within the gap", {{1000, "\xc3"}, {1030, "\xa9"}}, 1030, {130}},
        {"é broken by the gap", {{1000, "\xc3"}, {1050, "\xa9"}}, 1050, {63, 63}},
        {"a 40-byte unknown sequence over two reads",
         {{1000, "\x1b[" + std::string(30, '1')}, {1001, std::string(7, '1') + "I"}, {1002, "b"}}, 1002, {'b'}},
        {"a long unknown sequence ended by the gap", {{1000, "\x1b[" + std::string(30, '1')}, {1100, "1b"}}, 1100,
         {'1', 'b'}},
    };
    for (const Case& c : cases) EXPECT_EQ(assemble(c.arrivals, c.takeAtMs), c.keys) << c.name;
}

// What the key test saw is what the reader takes, whatever came between.
TEST(KeyAssembly, AKeySeenIsTheKeyTaken) {
    platform::KeyAssembly a;
    std::memcpy(a.pending, "\x1b", 1);
    platform::keysArrived(a, 1, 1000);
    ConsoleKey seen{}, taken{};
    int waitMs = 0;
    EXPECT_EQ(platform::nextKey(a, 1010, false, seen, waitMs), Assembled::Wait);
    EXPECT_EQ(waitMs, 40);
    ASSERT_EQ(platform::nextKey(a, 1060, false, seen, waitMs), Assembled::Key);
    // The rest of a sequence the decoder skips arrives after the promise.
    std::memcpy(a.pending + a.count, "[1I", 3);
    platform::keysArrived(a, 3, 1061);
    ASSERT_EQ(platform::nextKey(a, 1061, true, taken, waitMs), Assembled::Key);
    EXPECT_EQ(taken.character, 27);
    EXPECT_EQ(seen.character, 27);
}

}  // namespace
