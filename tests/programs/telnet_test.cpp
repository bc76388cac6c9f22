// tcphost's telnet line: the filter between the caller's bytes and the
// engine's, as tables over byte sequences, each also fed split at every
// position; and the line itself over the scripted platform (what it sends
// first, its answers, keys, and 255 and line feeds on output).

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "programs/tcphost/telnet.h"
#include "transport/platform/scripted/script.h"
#include "transport/platform/socket.h"

namespace {

namespace script = comm::platform::script;
using script::Call;

// Takes ints so that protocol values above 127 can be listed beside characters, and appends one
// byte at a time, so a 0 in the list stays in the string instead of ending it.
std::string s(std::initializer_list<int> bytes) {
    std::string out;
    for (int b : bytes) out.push_back(static_cast<char>(b));
    return out;
}

// The pointer looks into t's own storage, so it holds only while that string lives and is not
// resized.
const uint8_t* u(const std::string& t) { return reinterpret_cast<const uint8_t*>(t.data()); }

// The sum of everything one filter gave back over a run of pieces. The two terminal fields are
// read once, after the last piece.
struct Taken {
    std::string data, replies;
    telnet::Terminal terminal;
    bool answered = false;
};

// Feeds `pieces` in turn to one filter.
Taken feed(const std::vector<std::string>& pieces, bool crPairs = true) {
    // One filter serves all the pieces, so a command cut between two of them can only come out
    // right if the filter keeps its state from one take to the next.
    telnet::Filter f(crPairs);
    Taken t;
    std::string data, replies;
    for (const std::string& p : pieces) {
        data.assign(p.size(), '\0');
        // The caller provides the room for replies, and replyRoom gives the most that a piece of
        // this size may need.
        replies.assign(telnet::Filter::replyRoom(p.size()), '\0');
        // A count that take has to overwrite. Left at 99, it would either break the bound checked
        // below or add zero bytes to the replies, so a forgotten count cannot pass as no replies.
        size_t replyCount = 99;
        const size_t n = f.take(u(p), p.size(), reinterpret_cast<uint8_t*>(data.data()),
                                reinterpret_cast<uint8_t*>(replies.data()), replyCount);
        EXPECT_LE(n, p.size());
        EXPECT_LE(replyCount, telnet::Filter::replyRoom(p.size()));
        // The buffer is as long as the piece, but escapes and commands shrink the data, so only
        // the first n bytes count.
        t.data += data.substr(0, n);
        t.replies += replies.substr(0, replyCount);
    }
    t.terminal = f.terminal();
    t.answered = f.terminalAnswered();
    return t;
}

// Command bytes run from 240 up and option numbers are small, so a value such as 24 is an option
// only where it follows a command, and plain data elsewhere.
constexpr int IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240;
constexpr int BINARY = 0, ECHO_ = 1, SGA = 3, STATUS = 5, TTYPE = 24, NAWS = 31, LINEMODE = 34;
constexpr int IS = 0, SEND = 1;

std::string times(const std::string& piece, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += piece;
    return out;
}

// The question sent back when a client agrees to tell its terminal type. It has to stand above
// kFilterCases, which copies it while the file's globals are initialized from top to bottom.
const std::string kAskType = s({IAC, SB, TTYPE, SEND, IAC, SE});

// One input with everything it must lead to. The terminal fields are compared in every case, so
// their defaults are a claim too: a case that leaves them out says that no type or size was taken.
struct FilterCase {
    const char* name;
    std::string in;
    std::string data;
    std::string replies;
    // The terminal the client told, when the case is about it.
    std::string type = "";
    int columns = 0, rows = 0;
};

// NAWS carries width and height as two bytes each, high byte first: 0 132 0 43 is 132 by 43. In 1
// 255 255 0 24 the doubled 255 is one byte, so the width is 1 * 256 + 255 = 511. In the endless
// off and on case, each WONT and WILL gets DONT and DO for kMostCycles - 1 turns; the next turn
// gets DONT twice, and the remaining turns get nothing.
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
    {"subnegotiation vanishes", s({'x', IAC, SB, STATUS, 0, 80, 0, 24, IAC, SE, 'y'}), "xy", ""},
    {"IAC IAC inside a subnegotiation", s({IAC, SB, STATUS, 0, IAC, IAC, 0, 24, IAC, SE, 'z'}), "z", ""},
    // What the host offered or asked for is taken without an answer...
    {"DO what we offered", s({IAC, DO, ECHO_, IAC, DO, SGA, IAC, DO, BINARY}), "", ""},
    {"WILL what we asked for", s({IAC, WILL, BINARY, IAC, WILL, NAWS}), "", ""},
    {"WILL TERMINAL-TYPE: its type is asked for", s({IAC, WILL, TTYPE}), "", kAskType},
    // ... anything else is refused, once.
    {"WILL others refused", s({IAC, WILL, STATUS, IAC, WILL, LINEMODE, IAC, WILL, SGA, 'k'}), "k",
     s({IAC, DONT, STATUS, IAC, DONT, LINEMODE, IAC, DONT, SGA})},
    {"DO others refused", s({IAC, DO, LINEMODE, IAC, DO, 5}), "", s({IAC, WONT, LINEMODE, IAC, WONT, 5})},
    {"WONT and DONT of what is off: no answer", s({IAC, WONT, STATUS, IAC, DONT, LINEMODE}), "", ""},
    {"a refusal of what we offered: no answer", s({IAC, DONT, ECHO_, IAC, WONT, BINARY}), "", ""},
    {"turned off after it was on", s({IAC, DO, ECHO_, IAC, DONT, ECHO_, IAC, WILL, BINARY, IAC, WONT, BINARY}), "",
     s({IAC, WONT, ECHO_, IAC, DONT, BINARY})},
    {"offered again after a refusal", s({IAC, DONT, SGA, IAC, DO, SGA}), "", s({IAC, WILL, SGA})},
    // RFC 1143: the answers to our own requests are never taken for new
    // requests, and a request is answered only when it changes the state.
    {"an agreement repeated: no answer", times(s({IAC, DO, ECHO_, IAC, WILL, BINARY}), 5), "", ""},
    {"a retraction and a re-offer in one burst, at the start", s({IAC, WONT, BINARY, IAC, WILL, BINARY}), "",
     s({IAC, DO, BINARY})},
    {"a retraction and a re-offer once it is on", s({IAC, WILL, BINARY, IAC, WONT, BINARY, IAC, WILL, BINARY}), "",
     s({IAC, DONT, BINARY, IAC, DO, BINARY})},
    {"a refusal repeated is refused once", times(s({IAC, WILL, STATUS, IAC, DO, LINEMODE}), 1000), "",
     s({IAC, DONT, STATUS, IAC, WONT, LINEMODE})},
    {"withdrawn, then asked again: refused again", s({IAC, WILL, STATUS, IAC, WONT, STATUS, IAC, WILL, STATUS}), "",
     s({IAC, DONT, STATUS, IAC, DONT, STATUS})},
    {"an option turned off and on without end is refused after a few turns",
     s({IAC, WILL, BINARY}) + times(s({IAC, WONT, BINARY, IAC, WILL, BINARY}), 50), "",
     times(s({IAC, DONT, BINARY, IAC, DO, BINARY}), telnet::Filter::kMostCycles - 1) + s({IAC, DONT, BINARY}) +
         s({IAC, DONT, BINARY})},
    {"a client's usual opening",
     s({IAC, DO, SGA, IAC, WILL, TTYPE, IAC, WILL, NAWS, IAC, DO, ECHO_, IAC, WILL, BINARY, 'q', 13, 0}),
     s({'q', 13}), kAskType},
    // The caller's terminal.
    {"TERMINAL-TYPE IS, in lower case",
     s({IAC, WILL, TTYPE, IAC, SB, TTYPE, IS, 'X', 'T', 'E', 'R', 'M', '-', '2', '5', '6', IAC, SE, 'a'}), "a",
     kAskType, "xterm-256"},
    {"NAWS", s({IAC, WILL, NAWS, IAC, SB, NAWS, 0, 132, 0, 43, IAC, SE, 'b'}), "b", "", "", 132, 43},
    {"NAWS with a doubled 255", s({IAC, WILL, NAWS, IAC, SB, NAWS, 1, IAC, IAC, 0, 24, IAC, SE}), "", "", "", 511, 24},
    {"NAWS resized", s({IAC, WILL, NAWS, IAC, SB, NAWS, 0, 80, 0, 24, IAC, SE, IAC, SB, NAWS, 0, 100, 0, 30, IAC, SE}),
     "", "", "", 100, 30},
    {"NAWS and TERMINAL-TYPE before WILL are not taken",
     s({IAC, SB, NAWS, 0, 80, 0, 25, IAC, SE, IAC, SB, TTYPE, IS, 'v', 't', IAC, SE}), "", ""},
    {"a NAWS of the wrong length is not taken", s({IAC, WILL, NAWS, IAC, SB, NAWS, 0, 80, 0, IAC, SE}), "", ""},
    {"a type with a control byte is not taken",
     s({IAC, WILL, TTYPE, IAC, SB, TTYPE, IS, 'v', 27, 't', IAC, SE}), "", kAskType},
};

