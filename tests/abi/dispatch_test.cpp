// The dispatch order that comm shares with the separately built engine. This
// test is built apart from comm, against the shared library, as the engine
// is: its call sites pick dispatch-table slots by its own compilation of
// transport/com.h, and comm's objects must answer them with the operation
// named.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#if defined(_WIN32)
#  include <io.h>
#  define dup _dup
#  define dup2 _dup2
#  define fileno _fileno
#  define close _close
#else
#  include <unistd.h>
#endif

#include "transport/com.h"
#include "transport/serial.h"
#include "transport/stdio.h"

namespace {

// A transport derived here, in another module than TCom, as an owner's own
// would be: every operation records its name and arguments.
class RecordingLine : public TCom {
public:
    explicit RecordingLine(std::vector<std::string>& calls) : log(calls) {
        Abort = 0;
        RxBytes = 0;
        TxBytes = 0;
    }
    ~RecordingLine() override { log.push_back("~RecordingLine"); }

    uint16_t BytesReady() override { return record("BytesReady", 101); }
    void BufferByte(uint8_t b) override { record("BufferByte " + std::to_string(b)); }
    void BufferBytes(uint8_t* data, uint16_t count) override { record("BufferBytes " + text(data, count)); }
    uint16_t Carrier() override { return record("Carrier", 104); }
    void ClearOutbound() override { record("ClearOutbound"); }
    void ClearInbound() override { record("ClearInbound"); }
    uint8_t ReadByte() override { return static_cast<uint8_t>(record("ReadByte", 107)); }
    uint16_t ReadBytes(uint8_t* dest, uint16_t max) override {
        dest[0] = 'r';
        return record("ReadBytes " + std::to_string(max), 108);
    }
    void SendByte(uint8_t b) override { record("SendByte " + std::to_string(b)); }
    void SendBytes(uint8_t* data, uint16_t count) override { record("SendBytes " + text(data, count)); }
    void UnbufferBytes() override { record("UnbufferBytes"); }

private:
    std::vector<std::string>& log;

    uint16_t record(const std::string& what, uint16_t result = 0) {
        log.push_back(what);
        return result;
    }
    static std::string text(const uint8_t* data, uint16_t count) {
        return std::string(reinterpret_cast<const char*>(data), count);
    }
};

uint8_t kBytes[] = {'h', 'i'};

struct Call {
    const char* name;
    std::function<uint16_t(TCom&)> call;
    const char* recorded;
    uint16_t result;  // for the void operations: 0
};

const Call kCalls[] = {
    {"BytesReady", [](TCom& c) { return c.BytesReady(); }, "BytesReady", 101},
    {"BufferByte", [](TCom& c) { c.BufferByte(65); return uint16_t{0}; }, "BufferByte 65", 0},
    {"BufferBytes", [](TCom& c) { c.BufferBytes(kBytes, 2); return uint16_t{0}; }, "BufferBytes hi", 0},
    {"Carrier", [](TCom& c) { return c.Carrier(); }, "Carrier", 104},
    {"ClearOutbound", [](TCom& c) { c.ClearOutbound(); return uint16_t{0}; }, "ClearOutbound", 0},
    {"ClearInbound", [](TCom& c) { c.ClearInbound(); return uint16_t{0}; }, "ClearInbound", 0},
    {"ReadByte", [](TCom& c) { return uint16_t{c.ReadByte()}; }, "ReadByte", 107},
    {"ReadBytes",
     [](TCom& c) {
         uint8_t buffer[4] = {};
         const uint16_t n = c.ReadBytes(buffer, 3);
         return buffer[0] == 'r' ? n : uint16_t{0};
     },
     "ReadBytes 3", 108},
    {"SendByte", [](TCom& c) { c.SendByte(66); return uint16_t{0}; }, "SendByte 66", 0},
    {"SendBytes", [](TCom& c) { c.SendBytes(kBytes, 2); return uint16_t{0}; }, "SendBytes hi", 0},
    {"UnbufferBytes", [](TCom& c) { c.UnbufferBytes(); return uint16_t{0}; }, "UnbufferBytes", 0},
};

TEST(DispatchOrder, EachOperationThroughTComReachesItsOverride) {
    for (const Call& k : kCalls) {
        SCOPED_TRACE(k.name);
        std::vector<std::string> log;
        RecordingLine line(log);
        TCom* com = &line;
        EXPECT_EQ(k.call(*com), k.result);
        EXPECT_EQ(log, std::vector<std::string>{k.recorded});
    }
}

TEST(DispatchOrder, DeleteThroughTComRunsTheDerivedDestructor) {
    std::vector<std::string> log;
    TCom* com = new RecordingLine(log);
    delete com;
    EXPECT_EQ(log, std::vector<std::string>{"~RecordingLine"});
}

// The process's standard output sent to a file while `body` runs, so that
// what TStdio writes can be read back. `snapshot` gives what the file holds
// so far, for checks after each flush.
class CapturedOutput {
public:
    CapturedOutput() : path(testing::TempDir() + "dispatch_test_stdout.txt") {}

