// tcphost's telnet line: the filter between the caller's bytes and the
// engine's, as tables over byte sequences, each also fed split at every
// position; and the line itself over the scripted platform (what it sends
// first, its answers, keys, and 255 and line feeds on output).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "programs/tcphost/telnet.h"
#include "transport/platform/scripted/script.h"

namespace {

namespace script = comm::platform::script;
using script::Call;

std::string s(std::initializer_list<int> bytes) {
    std::string out;
    for (int b : bytes) out.push_back(static_cast<char>(b));
    return out;
}

const uint8_t* u(const std::string& t) { return reinterpret_cast<const uint8_t*>(t.data()); }

struct Taken {
    std::string data, replies;
};

// Feeds `pieces` in turn to one filter.
Taken feed(const std::vector<std::string>& pieces) {
    telnet::Filter f;
    Taken t;
    for (const std::string& p : pieces) {
        std::string data(p.size(), '\0'), replies(p.size() + 2, '\0');
        size_t replyCount = 99;
        const size_t n = f.take(u(p), p.size(), reinterpret_cast<uint8_t*>(data.data()),
                                reinterpret_cast<uint8_t*>(replies.data()), replyCount);
        EXPECT_LE(n, p.size());
        EXPECT_LE(replyCount, p.size() + 2);
        t.data += data.substr(0, n);
        t.replies += replies.substr(0, replyCount);
    }
    return t;
}

constexpr int IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240;
constexpr int BINARY = 0, ECHO_ = 1, SGA = 3, TTYPE = 24, NAWS = 31, LINEMODE = 34;

struct FilterCase {
    const char* name;
    std::string in;
    std::string data;
    std::string replies;
};

const FilterCase kFilterCases[] = {
    {"plain text", "hello", "hello", ""},
    {"IAC IAC is one 255", s({'a', IAC, IAC, 'b'}), s({'a', IAC, 'b'}), ""},
    {"CR NUL is CR", s({'a', 13, 0, 'b'}), s({'a', 13, 'b'}), ""},
    {"CR LF is CR", s({'a', 13, 10, 'b'}), s({'a', 13, 'b'}), ""},
    {"a NUL after no CR stays", s({'a', 0, 'b'}), s({'a', 0, 'b'}), ""},
    {"a lone LF stays", s({'a', 10}), s({'a', 10}), ""},
    {"CR CR LF", s({13, 13, 10}), s({13, 13}), ""},
    {"255 after CR", s({13, IAC, IAC, 0}), s({13, IAC, 0}), ""},
    {"two-byte commands vanish", s({'a', IAC, 241, IAC, 246, IAC, 249, 'b'}), "ab", ""},
    {"subnegotiation vanishes", s({'x', IAC, SB, NAWS, 0, 80, 0, 24, IAC, SE, 'y'}), "xy", ""},
    {"IAC IAC inside a subnegotiation", s({IAC, SB, NAWS, 0, IAC, IAC, 0, 24, IAC, SE, 'z'}), "z", ""},
    // What the host offered is taken without an answer...
    {"DO what we offered", s({IAC, DO, ECHO_, IAC, DO, SGA, IAC, DO, BINARY}), "", ""},
    {"WILL what we asked for", s({IAC, WILL, BINARY}), "", ""},
    // ... anything else is refused, once.
    {"WILL others refused", s({IAC, WILL, TTYPE, IAC, WILL, NAWS, IAC, WILL, SGA, 'k'}), "k",
     s({IAC, DONT, TTYPE, IAC, DONT, NAWS, IAC, DONT, SGA})},
    {"DO others refused", s({IAC, DO, LINEMODE, IAC, DO, 5}), "", s({IAC, WONT, LINEMODE, IAC, WONT, 5})},
    {"WONT and DONT of what is off: no answer", s({IAC, WONT, TTYPE, IAC, DONT, LINEMODE}), "", ""},
    {"a refusal of what we offered: no answer", s({IAC, DONT, ECHO_, IAC, WONT, BINARY}), "", ""},
    {"turned off after it was on", s({IAC, DO, ECHO_, IAC, DONT, ECHO_, IAC, WILL, BINARY, IAC, WONT, BINARY}), "",
     s({IAC, WONT, ECHO_, IAC, DONT, BINARY})},
    {"asked again after a refusal", s({IAC, DONT, SGA, IAC, DO, SGA}), "", s({IAC, WILL, SGA})},
    {"a client's usual opening",
     s({IAC, DO, SGA, IAC, WILL, TTYPE, IAC, WILL, NAWS, IAC, DO, ECHO_, IAC, WILL, BINARY, 'q', 13, 0}),
     s({'q', 13}), s({IAC, DONT, TTYPE, IAC, DONT, NAWS})},
};

TEST(TelnetFilter, Cases) {
    for (const FilterCase& c : kFilterCases) {
        const Taken whole = feed({c.in});
        EXPECT_EQ(whole.data, c.data) << c.name;
        EXPECT_EQ(whole.replies, c.replies) << c.name;
        for (size_t cut = 1; cut < c.in.size(); ++cut) {
            const Taken split = feed({c.in.substr(0, cut), c.in.substr(cut)});
            EXPECT_EQ(split.data, c.data) << c.name << ", split at " << cut;
            EXPECT_EQ(split.replies, c.replies) << c.name << ", split at " << cut;
        }
        // And a byte at a time.
        std::vector<std::string> bytes;
        for (char b : c.in) bytes.emplace_back(1, b);
        const Taken single = feed(bytes);
        EXPECT_EQ(single.data, c.data) << c.name << ", byte by byte";
        EXPECT_EQ(single.replies, c.replies) << c.name << ", byte by byte";
    }
}

TEST(TelnetFilter, OutputEscapes) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"plain", "plain"},
        {s({IAC}), s({IAC, IAC})},
        {s({'a', IAC, IAC, 'b'}), s({'a', IAC, IAC, IAC, IAC, 'b'})},
        {"one\ntwo\n", "one\r\ntwo\r\n"},
        {"crlf\r\nstays", "crlf\r\nstays"},
        {"\r", "\r"},
        {"\n\n", "\r\n\r\n"},
    };
    for (const Case& c : cases) {
        std::string out(2 * c.in.size(), '\0');
        bool afterCr = false;
        const size_t n = telnet::escape(u(c.in), c.in.size(), reinterpret_cast<uint8_t*>(out.data()), afterCr);
        EXPECT_EQ(out.substr(0, n), c.out) << c.in;
        // Split at every position: the CR before a line feed carries over.
        for (size_t cut = 1; cut < c.in.size(); ++cut) {
            std::string joined(2 * c.in.size(), '\0');
            bool carry = false;
            size_t m = telnet::escape(u(c.in), cut, reinterpret_cast<uint8_t*>(joined.data()), carry);
            m += telnet::escape(u(c.in) + cut, c.in.size() - cut, reinterpret_cast<uint8_t*>(joined.data()) + m, carry);
            EXPECT_EQ(joined.substr(0, m), c.out) << c.in << ", split at " << cut;
        }
    }
}

