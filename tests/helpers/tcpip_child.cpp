// A node process for the TCP/IP line's tests: it adopts a socket it
// inherited, by the number on its command line, or just holds on to what
// it inherited until it is ended.
//
//   tcpip_child adopt NUMBER   read one byte, answer "adopted:" and the byte
//   tcpip_child hold           sleep, holding every inherited socket

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "transport/tcpip.h"

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "adopt") == 0) {
        TTcpip line;
        if (line.Initialize(0, static_cast<uint16_t>(std::atoi(argv[2]))) != 1) return 2;
        const uint8_t b = line.ReadByte();
        if (line.Carrier() != 1) return 3;
        uint8_t answer[] = {'a', 'd', 'o', 'p', 't', 'e', 'd', ':', b};
        line.SendBytes(answer, sizeof answer);
        return line.Carrier() == 1 ? 0 : 4;
    }
    if (argc == 2 && std::strcmp(argv[1], "hold") == 0) {
        std::this_thread::sleep_for(std::chrono::seconds(30));
        return 0;
    }
    return 1;
}
