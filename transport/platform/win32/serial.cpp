#include "transport/platform/serial.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace comm::platform {

namespace {

// A 32-bit build: the HANDLE's value fits the port number, and
// INVALID_HANDLE_VALUE becomes kNoSerialPort.
HANDLE handleOf(SerialPort port) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(port)); }

// The read time-outs: ReadIntervalTimeout MAXDWORD with both totals 0
// returns at once with what has arrived; with the multiplier MAXDWORD and a
// constant, a read waits up to the constant for the first byte and returns
// as soon as one arrives. Write time-outs stay as the port had them.
void setReadTimeouts(SerialPort port, DWORD multiplier, DWORD constant) {
    COMMTIMEOUTS t{};
    GetCommTimeouts(handleOf(port), &t);
    t.ReadIntervalTimeout = MAXDWORD;
    t.ReadTotalTimeoutMultiplier = multiplier;
    t.ReadTotalTimeoutConstant = constant;
    SetCommTimeouts(handleOf(port), &t);
}

void escape(SerialPort port, DWORD function) { EscapeCommFunction(handleOf(port), function); }

}  // namespace

SerialPort serialOpen(const char* device) {
    // Share mode 0: a port that anyone holds is refused.
    const HANDLE h =
        CreateFileA(device, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    return h == INVALID_HANDLE_VALUE ? kNoSerialPort : static_cast<SerialPort>(reinterpret_cast<intptr_t>(h));
}

void serialPrepare(SerialPort port) { setReadTimeouts(port, 0, 0); }

void serialConfigure(SerialPort port, const SerialSettings& settings) {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    GetCommState(handleOf(port), &dcb);
    dcb.BaudRate = settings.baud;
    dcb.ByteSize = settings.byteSize;
    if (settings.parity != SerialParity::Keep) dcb.Parity = static_cast<BYTE>(settings.parity);
    if (settings.oneStopBit) dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = 1;
    dcb.fOutxCtsFlow = 1;
    dcb.fOutxDsrFlow = 0;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    // Refuses the whole DCB when any field is out of range.
    SetCommState(handleOf(port), &dcb);
}

void serialSetDtr(SerialPort port, bool on) { escape(port, on ? SETDTR : CLRDTR); }

void serialSetRts(SerialPort port, bool on) { escape(port, on ? SETRTS : CLRRTS); }

bool serialCarrier(SerialPort port) {
    // Left at 0 when the call fails.
    DWORD status = 0;
    GetCommModemStatus(handleOf(port), &status);
    return (status & MS_RLSD_ON) != 0;
}

void serialPurgeInput(SerialPort port) { PurgeComm(handleOf(port), PURGE_RXCLEAR); }

void serialPurgeOutput(SerialPort port) { PurgeComm(handleOf(port), PURGE_TXCLEAR); }

uint16_t serialRead(SerialPort port, uint8_t* dest, uint16_t max) {
    // The count stays 0 when the read fails.
    DWORD n = 0;
    ReadFile(handleOf(port), dest, max, &n, nullptr);
    return static_cast<uint16_t>(n);
}

uint16_t serialReadWaiting(SerialPort port, uint8_t* dest, uint16_t max, uint32_t ms, bool again) {
    if (max == 0) return 0;
    // Bytes already there come in one read that does not wait: a refill of
    // a busy line costs one ReadFile, as a plain read loop's does. After a
    // slice that found nothing the look is skipped: the wait below ends at
    // once on a byte all the same.
    if (!again) {
        if (const uint16_t there = serialRead(port, dest, max); there > 0) return there;
    }
    const HANDLE h = handleOf(port);
    COMMTIMEOUTS immediate{};
    GetCommTimeouts(h, &immediate);
    immediate.ReadIntervalTimeout = MAXDWORD;
    immediate.ReadTotalTimeoutMultiplier = 0;
    immediate.ReadTotalTimeoutConstant = 0;
    COMMTIMEOUTS waiting = immediate;
    waiting.ReadTotalTimeoutMultiplier = MAXDWORD;
    waiting.ReadTotalTimeoutConstant = ms;
    // The waiting time-out only for this read, so that BytesReady's read
    // never waits. It waits for one byte: Wine ends a longer read at the
    // time-out, not at the first byte. What came with that byte joins it in
    // the same refill, from a read that does not wait.
    SetCommTimeouts(h, &waiting);
    DWORD n = 0;
    ReadFile(h, dest, 1, &n, nullptr);
    SetCommTimeouts(h, &immediate);
    if (n != 1 || max == 1) return static_cast<uint16_t>(n);
    return static_cast<uint16_t>(1 + serialRead(port, dest + 1, static_cast<uint16_t>(max - 1)));
}

uint16_t serialWrite(SerialPort port, const uint8_t* data, uint16_t count) {
    DWORD n = 0;
    WriteFile(handleOf(port), data, count, &n, nullptr);
    return static_cast<uint16_t>(n);
}

void serialClose(SerialPort port) { CloseHandle(handleOf(port)); }

}  // namespace comm::platform
