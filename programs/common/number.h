// The one grammar for the numbers the programs take on their command lines:
// decimal digits only (no sign, no spaces, no base prefix), within a range.
// A number the grammar refuses gets a message that names the option; a
// text value only has to be there.
#pragma once

#include <cstdint>
#include <string>

namespace common {

// `text` as a number from `low` to `high`; false for anything else, a
// number too large for 64 bits included.
bool parseNumber(const char* text, uint64_t low, uint64_t high, uint64_t& value);

// Why `text` is no value for `option`: "--lines takes a number from 1 to
// 1024, not 0".
std::string numberMessage(const char* option, const char* text, uint64_t low, uint64_t high);

// Both at once, for an option parser: true with `value`, or false with
// `message` set.
bool readNumber(const char* option, const char* text, uint64_t low, uint64_t high, uint64_t& value,
                std::string& message);

// An option's text value: true with `value`, or false with `message` set
// when the command line ends at the option ("--door-env wants a value").
bool readText(const char* option, const char* text, std::string& value, std::string& message);

}  // namespace common
