#include "transport/platform/posix/keymap.h"

namespace comm::platform {
namespace {

constexpr uint8_t kEsc = 27;

// One escape sequence: ESC, the introducer ('[' for CSI, 'O' for SS3), an
// optional first number (0: any or none), the final byte. Modifier
// parameters (";5" for Ctrl, or the older SS3 form "ESC O 5 A") are
// ignored: the PC console reports Ctrl+Up with Up's scan code too.
struct Sequence {
    char introducer;
    uint16_t number;
    char final;
    uint8_t scanCode;
    uint8_t character;  // non-zero for the keypad keys that carry one
    bool enhanced;
};

constexpr Sequence kSequences[] = {
    // Cursor block: enhanced keys.
    {'[', 0, 'A', 72, 0, true},  {'O', 0, 'A', 72, 0, true},   // Up
    {'[', 0, 'B', 80, 0, true},  {'O', 0, 'B', 80, 0, true},   // Down
    {'[', 0, 'C', 77, 0, true},  {'O', 0, 'C', 77, 0, true},   // Right
    {'[', 0, 'D', 75, 0, true},  {'O', 0, 'D', 75, 0, true},   // Left
    {'[', 0, 'H', 71, 0, true},  {'O', 0, 'H', 71, 0, true},   // Home
    {'[', 0, 'F', 79, 0, true},  {'O', 0, 'F', 79, 0, true},   // End
    {'[', 1, '~', 71, 0, true},  {'[', 7, '~', 71, 0, true},   // Home
    {'[', 4, '~', 79, 0, true},  {'[', 8, '~', 79, 0, true},   // End
    {'[', 2, '~', 82, 0, true},                                // Insert
    {'[', 3, '~', 83, 0, true},                                // Delete
    {'[', 5, '~', 73, 0, true},                                // Page Up
    {'[', 6, '~', 81, 0, true},                                // Page Down
    // Keypad 5 with Num Lock off (Begin): the PC console's Clear, no
    // character, not enhanced.
    {'[', 0, 'E', 76, 0, false}, {'[', 0, 'G', 76, 0, false}, {'O', 0, 'E', 76, 0, false},
    // Shift+Tab: the PC console gives Tab's character.
    {'[', 0, 'Z', 15, 9, false},
    // Function keys: no character, not enhanced.
    {'O', 0, 'P', 59, 0, false}, {'[', 0, 'P', 59, 0, false}, {'[', 11, '~', 59, 0, false},
    {'O', 0, 'Q', 60, 0, false}, {'[', 0, 'Q', 60, 0, false}, {'[', 12, '~', 60, 0, false},
    {'O', 0, 'R', 61, 0, false}, {'[', 0, 'R', 61, 0, false}, {'[', 13, '~', 61, 0, false},
    {'O', 0, 'S', 62, 0, false}, {'[', 0, 'S', 62, 0, false}, {'[', 14, '~', 62, 0, false},
    {'[', 15, '~', 63, 0, false}, {'[', 17, '~', 64, 0, false}, {'[', 18, '~', 65, 0, false},
    {'[', 19, '~', 66, 0, false}, {'[', 20, '~', 67, 0, false}, {'[', 21, '~', 68, 0, false},
    {'[', 23, '~', 87, 0, false}, {'[', 24, '~', 88, 0, false},
    // Keypad in application mode. Enter and slash are enhanced.
    {'O', 0, 'M', 28, 13, true}, {'O', 0, 'o', 53, '/', true},
    {'O', 0, 'j', 55, '*', false}, {'O', 0, 'k', 78, '+', false},
    {'O', 0, 'm', 74, '-', false}, {'O', 0, 'n', 83, '.', false},
    {'O', 0, 'p', 82, '0', false}, {'O', 0, 'q', 79, '1', false},
    {'O', 0, 'r', 80, '2', false}, {'O', 0, 's', 81, '3', false},
    {'O', 0, 't', 75, '4', false}, {'O', 0, 'u', 76, '5', false},
    {'O', 0, 'v', 77, '6', false}, {'O', 0, 'w', 71, '7', false},
    {'O', 0, 'x', 72, '8', false}, {'O', 0, 'y', 73, '9', false},
};

// The Linux console's F1 to F5: ESC [ [ A to ESC [ [ E.
constexpr uint8_t kLinuxConsoleF1 = 59;

bool isPrintable(uint8_t c) { return c >= 0x20 && c <= 0x7E; }
bool isParameter(uint8_t c) { return c >= 0x30 && c <= 0x3F; }
bool isIntermediate(uint8_t c) { return c >= 0x20 && c <= 0x2F; }
bool isFinal(uint8_t c) { return c >= 0x40 && c <= 0x7E; }

Decoded lookUp(char introducer, uint16_t number, uint8_t final, size_t length, ConsoleKey& key,
               size_t& used) {
    used = length;
    // After SS3 a number can only be a modifier.
    if (introducer == 'O') number = 0;
    for (const Sequence& s : kSequences) {
        if (s.introducer != introducer || s.final != final) continue;
        // Letter finals take an optional "1;modifier" first number.
        if (s.number != number && !(s.number == 0 && number <= 1)) continue;
        key = ConsoleKey{s.character, s.scanCode, s.enhanced, 1};
        return Decoded::Key;
    }
    return Decoded::Skip;
}

Decoded decodeSequence(const uint8_t* in, size_t count, ConsoleKey& key, size_t& used) {
    const char introducer = static_cast<char>(in[1]);
    size_t i = 2;
    if (introducer == '[' && i < count && in[i] == '[') {
        if (i + 1 >= count) return Decoded::Incomplete;
        used = i + 2;
        const uint8_t letter = in[i + 1];
        if (letter < 'A' || letter > 'E') return Decoded::Skip;
        key = ConsoleKey{0, static_cast<uint8_t>(kLinuxConsoleF1 + (letter - 'A')), false, 1};
        return Decoded::Key;
    }
    uint16_t number = 0;
    bool inFirst = true;
    for (; i < count && isParameter(in[i]); ++i) {
        if (in[i] == ';') inFirst = false;
        if (inFirst && in[i] >= '0' && in[i] <= '9' && number < 1000)
            number = static_cast<uint16_t>(number * 10 + (in[i] - '0'));
    }
    while (i < count && isIntermediate(in[i])) ++i;
    if (i == count) return Decoded::Incomplete;
    if (!isFinal(in[i])) {
        // Broken sequence: drop what came before the stray byte.
        used = i;
        return Decoded::Skip;
    }
    return lookUp(introducer, number, in[i], i + 1, key, used);
}

}  // namespace

Decoded decodeKey(const uint8_t* in, size_t count, ConsoleKey& key, size_t& used) {
    const uint8_t c = in[0];
    if (c == kEsc) {
        if (count == 1) return Decoded::Incomplete;
        if (in[1] == '[' || in[1] == 'O') return decodeSequence(in, count, key, used);
        // Terminals send Alt+key as Esc and the key's character; the PC
        // console reports the character alone, and an Esc for every Alt
        // chord would read as the Esc key to an engine.
        if (isPrintable(in[1])) {
            key = ConsoleKey{in[1], 0, false, 1};
            used = 2;
            return Decoded::Key;
        }
        // Esc followed by anything else is the Esc key; the rest is its own.
        key = ConsoleKey{kEsc, 1, false, 1};
        used = 1;
        return Decoded::Key;
    }
    used = 1;
    if (c == 0) {
        // Ctrl+Space or Ctrl+2: the PC console's Ctrl+2, no character.
        key = ConsoleKey{0, 3, false, 1};
    } else if (c == 127) {
        // Most terminals send DEL for Backspace; the PC console gives 8.
        key = ConsoleKey{8, 14, false, 1};
    } else {
        key = ConsoleKey{c, 0, false, 1};
    }
    return Decoded::Key;
}

}  // namespace comm::platform