TEST(TelnetFilter, Cases) {
    for (const FilterCase& c : kFilterCases) {
        // The label in how tells which way of cutting the input failed, since the same
        // expectations are checked for each of them.
        const auto check = [&](const Taken& t, const std::string& how) {
            EXPECT_EQ(t.data, c.data) << c.name << how;
            EXPECT_EQ(t.replies, c.replies) << c.name << how;
            EXPECT_EQ(t.terminal.type, c.type) << c.name << how;
            EXPECT_EQ(t.terminal.columns, c.columns) << c.name << how;
            EXPECT_EQ(t.terminal.rows, c.rows) << c.name << how;
        };
        check(feed({c.in}), "");
        // Both halves are non-empty at each cut. Inputs of 1000 bytes or more skip this loop,
        // whose cost grows with the square of the length: the refusal repeated 1000 times is 6000
        // bytes, which would mean 5999 runs over all of them. They still run whole and byte by
        // byte.
        for (size_t cut = 1; cut < c.in.size() && c.in.size() < 1000; ++cut)
            check(feed({c.in.substr(0, cut), c.in.substr(cut)}), ", split at " + std::to_string(cut));
        // And a byte at a time.
        std::vector<std::string> bytes;
        // The count and character form makes a string of exactly one byte, also when that byte is
        // 0.
        for (char b : c.in) bytes.emplace_back(1, b);
        check(feed(bytes), ", byte by byte");
    }
}

