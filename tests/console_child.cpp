// A process that drives one TStdio on command, for the console tests: it
// reads one command a line from fd 4 and answers one line on fd 3, so that
// its terminal carries nothing but keys and what the transport writes.
//
// Commands: test (BytesReady), read (ReadByte), readbytes N, carrier,
// initialize, buffer HEX..., bufferbytes HEX..., send HEX..., sendbytes
// HEX..., flush, clearin, clearout, exit.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "transport/stdio.h"

namespace {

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
            reply(std::to_string(com->BytesReady()));
        } else if (word == "read") {
            reply(std::to_string(com->ReadByte()));
        } else if (word == "readbytes") {
            const uint16_t n = com->ReadBytes(data, static_cast<uint16_t>(std::atoi(rest)));
            std::string r = std::to_string(n);
            for (uint16_t i = 0; i < n; ++i) r += " " + std::to_string(data[i]);
            reply(r);
        } else if (word == "carrier") {
            reply(std::to_string(com->Carrier()));
        } else if (word == "initialize") {
            reply(std::to_string(com->Initialize()));
        } else if (word == "buffer" || word == "send") {
            const uint16_t n = parseBytes(rest, data);
            for (uint16_t i = 0; i < n; ++i) word == "buffer" ? com->BufferByte(data[i]) : com->SendByte(data[i]);
            reply("ok");
        } else if (word == "bufferbytes") {
            com->BufferBytes(data, parseBytes(rest, data));
            reply("ok");
        } else if (word == "sendbytes") {
            com->SendBytes(data, parseBytes(rest, data));
            reply("ok");
        } else if (word == "flush") {
            com->UnbufferBytes();
            reply("ok");
        } else if (word == "clearin") {
            com->ClearInbound();
            reply("ok");
        } else if (word == "clearout") {
            com->ClearOutbound();
            reply("ok");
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
