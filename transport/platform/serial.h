// The serial port service: an exclusively opened port whose reads return at
// once with what has arrived, writes that report what the port took, the
// modem lines, and the line settings of SetParameters.
#pragma once

#include <cstdint>


namespace comm::platform {

// An open port: a 32-bit platform handle (a descriptor on POSIX);
// kNoSerialPort, all bits set, while none is open.
using SerialPort = int32_t;
inline constexpr SerialPort kNoSerialPort = -1;

// The DCB's parity codes; Keep leaves the port's parity as it was.
enum class SerialParity : uint8_t { None = 0, Odd = 1, Even = 2, Mark = 3, Keep = 0xFF };

// What SetParameters changes. Always also: binary (raw) line, output held
// by CTS, no DSR flow control, DTR and RTS on.
struct SerialSettings {
    uint32_t baud;
    uint8_t byteSize;
    SerialParity parity;
    bool oneStopBit;  // false: stop bits as the port had them
};

// Opens the named device for reading and writing, exclusively. The invalid
// handle when it is missing or already held, by this process or another.
SerialPort serialOpen(const char* device);

// Sets the port up so that a read returns at once with the bytes already
// received, possibly none, and passes every byte unchanged.
void serialPrepare(SerialPort port);

// Applies the settings as one change; a port that refuses any of them keeps
// all its settings.
void serialConfigure(SerialPort port, const SerialSettings& settings);

void serialSetDtr(SerialPort port, bool on);
void serialSetRts(SerialPort port, bool on);

// The modem's carrier detect; false also when the port cannot tell.
bool serialCarrier(SerialPort port);

// Drop what the driver still holds, received or still to send.
void serialPurgeInput(SerialPort port);
void serialPurgeOutput(SerialPort port);

// At once: up to `max` bytes already received; 0 when none or on failure.
uint16_t serialRead(SerialPort port, uint8_t* dest, uint16_t max);

// As serialRead, but when nothing has arrived waits up to `ms` for the first
// byte, and returns as soon as one arrives. Never waits longer, also on a
// port that has failed. `again`: the caller's last call waited its time out
// with nothing, so nothing is likely to be there yet; a platform that must
// look for bytes already there before it waits may then skip the look.
uint16_t serialReadWaiting(SerialPort port, uint8_t* dest, uint16_t max, uint32_t ms, bool again);

// The count the port took, from 0 (also on failure) to `count`.
uint16_t serialWrite(SerialPort port, const uint8_t* data, uint16_t count);

// Releases the port; changes no modem line.
void serialClose(SerialPort port);

}  // namespace comm::platform