// Whether both questions about the terminal count as answered.
TEST(TelnetFilter, TerminalAnswered) {
    // Both strings begin with WILL, because a subnegotiation for an option the client has not
    // agreed to is ignored.
    const std::string type = s({IAC, WILL, TTYPE, IAC, SB, TTYPE, IS, 'a', 'n', 's', 'i', IAC, SE});
    const std::string size = s({IAC, WILL, NAWS, IAC, SB, NAWS, 0, 80, 0, 24, IAC, SE});
    EXPECT_FALSE(feed({""}).answered);
    EXPECT_FALSE(feed({type}).answered);
    EXPECT_FALSE(feed({size}).answered);
    // Agreeing to an option only promises an answer. The question stays open until the
    // subnegotiation brings the value.
    EXPECT_FALSE(feed({s({IAC, WILL, TTYPE, IAC, WILL, NAWS})}).answered) << "willing, but not told yet";
    EXPECT_TRUE(feed({type + size}).answered);
    EXPECT_TRUE(feed({s({IAC, WONT, TTYPE, IAC, WONT, NAWS})}).answered) << "refused both";
    // The two questions are settled apart from each other, so a refusal of one and a value for the
    // other together count as answered.
    EXPECT_TRUE(feed({s({IAC, WONT, TTYPE}) + size}).answered);
}

