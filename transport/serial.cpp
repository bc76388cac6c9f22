#include "transport/serial.h"

#include <cstring>

#include "transport/platform/serial.h"
#include "transport/platform/sleep.h"
#include "transport/staging.h"

namespace platform = comm::platform;

namespace {

bool isOpen(const TSerial& line) { return line.PortHandle != platform::kNoSerialPort; }

struct ParityLetter {
    uint8_t letter;
    platform::SerialParity parity;
};

// Upper case only: any other character leaves the port's parity as it was.
constexpr ParityLetter kParityLetters[] = {
    {'N', platform::SerialParity::None},
    {'E', platform::SerialParity::Even},
    {'O', platform::SerialParity::Odd},
    {'M', platform::SerialParity::Mark},
};

platform::SerialParity parityOf(uint8_t letter) {
    for (const ParityLetter& p : kParityLetters)
        if (p.letter == letter) return p.parity;
    return platform::SerialParity::Keep;
}

// One read that does not wait; bytes it brings become the buffered ones.
void refill(TSerial& line) {
    const uint16_t n = platform::serialRead(line.PortHandle, line.RxBuffer, comm::kRxCapacity);
    if (n > 0) {
        line.RxBytes = n;
        line.RxNext = line.RxBuffer;
    }
}

// Refills until bytes arrive or the owner sets Abort. Between empty reads
// the platform waits until the port is readable, in slices that grow while
// the port is silent, instead of reading back to back on a busy processor:
// a byte ends the wait at once, and Abort is read afresh after every slice.
// The first read may wait too, since it ends at once when bytes are there:
// a wake-up costs a wait and a read, not an empty read before them; the
// later ones tell the platform that the last one found nothing. With Abort
// set on entry the one read that is made does not wait.
void waitingRefill(TSerial& line) {
    if (!isOpen(line) || line.RxBytes > 0) return;
    comm::WaitSlices slices;
    uint16_t n = comm::abortRequested(line)
                     ? platform::serialRead(line.PortHandle, line.RxBuffer, comm::kRxCapacity)
                     : platform::serialReadWaiting(line.PortHandle, line.RxBuffer, comm::kRxCapacity, slices.next(), false);
    while (n == 0 && !comm::abortRequested(line))
        n = platform::serialReadWaiting(line.PortHandle, line.RxBuffer, comm::kRxCapacity, slices.next(), true);
    line.RxBytes = n;
    line.RxNext = line.RxBuffer;
}

}  // namespace

TSerial::TSerial()
    : Device{"COM2"}, Baud(19200), DataBits(8), StopBits(1), Parity('N'), PortHandle(platform::kNoSerialPort) {
    Abort = 0;
    RxBytes = 0;
    TxBytes = 0;
}

// Staged bytes are dropped, and no modem line changes before the close.
TSerial::~TSerial() {
    if (isOpen(*this)) platform::serialClose(PortHandle);
}

uint16_t TSerial::Initialize() {
    // The owner may have filled all 32 characters; the platform gets at most 31.
    char device[sizeof Device];
    std::memcpy(device, Device, sizeof device);
    device[sizeof device - 1] = '\0';
    PortHandle = platform::serialOpen(device);
    if (!isOpen(*this)) return 0;
    platform::serialPrepare(PortHandle);
    SetParameters(Baud, DataBits, Parity, StopBits);
    return 1;
}

void TSerial::SetParameters(uint32_t baud, uint16_t dataBits, uint8_t parity, uint16_t stopBits) {
    if (!isOpen(*this)) return;
    const platform::SerialSettings settings{baud, static_cast<uint8_t>(dataBits & 0xFF), parityOf(parity),
                                            stopBits == 1};
    platform::serialConfigure(PortHandle, settings);
}

void TSerial::SetDTR(uint16_t on) {
    if (isOpen(*this)) platform::serialSetDtr(PortHandle, on == 1);
}

void TSerial::SetRTS(uint16_t on) {
    if (isOpen(*this)) platform::serialSetRts(PortHandle, on == 1);
}

uint16_t TSerial::BytesReady() {
    if (!isOpen(*this)) return 0;
    if (RxBytes > 0) return 1;
    refill(*this);
    return RxBytes > 0 ? 1 : 0;
}

void TSerial::BufferByte(uint8_t b) { comm::stageByte(*this, b); }

void TSerial::BufferBytes(uint8_t* data, uint16_t count) { comm::stageBlocks(*this, data, count, comm::abortRequested); }

uint16_t TSerial::Carrier() {
    if (!isOpen(*this) || comm::abortRequested(*this)) return 0;
    return platform::serialCarrier(PortHandle) ? 1 : 0;
}

void TSerial::ClearOutbound() {
    if (!isOpen(*this)) return;
    TxBytes = 0;
    platform::serialPurgeOutput(PortHandle);
}

void TSerial::ClearInbound() {
    if (!isOpen(*this)) return;
    RxBytes = 0;
    platform::serialPurgeInput(PortHandle);
}

uint8_t TSerial::ReadByte() {
    // Buffered bytes first: the engine takes its input a byte at a time.
    if (RxBytes == 0) {
        waitingRefill(*this);
        if (RxBytes == 0) return 0;
    }
    --RxBytes;
    return *RxNext++;
}

uint16_t TSerial::ReadBytes(uint8_t* dest, uint16_t max) {
    waitingRefill(*this);
    if (RxBytes == 0) return 0;
    const uint16_t n = max < RxBytes ? max : RxBytes;
    std::memcpy(dest, RxNext, n);
    RxNext += n;
    RxBytes = static_cast<uint16_t>(RxBytes - n);
    return n;
}

// The write loops pause a millisecond after a short write, to let the port
// drain, and give up on Abort or once the carrier is gone.
void TSerial::SendByte(uint8_t b) {
    if (!isOpen(*this) || comm::abortRequested(*this)) return;
    for (;;) {
        const uint16_t n = platform::serialWrite(PortHandle, &b, 1);
        if (n != 1) platform::sleepMilliseconds(1);
        if (n == 1 || comm::abortRequested(*this) || Carrier() != 1) return;
    }
}

void TSerial::SendBytes(uint8_t* data, uint16_t count) {
    if (!isOpen(*this) || comm::abortRequested(*this)) return;
    while (count > 0) {
        const uint16_t n = platform::serialWrite(PortHandle, data, count);
        if (n < count) platform::sleepMilliseconds(1);
        data += n;
        count = static_cast<uint16_t>(count - n);
        if (count == 0 || comm::abortRequested(*this) || Carrier() != 1) return;
    }
}

void TSerial::UnbufferBytes() {
    if (!isOpen(*this) || comm::abortRequested(*this)) return;
    while (TxBytes > 0) {
        const uint16_t asked = TxBytes;
        const uint16_t n = platform::serialWrite(PortHandle, TxBuffer, asked);
        if (n < asked) platform::sleepMilliseconds(1);
        comm::dropWritten(*this, n);
        if (TxBytes == 0 || comm::abortRequested(*this) || Carrier() != 1) return;
    }
}
