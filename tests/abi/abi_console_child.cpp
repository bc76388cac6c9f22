// The console half of the ABI guard: a TStdio made and driven through the
// frozen declaration, one slot per command line on standard input, one
// answer line on standard error. Standard output is the transport's.
//
// Commands: the operation's name, with hex bytes after BufferByte,
// BufferBytes, SendByte and SendBytes and a count after ReadBytes; layout
// (Abort, RxBytes and TxBytes); delete; Initialize.

#include "tests/abi/comm_abi.h"  // first: nothing of comm's may come before it

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Hides the object's class from the optimiser: every call takes its slot.
TCom* opaque(TCom* line) {
    asm volatile("" : "+r"(line));
    return line;
}

void answer(const std::string& text) {
    std::fputs((text + "\n").c_str(), stderr);
    std::fflush(stderr);
}

unsigned short hexBytes(const char* p, unsigned char* out) {
    unsigned short n = 0;
    for (char* end = nullptr;; p = end) {
        const unsigned long v = std::strtoul(p, &end, 16);
        if (end == p || n == 255) return n;
        out[n++] = static_cast<unsigned char>(v);
    }
}

}  // namespace

int main() {
    TStdio* stdio = new TStdio;
    TCom* line = opaque(stdio);
    char command[512];
    unsigned char data[256];
    while (std::fgets(command, sizeof command, stdin) != nullptr) {
        command[std::strcspn(command, "\r\n")] = '\0';
        const char* rest = std::strchr(command, ' ');
        rest = rest != nullptr ? rest + 1 : "";
        const std::string word(command, std::strcspn(command, " "));
        if (line == nullptr) {
            answer("deleted");
        } else if (word == "BytesReady") {
            answer(std::to_string(line->BytesReady()));
        } else if (word == "Carrier") {
            answer(std::to_string(line->Carrier()));
        } else if (word == "ReadByte") {
            answer(std::to_string(line->ReadByte()));
        } else if (word == "ReadBytes") {
            const unsigned short n = line->ReadBytes(data, static_cast<unsigned short>(std::atoi(rest)));
            std::string reply = std::to_string(n);
            for (unsigned short i = 0; i < n; ++i) reply += " " + std::to_string(data[i]);
            answer(reply);
        } else if (word == "BufferByte" || word == "SendByte") {
            hexBytes(rest, data);
            if (word == "BufferByte")
                line->BufferByte(data[0]);
            else
                line->SendByte(data[0]);
            answer("ok");
        } else if (word == "BufferBytes" || word == "SendBytes") {
            const unsigned short n = hexBytes(rest, data);
            if (word == "BufferBytes")
                line->BufferBytes(data, n);
            else
                line->SendBytes(data, n);
            answer("ok");
        } else if (word == "UnbufferBytes" || word == "ClearOutbound" || word == "ClearInbound") {
            if (word == "UnbufferBytes") line->UnbufferBytes();
            if (word == "ClearOutbound") line->ClearOutbound();
            if (word == "ClearInbound") line->ClearInbound();
            answer("ok");
        } else if (word == "layout") {
            answer(std::to_string(line->Abort) + " " + std::to_string(line->RxBytes) + " " +
                   std::to_string(line->TxBytes));
        } else if (word == "Initialize") {
            answer(std::to_string(stdio->Initialize()));
        } else if (word == "delete") {
            delete line;
            line = nullptr;
            answer("ok");
        } else {
            answer("unknown " + word);
        }
    }
    delete line;
    return 0;
}