// A flood of requests gets at most one answer per change of state.
TEST(TelnetFilter, FloodsOfRequests) {
    // The replies are those expected for the whole flood, not for each request in it.
    struct Case {
        const char* name;
        std::string request;
        std::string replies;
    };
    const Case cases[] = {
        {"WILL NAWS", s({IAC, WILL, NAWS}), ""},
        {"WILL TERMINAL-TYPE", s({IAC, WILL, TTYPE}), kAskType},
        {"DO ECHO", s({IAC, DO, ECHO_}), ""},
        {"WILL of a refused option", s({IAC, WILL, STATUS}), s({IAC, DONT, STATUS})},
        {"DO of a refused option", s({IAC, DO, LINEMODE}), s({IAC, WONT, LINEMODE})},
        {"WONT of what we asked for", s({IAC, WONT, BINARY}), ""},
    };
    for (const Case& c : cases) {
        // Three bytes 100000 times over, handed to a single take, so an answer for each request
        // would show as 300000 bytes of replies or more.
        const std::string flood = times(c.request, 100000);
        const Taken whole = feed({flood});
        EXPECT_EQ(whole.replies, c.replies) << c.name;
        std::vector<std::string> pieces;
        // 2048 is not a multiple of 3, so requests straddle the pieces: the first piece holds 682
        // whole requests and the first two bytes of the next, whose option comes with the second
        // piece.
        for (size_t at = 0; at < flood.size(); at += 2048) pieces.push_back(flood.substr(at, 2048));
        EXPECT_EQ(feed(pieces).replies, c.replies) << c.name << ", in pieces of 2048";
    }
}

// A subnegotiation that never ends holds no more than the filter's own
// room, however long it runs; the data after its end flows, and what it
// said is not taken.
TEST(TelnetFilter, EndlessSubnegotiation) {
    // Starts like a proper NAWS of 90 by 30, then runs on for a megabyte, far past the four bytes
    // a size takes.
    std::string sub = s({IAC, WILL, NAWS, IAC, SB, NAWS, 0, 90, 0, 30});
    sub += std::string(1 << 20, 'x');
    // A doubled 255 is one byte of content, so the subnegotiation is still open here. Only the IAC
    // SE in the next piece ends it, and "after" is the first data.
    sub += s({IAC, IAC});
    std::vector<std::string> pieces;
    for (size_t at = 0; at < sub.size(); at += 2048) pieces.push_back(sub.substr(at, 2048));
    pieces.push_back(s({IAC, SE}) + "after");
    // A well-formed size straight afterwards shows that the filter has recovered. It needs no new
    // WILL, as the option is still on from the start.
    pieces.push_back(s({IAC, SB, NAWS, 0, 100, 0, 40, IAC, SE, 'z'}));
    const Taken t = feed(pieces);
    EXPECT_EQ(t.data, "afterz");
    EXPECT_EQ(t.terminal.columns, 100);
    EXPECT_EQ(t.terminal.rows, 40);
    // The megabyte fed above is hundreds of times this limit, so it cannot be held inside the
    // object.
    static_assert(sizeof(telnet::Filter) < 4096, "a filter holds its state in a few KB");
}

