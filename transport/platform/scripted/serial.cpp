#include "transport/platform/serial.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "transport/platform/scripted/script.h"

namespace comm::platform {

namespace {

script::Script& record(script::Call c) {
    script::Script& s = script::current();
    s.calls.push_back(c);
    if (s.onCall) s.onCall(c);
    return s;
}

uint16_t scriptedRead(script::Script& s, uint8_t* dest, uint16_t max) {
    uint16_t n = 0;
    if (!s.serialReads.empty()) {
        std::string& next = s.serialReads.front();
        n = static_cast<uint16_t>(std::min<size_t>(next.size(), max));
        std::memcpy(dest, next.data(), n);
        next.erase(0, n);
        if (next.empty()) s.serialReads.pop_front();
    }
    const size_t reads = s.count(script::Call::SerialRead) + s.count(script::Call::SerialReadWaiting);
    if (s.abortFlag != nullptr && reads == s.abortAfterReads)
        std::atomic_ref<uint16_t>(*s.abortFlag).store(1, std::memory_order_release);
    return n;
}

}  // namespace

SerialPort serialOpen(const char* device) {
    script::Script& s = record(script::Call::SerialOpen);
    s.serialDevice = device;
    return s.serialOpens ? script::serialPort() : kNoSerialPort;
}

void serialPrepare(SerialPort) { record(script::Call::SerialPrepare); }

void serialConfigure(SerialPort, const SerialSettings& settings) {
    record(script::Call::SerialConfigure).serialSettings.push_back(settings);
}

void serialSetDtr(SerialPort, bool on) { record(script::Call::SerialSetDtr).dtr.push_back(on); }

void serialSetRts(SerialPort, bool on) { record(script::Call::SerialSetRts).rts.push_back(on); }

bool serialCarrier(SerialPort) { return record(script::Call::SerialCarrier).serialCarrier; }

void serialPurgeInput(SerialPort) { record(script::Call::SerialPurgeInput); }

void serialPurgeOutput(SerialPort) { record(script::Call::SerialPurgeOutput); }

uint16_t serialRead(SerialPort, uint8_t* dest, uint16_t max) {
    return scriptedRead(record(script::Call::SerialRead), dest, max);
}

uint16_t serialReadWaiting(SerialPort, uint8_t* dest, uint16_t max, uint32_t ms) {
    script::Script& s = record(script::Call::SerialReadWaiting);
    s.serialWaits.push_back(ms);
    return scriptedRead(s, dest, max);
}

uint16_t serialWrite(SerialPort, const uint8_t* data, uint16_t count) {
    script::Script& s = record(script::Call::SerialWrite);
    uint16_t n = count;
    if (!s.serialAccepts.empty()) {
        n = std::min(n, s.serialAccepts.front());
        s.serialAccepts.pop_front();
    }
    s.serialWrites.emplace_back(reinterpret_cast<const char*>(data), n);
    return n;
}

void serialClose(SerialPort port) { record(script::Call::SerialClose).serialClosed.push_back(port); }

}  // namespace comm::platform
