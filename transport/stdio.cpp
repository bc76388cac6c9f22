#include "transport/stdio.h"

#include "transport/platform/console.h"
#include "transport/platform/output.h"

namespace {

using comm::platform::ConsoleKey;

// Bytes the key reader still owes from the last key press: the scan code
// after a 0, and the repeats of a key held down. They belong to the
// process's keyboard, not to one TStdio, so they outlive the object.
struct OwedBytes {
    uint8_t bytes[2];
    uint8_t length;    // 1 for a character, 2 for 0 and a scan code
    uint8_t next;      // index into bytes of the next one owed
    uint16_t repeats;  // whole presses still owed after the current one

    bool pending() const { return next < length || repeats > 0; }

    uint8_t take() {
        if (next == length) {
            --repeats;
            next = 0;
        }
        return bytes[next++];
    }
};

OwedBytes owed{};

uint8_t startKey(const ConsoleKey& key) {
    if (key.character != 0 && !key.enhanced) {
        owed.bytes[0] = key.character;
        owed.length = 1;
    } else {
        owed.bytes[0] = 0;
        owed.bytes[1] = key.scanCode;
        owed.length = 2;
    }
    owed.next = 0;
    owed.repeats = key.repeat > 1 ? static_cast<uint16_t>(key.repeat - 1) : 0;
    return owed.take();
}

}  // namespace

TStdio::TStdio() {
    Abort = 0;
    RxBytes = 0;
    TxBytes = 0;
    comm::platform::consoleAttach();
}

// The output stream is neither flushed nor closed: it belongs to the process.
TStdio::~TStdio() {}

uint16_t TStdio::Initialize() { return 1; }

uint16_t TStdio::BytesReady() { return comm::platform::consoleKeyWaiting() ? 1 : 0; }

uint8_t TStdio::ReadByte() {
    if (owed.pending()) return owed.take();
    ConsoleKey key{};
    // Without a usable console nobody can type: give up at once instead of
    // waiting for ever.
    if (!comm::platform::consoleReadKey(key)) return 0;
    return startKey(key);
}

uint16_t TStdio::ReadBytes(uint8_t* dest, uint16_t max) {
    // The key test does not see owed bytes, so this stops after the 0 of a
    // key without a character unless another key press waits.
    uint16_t count = 0;
    while (max > 0 && BytesReady() == 1) {
        *dest++ = ReadByte();
        --max;
        ++count;
    }
    return count;
}

// The line is the console: it is up while there is a keyboard to read.
uint16_t TStdio::Carrier() { return comm::platform::consoleUsable() ? 1 : 0; }

// Output written is the screen's; nothing is taken back from the stream.
void TStdio::ClearOutbound() {}

// Drops keys typed ahead; a scan code still owed for a key already taken is
// kept, so a 0 is always followed by its scan code.
void TStdio::ClearInbound() { comm::platform::consoleDiscardInput(); }

void TStdio::BufferByte(uint8_t b) { comm::platform::outputWrite(&b, 1); }

void TStdio::BufferBytes(uint8_t* data, uint16_t count) {
    if (count > 0) comm::platform::outputWrite(data, count);
}

void TStdio::SendByte(uint8_t b) {
    comm::platform::outputWrite(&b, 1);
    comm::platform::outputFlush();
}

void TStdio::SendBytes(uint8_t* data, uint16_t count) {
    if (count > 0) comm::platform::outputWrite(data, count);
    comm::platform::outputFlush();
}

void TStdio::UnbufferBytes() { comm::platform::outputFlush(); }
