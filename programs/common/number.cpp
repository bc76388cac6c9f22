/*
 * Checks option values from the command line and words the refusals. readNumber() leaves the
 * verdict to parseNumber() and only picks the message, as a missing text reads differently from a
 * refused one. The value is written on success alone, so a default the caller put there survives a
 * refusal.
 */
#include "programs/common/number.h"

namespace common {

bool parseNumber(const char* text, uint64_t low, uint64_t high, uint64_t& value) {
    if (text == nullptr || *text == '\0') return false;
    uint64_t n = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return false;
        const auto digit = static_cast<uint64_t>(*p - '0');
        // Checked before it can wrap: 18446744073709551616 is no number.
        if (n > (UINT64_MAX - digit) / 10) return false;
        // At n = 1844674407370955161 a digit of 5 still passes and gives UINT64_MAX; 6 was refused
        // above.
        n = n * 10 + digit;
    }
    // Both bounds are included, and leading zeros do no harm: "007" is 7.
    if (n < low || n > high) return false;
    value = n;
    return true;
}

std::string numberMessage(const char* option, const char* text, uint64_t low, uint64_t high) {
    return std::string(option) + " takes a number from " + std::to_string(low) + " to " + std::to_string(high) +
           ", not \"" + (text == nullptr ? "" : text) + "\"";
}

bool readNumber(const char* option, const char* text, uint64_t low, uint64_t high, uint64_t& value,
                std::string& message) {
    if (parseNumber(text, low, high, value)) return true;
    message = text == nullptr ? std::string(option) + " wants a number from " + std::to_string(low) + " to " +
                                    std::to_string(high)
                              : numberMessage(option, text, low, high);
    return false;
}

bool readText(const char* option, const char* text, std::string& value, std::string& message) {
    if (text == nullptr) {
        message = std::string(option) + " wants a value";
        return false;
    }
    value = text;
    return true;
}

}  // namespace common