// A terminal's keys as the PC console gives them.
TEST(TelnetFilter, TerminalKeys) {
    struct Case {
        const char* name;
        std::string in, out;
    };
    const Case cases[] = {
        {"letters", "ab", "ab"},
        {"Up", "\x1b[A", s({0, 72})},
        {"Up in application mode", "\x1bOA", s({0, 72})},
        {"F1", "\x1bOP", s({0, 59})},
        {"Delete", "\x1b[3~", s({0, 83})},
        {"Backspace as DEL", s({127}), s({8})},
        {"Enter", "\r", "\r"},
        {"a lone Esc", "\x1b", "\x1b"},
        {"Esc cut off after [", "\x1b[", "\x1b["},
        {"keys after a sequence", "\x1b[Bx", s({0, 80, 'x'})},
    };
    for (const Case& c : cases) {
        std::string out(2 * c.in.size(), '\0');
        const size_t n = telnet::translateKeys(u(c.in), c.in.size(), reinterpret_cast<uint8_t*>(out.data()));
        EXPECT_EQ(out.substr(0, n), c.out) << c.name;
    }
}

class ScriptedTelnet : public ::testing::Test {
public:
    void SetUp() override {
        script::reset();
        line.Sock = 9;
    }
    void TearDown() override {
        line.Sock = 0;
        script::reset();
    }

