/*
 * Answers the serial port calls from the current script, with no device behind them. Each function
 * goes through record first and picks its answer afterwards, so an onCall hook can still change
 * what that very call returns. Both kinds of read draw on one queue of chunks and one abort count.
 */
#include "transport/platform/serial.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "transport/platform/scripted/script.h"

namespace comm::platform {

namespace {

// Takes bytes from the front chunk only, even when there is room for more: chunks "abc" and "de"
// read with max 2 arrive as "ab", "c", "de". An empty chunk makes one read return 0 and is then
// used up.
uint16_t scriptedRead(script::Script& s, uint8_t* dest, uint16_t max) {
    uint16_t n = 0;
    if (!s.serial.reads.empty()) {
        std::string& next = s.serial.reads.front();
        n = static_cast<uint16_t>(std::min<size_t>(next.size(), max));
        std::memcpy(dest, next.data(), n);
        next.erase(0, n);
        if (next.empty()) s.serial.reads.pop_front();
    }
    // The caller has already recorded this read, so it counts itself: with abortAfterReads at 1
    // the flag is set during the first read, after its bytes are copied; 0 never matches.
    const size_t reads = s.count(script::Call::SerialRead) + s.count(script::Call::SerialReadWaiting);
    if (s.serial.abortFlag != nullptr && reads == s.serial.abortAfterReads)
        std::atomic_ref<uint16_t>(*s.serial.abortFlag).store(1, std::memory_order_release);
    return n;
}

}  // namespace

SerialPort serialOpen(const char* device) {
    script::Script& s = record(script::Call::SerialOpen);
    s.serial.device = device;
    return s.serial.opens ? script::serialPort() : kNoSerialPort;
}

void serialPrepare(SerialPort) { record(script::Call::SerialPrepare); }

void serialConfigure(SerialPort, const SerialSettings& settings) {
    record(script::Call::SerialConfigure).serial.settings.push_back(settings);
}

void serialSetDtr(SerialPort, bool on) { record(script::Call::SerialSetDtr).serial.dtr.push_back(on); }

void serialSetRts(SerialPort, bool on) { record(script::Call::SerialSetRts).serial.rts.push_back(on); }

bool serialCarrier(SerialPort) { return record(script::Call::SerialCarrier).serial.carrier; }

void serialPurgeInput(SerialPort) { record(script::Call::SerialPurgeInput); }

void serialPurgeOutput(SerialPort) { record(script::Call::SerialPurgeOutput); }

uint16_t serialRead(SerialPort, uint8_t* dest, uint16_t max) {
    return scriptedRead(record(script::Call::SerialRead), dest, max);
}

uint16_t serialReadWaiting(SerialPort, uint8_t* dest, uint16_t max, uint32_t ms, bool again) {
    script::Script& s = record(script::Call::SerialReadWaiting);
    // The wait is only noted; no time passes here.
    s.serial.waits.push_back(ms);
    s.serial.agains.push_back(again);
    return scriptedRead(s, dest, max);
}

uint16_t serialWrite(SerialPort, const uint8_t* data, uint16_t count) {
    script::Script& s = record(script::Call::SerialWrite);
    uint16_t n = count;
    // An entry serves one write and its spare room is not carried over: with accepts 10 and 3, two
    // writes of 8 bytes take 8, then 3.
    if (!s.serial.accepts.empty()) {
        n = std::min(n, s.serial.accepts.front());
        s.serial.accepts.pop_front();
    }
    s.serial.writes.emplace_back(reinterpret_cast<const char*>(data), n);
    return n;
}

void serialClose(SerialPort port) { record(script::Call::SerialClose).serial.closed.push_back(port); }

}  // namespace comm::platform
