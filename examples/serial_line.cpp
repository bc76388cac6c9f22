// A serial line as its owner sets it up: the public line settings, the open,
// settings changed after it, DTR dropped to hang up the modem, and the line
// handed to the engine as a TCom. The port is the first argument (COM2, the
// second serial port, unless given).
//
//   serial_line [DEVICE]        e.g. /dev/ttyUSB0, COM3, \\.\COM12
#include <cstdio>
#include <cstring>
#include <new>

#include "transport/serial.h"

int main(int argc, char** argv) {
    TSerial* line = new (std::nothrow) TSerial;  // Device "COM2", 19200, 8, N, 1
    if (line == nullptr) return 1;
    if (argc > 1) {
        if (std::strlen(argv[1]) >= sizeof line->Device) return 2;  // 31 characters at most
        std::strcpy(line->Device, argv[1]);
    }
    line->Baud = 57600;
    int status = 1;
    if (line->Initialize() == 1) {
        line->SetParameters(9600, 7, 'E', 1);  // any time after: applied at once
        line->SetDTR(0);                       // drop DTR to hang up the modem...
        line->SetDTR(1);                       // ...and raise it again
        // ... engine->Com = line; the engine waits for Carrier() == 1 ...
        std::printf("%s open, carrier %u\n", line->Device, static_cast<unsigned>(line->Carrier()));
        status = 0;
    } else {
        std::printf("%s does not open\n", line->Device);
    }
    delete line;  // closes the port, sends nothing staged
    return status;
}