    bool run(const std::function<void(const std::function<std::string()>&)>& body) {
        std::fflush(stdout);
        std::FILE* f = std::fopen(path.c_str(), "w");
        if (f == nullptr) return false;
        const int saved = dup(fileno(stdout));
        if (saved < 0 || dup2(fileno(f), fileno(stdout)) < 0) {
            std::fclose(f);
            return false;
        }
        std::fclose(f);
        body([this] { return contents(); });
        std::fflush(stdout);
        dup2(saved, fileno(stdout));
        close(saved);
        std::remove(path.c_str());
        return true;
    }

private:
    std::string path;

    std::string contents() const {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
};

// comm's own dispatch table, read through this module's slots: the output
// operations must write and flush as each one's name says.
TEST(DispatchOrder, TStdioOutputThroughTCom) {
    TStdio stdio;
    TCom* com = &stdio;
    uint8_t bc[] = {'b', 'c'};
    uint8_t eLfF[] = {'e', '\n', 'f'};
    uint8_t gh[] = {'g', 'h'};
    std::vector<std::string> seen;
    CapturedOutput out;
    ASSERT_TRUE(out.run([&](const std::function<std::string()>& snapshot) {
        com->BufferByte('a');
        com->BufferBytes(bc, 2);
        com->SendByte('d');  // flushes what was staged before it, in order
        seen.push_back(snapshot());
        com->SendBytes(eLfF, 3);
        seen.push_back(snapshot());
        com->BufferBytes(gh, 2);
        // Neither clear writes anything.
        com->ClearOutbound();
        com->ClearInbound();
        com->UnbufferBytes();
        seen.push_back(snapshot());
    })) << "could not send standard output to a file";
    // The stream's text mode, or the POSIX layer, turns the line feed into
    // CR LF.
    EXPECT_EQ(seen, (std::vector<std::string>{"abcd", "abcde\r\nf", "abcde\r\nfgh"}));
}

// The answering operations through TCom's slots give what the same
// operation called by name gives; ReadBytes with max 0 takes nothing and
// never waits.
TEST(DispatchOrder, TStdioAnswersThroughTCom) {
    TStdio stdio;
    TCom* com = &stdio;
    EXPECT_EQ(com->Carrier(), stdio.TStdio::Carrier());
    uint8_t dest[1] = {0xEE};
    EXPECT_EQ(com->ReadBytes(dest, 0), 0);
    EXPECT_EQ(dest[0], 0xEE);
}

// A serial line never opened, through TCom's slots: staging keeps the
// bytes, since no flush can send them, and every answer is 0.
TEST(DispatchOrder, TSerialThroughTCom) {
    TSerial serial;
    TCom* com = &serial;
    com->BufferBytes(kBytes, 2);
    com->BufferByte('!');
    com->UnbufferBytes();
    com->ClearOutbound();
    com->SendBytes(kBytes, 2);
    com->SendByte('x');
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(serial.TxBuffer), serial.TxBytes), "hi!");
    EXPECT_EQ(com->Carrier(), 0);
    EXPECT_EQ(com->BytesReady(), 0);
    EXPECT_EQ(com->ReadByte(), 0);
    uint8_t dest[4];
    EXPECT_EQ(com->ReadBytes(dest, 4), 0);
    delete static_cast<TCom*>(new TSerial);
}

}  // namespace