// A door's binary data: every byte but IAC stands for itself.
TEST(TelnetFilter, BinaryData) {
    // With crPairs off, CR NUL and CR LF keep both bytes, where a filter for keys would make each
    // a single CR. The doubled 255 is still folded into one, because that escape belongs to telnet
    // itself.
    const std::string in = s({'a', 13, 0, 13, 10, IAC, IAC, 27, '[', 'A'});
    EXPECT_EQ(feed({in}, false).data, s({'a', 13, 0, 13, 10, IAC, 27, '[', 'A'}));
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
        // Twice the input is enough room, since a byte becomes two at most: 255 is doubled and a
        // bare line feed gains a CR.
        std::string out(2 * c.in.size(), '\0');
        // Passed by reference and carried between calls: it tells escape whether the last byte
        // before this buffer was a CR. It starts false, as nothing has gone out yet.
        bool afterCr = false;
        const size_t n = telnet::escape(u(c.in), c.in.size(), reinterpret_cast<uint8_t*>(out.data()), afterCr);
        EXPECT_EQ(out.substr(0, n), c.out) << c.in;
        // Split at every position: the CR before a line feed carries over.
        for (size_t cut = 1; cut < c.in.size(); ++cut) {
            std::string joined(2 * c.in.size(), '\0');
            bool carry = false;
            size_t m = telnet::escape(u(c.in), cut, reinterpret_cast<uint8_t*>(joined.data()), carry);
            // Writes on from where the first part ended, with the same carry. With "crlf\r\nstays"
            // cut at 5, the first part ends in CR and the second begins with the line feed;
            // without the carry the output would hold CR CR LF.
            m += telnet::escape(u(c.in) + cut, c.in.size() - cut, reinterpret_cast<uint8_t*>(joined.data()) + m, carry);
            EXPECT_EQ(joined.substr(0, m), c.out) << c.in << ", split at " << cut;
        }
    }
}

// A terminal's keys as the PC console gives them, assembled by the
// console's own rules across reads, at given times.
TEST(TerminalKeys, AsTheConsoleAssemblesThem) {
    // The time is handed to the key input along with the bytes, so the gap is tested to the
    // millisecond without any sleeping.
    struct Arrival {
        int64_t atMs;
        std::string bytes;
    };
    struct Case {
        const char* name;
        std::vector<Arrival> arrivals;
        // When the input is asked to settle, which decides whether an unfinished sequence goes on
        // waiting or is given up as keys of its own.
        int64_t settleAtMs;
        std::string keys;
        bool utf8 = false;
    };
    // The gap is 50 ms: a lone Esc is still held at 49 and is a key at 50. Keys without a
    // character come as two bytes, a 0 and then the key's code, so Up is 0 and 72. With utf8 set,
    // the bytes C3 A9 are one character, which is 130 in code page 437, and a character the code
    // page lacks becomes a question mark.
    const Case cases[] = {
        {"letters", {{0, "ab"}}, 0, "ab"},
        {"Up", {{0, "\x1b[A"}}, 0, s({0, 72})},
        {"Up in application mode", {{0, "\x1bOA"}}, 0, s({0, 72})},
        {"F1", {{0, "\x1bOP"}}, 0, s({0, 59})},
        {"Delete", {{0, "\x1b[3~"}}, 0, s({0, 83})},
        {"Backspace as DEL", {{0, s({127})}}, 0, s({8})},
        {"Enter", {{0, "\r"}}, 0, "\r"},
        {"a lone Esc waits for the gap", {{0, "\x1b"}}, 49, ""},
        {"a lone Esc after the gap", {{0, "\x1b"}}, 50, "\x1b"},
        {"Esc [ and B 2 ms later are Down", {{0, "\x1b["}, {2, "B"}}, 2, s({0, 80})},
        {"Esc, then [B after the gap", {{0, "\x1b"}, {50, "[B"}}, 100, "\x1b[B"},
        {"keys after a sequence", {{0, "\x1b[Bx"}}, 0, s({0, 80, 'x'})},
        {"a long unknown sequence is skipped", {{0, "\x1b[" + std::string(100, '1') + "~k"}}, 0, "k"},
        {"UTF-8 e acute", {{0, "\xc3\xa9"}}, 0, s({130}), true},
        {"UTF-8 split within the gap", {{0, "\xe2\x95"}, {3, "\x94"}}, 3, s({201}), true},
        {"no byte in code page 437", {{0, "\xe4\xb8\xad"}}, 0, "?", true},
        {"UTF-8 bytes as they are without utf8", {{0, "\xc3\xa9"}}, 0, "\xc3\xa9"},
    };
    for (const Case& c : cases) {
        terminal::KeyInput input(c.utf8);
        terminal::KeyQueue keys;
        for (const Arrival& a : c.arrivals) input.arrived(u(a.bytes), a.bytes.size(), keys, a.atMs);
        input.settle(keys, c.settleAtMs);
        // Sized from the queue, so that take empties it and a surplus key shows up in the
        // comparison.
        std::string got(keys.size(), '\0');
        keys.take(reinterpret_cast<uint8_t*>(got.data()), keys.size());
        EXPECT_EQ(got, c.keys) << c.name;
    }
}

