// Bytes as the lines take them, and back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace support {

inline uint8_t* bytes(std::string& s) { return reinterpret_cast<uint8_t*>(s.data()); }

inline std::string text(const uint8_t* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

// `count` bytes counting up from `from` (modulo 256).
inline std::string ascending(int from, int count) {
    std::string s;
    for (int i = 0; i < count; ++i) s.push_back(static_cast<char>(from + i));
    return s;
}

// What a line holds staged in its TxBuffer.
template <typename Line>
std::string staged(const Line& line) {
    return text(line.TxBuffer, line.TxBytes);
}

// `count` bytes that repeat only every 251, so that a lost, doubled or
// moved block shows.
inline std::string pattern(size_t count) {
    std::string s;
    for (size_t i = 0; i < count; ++i) s.push_back(static_cast<char>(i % 251));
    return s;
}

}  // namespace support