    std::string sent() const {
        std::string all;
        for (const std::string& w : script::current().socket.sent) all += w;
        return all;
    }

    TTelnet line;
};

TEST_F(ScriptedTelnet, OpensWithItsOffers) {
    line.Open();
    EXPECT_EQ(sent(), s({IAC, WILL, ECHO_, IAC, WILL, SGA, IAC, DO, BINARY, IAC, WILL, BINARY}));
}

// Commands between keys are answered and never reach the engine, also when
// a read brings nothing else; keys come as the console's.
TEST_F(ScriptedTelnet, ReadsKeysAndAnswersCommands) {
    auto& the = script::current();
    the.socket.receives.push_back({1, 0, s({IAC, WILL, TTYPE, IAC, DO, ECHO_})});
    the.socket.receives.push_back({1, 0, s({'a', 13, 0, 27, '[', 'A', IAC, IAC, IAC})});
    the.socket.receives.push_back({1, 0, s({SB, 24, 1, IAC, SE, 'z'})});
    std::string got;
    for (int i = 0; i < 6; ++i) got.push_back(static_cast<char>(line.ReadByte()));
    EXPECT_EQ(got, s({'a', 13, 0, 72, IAC, 'z'}));
    EXPECT_EQ(sent(), s({IAC, DONT, TTYPE}));
    EXPECT_EQ(line.BytesReady(), 0);
}

TEST_F(ScriptedTelnet, BytesReadyIgnoresReadsThatBringOnlyCommands) {
    auto& the = script::current();
    the.socket.receives.push_back({1, 0, s({IAC, DO, SGA})});
    EXPECT_EQ(line.BytesReady(), 0);
    the.socket.receives.push_back({1, 0, s({IAC, 241})});
    the.socket.receives.push_back({1, 0, "k"});
    EXPECT_EQ(line.BytesReady(), 1);
    uint8_t dest[4];
    EXPECT_EQ(line.ReadBytes(dest, 4), 1);
    EXPECT_EQ(dest[0], 'k');
}

TEST_F(ScriptedTelnet, OutputDoubles255AndEndsLinesWithCrLf) {
    std::string text = s({'a', IAC, 'b', '\n'});
    uint8_t* data = reinterpret_cast<uint8_t*>(text.data());
    line.SendBytes(data, 4);
    line.SendByte(IAC);
    line.BufferBytes(data, 4);
    line.BufferByte('\n');
    line.BufferByte(IAC);
    line.UnbufferBytes();
    EXPECT_EQ(sent(), s({'a', IAC, IAC, 'b', 13, 10, IAC, IAC}) + s({'a', IAC, IAC, 'b', 13, 10, 13, 10, IAC, IAC}));
}

TEST_F(ScriptedTelnet, AbortAndDroppedStopReadsAsOnThePlainLine) {
    script::current().socket.receives.push_back({1, 0, "ab"});
    ASSERT_EQ(line.BytesReady(), 1);
    line.Abort = 1;
    EXPECT_EQ(line.ReadByte(), 0);
    EXPECT_EQ(line.BytesReady(), 0);
    line.Abort = 0;
    EXPECT_EQ(line.ReadByte(), 'a');
    line.Dropped = 1;
    EXPECT_EQ(line.ReadByte(), 0);
}

}  // namespace