TEST(TerminalKeys, CodePage437ToUtf8) {
    const std::string in = s({'a', 0x82, 0xC9, 0xB0, 13, 10, 0x7F});
    // Three bytes per character suffice for code page 437. Here 0x82 takes two, 0xC9 and 0xB0 take
    // three each, and the other four take one, 12 in all. CR, LF and 0x7F go through as control
    // bytes, not as the symbols the PC font draws for them.
    std::string out(3 * in.size(), '\0');
    const size_t n = terminal::cp437ToUtf8(u(in), in.size(), reinterpret_cast<uint8_t*>(out.data()));
    EXPECT_EQ(out.substr(0, n), "a\xc3\xa9\xe2\x95\x94\xe2\x96\x91\r\n\x7f");
}

// Runs a line over the scripted platform: a test queues what the socket will receive, calls the
// line, then looks at what was sent. The script is shared by the whole program, so it is reset on
// both sides of each test.
class ScriptedTelnet : public ::testing::Test {
public:
    void SetUp() override {
        script::reset();
        // A made-up handle set directly, in place of Initialize. Open is not called here either,
        // so sent() starts out empty.
        line.Sock = 9;
    }
    void TearDown() override {
        // Takes the made-up handle back while the line still exists; the fixture's members are
        // destroyed only after TearDown.
        line.Sock = 0;
        script::reset();
    }

    // Joins the separate sends, so tests compare the byte stream and do not depend on how it was
    // divided into calls.
    std::string sent() const {
        std::string all;
        for (const std::string& w : script::current().socket.sent) all += w;
        return all;
    }

    TTelnet line;
};

TEST_F(ScriptedTelnet, OpensWithItsOffers) {
    line.Open();
    // Order and content are both fixed here. These six are also what the filter takes as already
    // asked: a DO ECHO from the client is an agreement that needs no answer, while a DO for
    // another option is refused.
    EXPECT_EQ(sent(), s({IAC, WILL, ECHO_, IAC, WILL, SGA, IAC, DO, BINARY, IAC, WILL, BINARY, IAC, DO, TTYPE, IAC, DO,
                         NAWS}));
}

// Commands between keys are answered and never reach the engine, also when
// a read brings nothing else; keys come as the console's.
TEST_F(ScriptedTelnet, ReadsKeysAndAnswersCommands) {
    auto& the = script::current();
    // Nothing but commands, so the first ReadByte has to go on to the next receive for its key.
    // Only the WILL is answered; the DO agrees to an offer.
    the.socket.receives.push_back({1, 0, s({IAC, WILL, TTYPE, IAC, DO, ECHO_})});
    // Ends in a single IAC after the doubled one. It is held until the next receive, where SB
    // completes it and the subnegotiation up to SE is dropped, leaving only z.
    the.socket.receives.push_back({1, 0, s({'a', 13, 0, 27, '[', 'A', IAC, IAC, IAC})});
    the.socket.receives.push_back({1, 0, s({SB, 24, 1, IAC, SE, 'z'})});
    std::string got;
    // Six reads for five keys, as Up takes two of them, first 0 and then 72.
    for (int i = 0; i < 6; ++i) got.push_back(static_cast<char>(line.ReadByte()));
    EXPECT_EQ(got, s({'a', 13, 0, 72, IAC, 'z'}));
    EXPECT_EQ(sent(), kAskType);
    EXPECT_EQ(line.BytesReady(), 0);
}

