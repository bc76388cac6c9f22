// A process that drives one TStdio on command, for the console tests: it
// reads one command a line from fd 4 and answers one line on fd 3, so that
// its terminal carries nothing but keys and what the transport writes.
//
// Commands: test (BytesReady), read (ReadByte), readbytes N, carrier,
// initialize, buffer HEX..., bufferbytes HEX..., send HEX..., sendbytes
// HEX..., repeat N HEX... (BufferBytes of the bytes N times, then
// UnbufferBytes), flush, clearin, clearout, allocations, exit, terminate (ends the
// process as an engine's uncaught failure would), catchstop (the program's
// own SIGTSTP handler, set after the transport), stops (SIGTSTPs it caught).

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <unistd.h>

#include "transport/stdio.h"

namespace {

// Allocations made while an operation of the transport runs; this process's
// own bookkeeping between the operations does not count.
bool inTransport = false;
unsigned long transportAllocations = 0;

template <class Operation>
auto measured(Operation op) {
    struct Scope {
        Scope() { inTransport = true; }
        ~Scope() { inTransport = false; }
    } scope;
    return op();
}

volatile sig_atomic_t stopsCaught = 0;
void countStop(int) { stopsCaught = stopsCaught + 1; }

constexpr int kCommands = 4;
constexpr int kReplies = 3;

bool readLine(std::string& line) {
    line.clear();
    char c;
    for (;;) {
        const ssize_t n = read(kCommands, &c, 1);
        if (n <= 0) return false;
        if (c == '\n') return true;
        line.push_back(c);
    }
}

void reply(const std::string& text) {
    const std::string line = text + "\n";
    if (write(kReplies, line.data(), line.size()) < 0) std::_Exit(2);
}

// The hex bytes after the command word.
uint16_t parseBytes(const char* p, uint8_t* out) {
    uint16_t n = 0;
    char* end = nullptr;
    for (;;) {
        const unsigned long v = std::strtoul(p, &end, 16);
        if (end == p) return n;
        out[n++] = static_cast<uint8_t>(v);
        p = end;
    }
}

}  // namespace

// Both sides replaced, so that every allocation is paired with its own
// release, also under a sanitizer that checks the pairing.
void* operator new(std::size_t size) {
    if (inTransport) ++transportAllocations;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

int main() {
    TStdio* com = new TStdio;
    reply("ready");
    std::string line;
    uint8_t data[256];
    while (readLine(line)) {
        const size_t space = line.find(' ');
        const std::string word = line.substr(0, space);
        const char* rest = space == std::string::npos ? "" : line.c_str() + space + 1;
        if (word == "test") {
            reply(std::to_string(measured([&] { return com->BytesReady(); })));
        } else if (word == "read") {
            reply(std::to_string(measured([&] { return com->ReadByte(); })));
        } else if (word == "readbytes") {
            const auto max = static_cast<uint16_t>(std::atoi(rest));
            const uint16_t n = measured([&] { return com->ReadBytes(data, max); });
            std::string r = std::to_string(n);
            for (uint16_t i = 0; i < n; ++i) r += " " + std::to_string(data[i]);
            reply(r);
        } else if (word == "carrier") {
            reply(std::to_string(measured([&] { return com->Carrier(); })));
        } else if (word == "initialize") {
            reply(std::to_string(measured([&] { return com->Initialize(); })));
        } else if (word == "buffer" || word == "send") {
            const uint16_t n = parseBytes(rest, data);
            const bool staged = word == "buffer";
            for (uint16_t i = 0; i < n; ++i) {
                if (staged)
                    measured([&] { com->BufferByte(data[i]); });
                else
                    measured([&] { com->SendByte(data[i]); });
            }
            reply("ok");
        } else if (word == "bufferbytes") {
            const uint16_t n = parseBytes(rest, data);
            measured([&] { com->BufferBytes(data, n); });
            reply("ok");
        } else if (word == "sendbytes") {
            const uint16_t n = parseBytes(rest, data);
            measured([&] { com->SendBytes(data, n); });
            reply("ok");
        } else if (word == "repeat") {
            char* after = nullptr;
            const unsigned long times = std::strtoul(rest, &after, 10);
            const uint16_t n = parseBytes(after, data);
            for (unsigned long i = 0; i < times; ++i) com->BufferBytes(data, n);
            com->UnbufferBytes();
            reply("ok");
        } else if (word == "flush") {
            measured([&] { com->UnbufferBytes(); });
            reply("ok");
        } else if (word == "clearin") {
            measured([&] { com->ClearInbound(); });
            reply("ok");
        } else if (word == "clearout") {
            measured([&] { com->ClearOutbound(); });
            reply("ok");
        } else if (word == "allocations") {
            reply(std::to_string(transportAllocations));
        } else if (word == "catchstop") {
            signal(SIGTSTP, countStop);
            reply("ok");
        } else if (word == "stops") {
            reply(std::to_string(stopsCaught));
        } else if (word == "terminate") {
            std::terminate();
        } else if (word == "exit") {
            delete com;
            reply("bye");
            std::exit(0);
        } else {
            reply("unknown " + word);
        }
    }
    delete com;
    return 0;
}