// A byte that goes out as two (an escaped 255, a line feed as CR LF) goes
// as one unit: a socket that takes only part of it gets the rest once it
// has room, never a half pair with the rest lost.
TEST_F(ScriptedTelnet, SendByteSendsAPairWhole) {
    auto& the = script::current();
    for (const int b : {IAC, 10}) {
        the.socket.sent.clear();
        // The socket takes one byte of the pair and then reports that it is full. The line has to
        // keep the second byte and try again until it goes out.
        the.socket.sends.push_back({1});
        the.socket.sends.push_back({-1, comm::platform::kSocketWouldBlock});
        line.SendByte(static_cast<uint8_t>(b));
        EXPECT_EQ(sent(), b == IAC ? s({IAC, IAC}) : "\r\n") << b;
    }
}

// Answers go out after what the engine staged before them, so that a pair
// split by a flush is never cut by an answer.
TEST_F(ScriptedTelnet, AnswersFollowStagedOutput) {
    // The 127 letters and the escaped 255 come to 129 bytes, so the two halves of the pair are
    // bytes 128 and 129.
    for (int i = 0; i < 127; ++i) line.BufferByte('x');
    line.BufferByte(IAC);
    // Option 5 is refused, so this read has an answer to send. Nobody unbuffers the output here:
    // the read itself has to send the staged bytes ahead of its answer.
    script::current().socket.receives.push_back({1, 0, s({IAC, DO, 5, 'k'})});
    EXPECT_EQ(line.ReadByte(), 'k');
    EXPECT_EQ(sent(), std::string(127, 'x') + s({IAC, IAC, IAC, WONT, 5}));
}

// What the client says of its terminal reaches a door's terminal: type and
// size, a later resize, and known() once both questions are answered (by an
// answer or a refusal), so the door need not wait out its bound.
TEST_F(ScriptedTelnet, ReportsTheTerminalToTheDoor) {
    struct Case {
        const char* name;
        std::vector<std::string> receives;
        std::string type;
        uint16_t columns, rows;
        // Whether both questions are settled, which is tested by how soon the wait below returns.
        bool known;
    };
    // The first case cuts the size before its last byte, so 43 arrives with the second receive.
    // With both refused, the door's terminal stays at 80 by 24 with an empty type.
    const Case cases[] = {
        {"both told, in pieces",
         {s({IAC, WILL, TTYPE, IAC, WILL, NAWS, IAC, SB, NAWS, 0, 132, 0}),
          s({43, IAC, SE, IAC, SB, TTYPE, IS, 'V', 'T', '1', '0', '0', IAC, SE, 'k'})},
         "vt100", 132, 43, true},
        {"resized later", {s({IAC, WONT, TTYPE, IAC, WILL, NAWS, IAC, SB, NAWS, 0, 80, 0, 24, IAC, SE}),
                           s({IAC, SB, NAWS, 0, 100, 0, 30, IAC, SE, 'k'})},
         "", 100, 30, true},
        {"both refused", {s({IAC, WONT, TTYPE, IAC, WONT, NAWS, 'k'})}, "", 80, 24, true},
        {"only the size", {s({IAC, WILL, NAWS, IAC, SB, NAWS, 0, 90, 0, 20, IAC, SE, 'k'})}, "", 90, 20, false},
    };
    for (const Case& c : cases) {
        script::reset();
        TTelnet telnet(TTelnet::Bytes::AsTheyAre);
        telnet.Sock = 9;
        door::Terminal terminal;
        telnet.ReportTerminal(terminal);
        for (const std::string& r : c.receives) script::current().socket.receives.push_back({1, 0, r});
        // The k stands at the very end of the input, so this one read works through all the
        // commands before it, over as many receives as they take.
        EXPECT_EQ(telnet.ReadByte(), 'k') << c.name;
        const door::Terminal::State state = terminal.now();
        EXPECT_EQ(state.type, c.type) << c.name;
        EXPECT_EQ(state.columns, c.columns) << c.name;
        EXPECT_EQ(state.rows, c.rows) << c.name;
        const auto start = std::chrono::steady_clock::now();
        terminal.waitUntilKnown(std::chrono::milliseconds(300));
        // A known terminal returns at once and an unknown one waits out the 300 ms. The line at
        // 200 ms leaves room on both sides for a slow machine.
        EXPECT_EQ(std::chrono::steady_clock::now() - start < std::chrono::milliseconds(200), c.known) << c.name;
        telnet.Sock = 0;
    }
}

// With UTF-8, the engine's code page 437 goes out as its characters and
// typed UTF-8 arrives as code page 437; telnet's escapes still apply.
TEST(ScriptedTelnetUtf8, ConvertsBothWays) {
    script::reset();
    // The character set is chosen in the constructor, so this test builds its own line and does
    // the fixture's setup and cleanup by hand.
    TTelnet line(TTelnet::Bytes::ForTheEngine, TTelnet::Charset::Utf8);
    line.Sock = 9;
    auto& the = script::current();
    // The literal is in two parts because a hex escape takes in every hex digit that follows, and
    // the letter a is one.
    the.socket.receives.push_back({1, 0, "\xc3\xa9\xe2\x95\x94" "a"});
    EXPECT_EQ(line.ReadByte(), 130);
    EXPECT_EQ(line.ReadByte(), 201);
    EXPECT_EQ(line.ReadByte(), 'a');
    // Conversion comes before telnet's escapes. In code page 437, 255 is a no-break space, which
    // goes out as C2 A0; UTF-8 never contains the byte 255, so nothing is left to double. The line
    // feed still becomes CR LF.
    std::string text = s({0x82, '\n', IAC, 0xC9});
    line.SendBytes(reinterpret_cast<uint8_t*>(text.data()), static_cast<uint16_t>(text.size()));
    line.BufferByte(0xB0);
    line.UnbufferBytes();
    std::string all;
    for (const std::string& w : the.socket.sent) all += w;
    EXPECT_EQ(all, "\xc3\xa9\r\n\xc2\xa0\xe2\x95\x94" "\xe2\x96\x91");
    line.Sock = 0;
    script::reset();
}

TEST_F(ScriptedTelnet, BytesReadyIgnoresReadsThatBringOnlyCommands) {
    auto& the = script::current();
    the.socket.receives.push_back({1, 0, s({IAC, DO, SGA})});
    EXPECT_EQ(line.BytesReady(), 0);
    // Two receives for one call: the first holds only a command, and BytesReady must read on to
    // find the k in the second.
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
    // The same four bytes again, with the same output expected, so SendBytes must leave its
    // caller's buffer as it was.
    line.BufferBytes(data, 4);
    // The byte before this one was a line feed and not a CR, so this one gets a CR of its own,
    // which gives the second 13 10 in the expected bytes.
    line.BufferByte('\n');
    line.BufferByte(IAC);
    line.UnbufferBytes();
    EXPECT_EQ(sent(), s({'a', IAC, IAC, 'b', 13, 10, IAC, IAC}) + s({'a', IAC, IAC, 'b', 13, 10, 13, 10, IAC, IAC}));
}

TEST_F(ScriptedTelnet, AbortAndDroppedStopReadsAsOnThePlainLine) {
    script::current().socket.receives.push_back({1, 0, "ab"});
    // Moves both letters off the socket first, so what follows is about keys the line already
    // holds. The result is 1 although two keys are waiting.
    ASSERT_EQ(line.BytesReady(), 1);
    line.Abort = 1;
    EXPECT_EQ(line.ReadByte(), 0);
    EXPECT_EQ(line.BytesReady(), 0);
    // Abort only holds keys back. Once it is cleared, the a that was waiting is still delivered.
    line.Abort = 0;
    EXPECT_EQ(line.ReadByte(), 'a');
    // The b is still queued, yet the read gives 0, so a dropped line does not hand out the keys it
    // has left.
    line.Dropped = 1;
    EXPECT_EQ(line.ReadByte(), 0);
}

}  // namespace
