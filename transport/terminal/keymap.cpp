// Terminal input bytes to the PC console's key presses: the table of escape
// sequences, the decoder of one key press, and the key assembly over the
// bytes as they arrive.

#include "transport/terminal/keymap.h"

#include <cstring>

#include "transport/terminal/codepage.h"

namespace comm::platform {
namespace {

constexpr uint8_t kEsc = 27;

// One escape sequence: ESC, the introducer ('[' for CSI, 'O' for SS3), an
// optional first number (0: any or none), the final byte. Modifier
// parameters (";5" for Ctrl, or the older SS3 form "ESC O 5 A") are
// ignored: the PC console reports Ctrl+Up with Up's scan code too. rxvt's
// modified forms with '$' (Shift) and '^' (Ctrl) in place of '~' are looked
// up as '~'.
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
    // rxvt's Shift (ESC [ a) and Ctrl (ESC O a) arrows.
    {'[', 0, 'a', 72, 0, true},  {'O', 0, 'a', 72, 0, true},   // Up
    {'[', 0, 'b', 80, 0, true},  {'O', 0, 'b', 80, 0, true},   // Down
    {'[', 0, 'c', 77, 0, true},  {'O', 0, 'c', 77, 0, true},   // Right
    {'[', 0, 'd', 75, 0, true},  {'O', 0, 'd', 75, 0, true},   // Left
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

constexpr ConsoleKey kEscKey{kEsc, 1, false, 1};
constexpr ConsoleKey kUnknownCharacter{kNoCp437Byte, 0, false, 1};

bool isParameter(uint8_t c) { return c >= 0x30 && c <= 0x3F; }
bool isIntermediate(uint8_t c) { return c >= 0x20 && c <= 0x2F; }
bool isFinal(uint8_t c) { return c >= 0x40 && c <= 0x7E; }
bool isContinuation(uint8_t c) { return (c & 0xC0) == 0x80; }

Decoded lookUp(char introducer, uint16_t number, uint8_t final, size_t length, ConsoleKey& key,
               size_t& used) {
    used = length;
    // After SS3 a number can only be a modifier.
    if (introducer == 'O') number = 0;
    if (final == '$' || final == '^') final = '~';
    for (const Sequence& s : kSequences) {
        if (s.introducer != introducer || s.final != final) continue;
        // Letter finals take an optional "1;modifier" first number.
        if (s.number != number && !(s.number == 0 && number <= 1)) continue;
        key = ConsoleKey{s.character, s.scanCode, s.enhanced, 1};
        return Decoded::Key;
    }
    return Decoded::Skip;
}

// A sequence: in[0] is ESC, in[1] the introducer.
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
    // rxvt ends its Shift forms with '$', which is an intermediate byte
    // elsewhere; no key sequence has '$' before another final.
    if (introducer == '[' && i < count && in[i] == '$') return lookUp(introducer, number, '$', i + 1, key, used);
    while (i < count && isIntermediate(in[i])) ++i;
    if (i == count) return Decoded::Incomplete;
    if (!isFinal(in[i])) {
        // Broken sequence: drop what came before the stray byte.
        used = i;
        return Decoded::Skip;
    }
    return lookUp(introducer, number, in[i], i + 1, key, used);
}

// A key press that starts with anything but Esc.
Decoded decodePlain(const uint8_t* in, size_t count, bool utf8, ConsoleKey& key, size_t& used) {
    const uint8_t c = in[0];
    used = 1;
    if (c == 0) {
        // Ctrl+Space or Ctrl+2: the PC console's Ctrl+2, no character.
        key = ConsoleKey{0, 3, false, 1};
        return Decoded::Key;
    }
    if (c == 127) {
        // Most terminals send DEL for Backspace; the PC console gives 8.
        key = ConsoleKey{8, 14, false, 1};
        return Decoded::Key;
    }
    if (c < 0x80 || !utf8) {
        key = ConsoleKey{c, 0, false, 1};
        return Decoded::Key;
    }
    // A UTF-8 character. A byte that cannot start one, or a start that the
    // next byte breaks off, is a character of its own that has no byte.
    size_t length = 0;
    uint32_t codePoint = 0;
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
        codePoint = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        codePoint = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        codePoint = c & 0x07;
    } else {
        key = kUnknownCharacter;
        return Decoded::Key;
    }
    for (size_t i = 1; i < length; ++i) {
        if (i == count) return Decoded::Incomplete;
        if (!isContinuation(in[i])) {
            used = i;
            key = kUnknownCharacter;
            return Decoded::Key;
        }
        codePoint = (codePoint << 6) | (in[i] & 0x3F);
    }
    used = length;
    const bool overlong = (length == 3 && codePoint < 0x800) || (length == 4 && codePoint < 0x10000);
    const bool invalid = overlong || (codePoint >= 0xD800 && codePoint <= 0xDFFF) || codePoint > 0x10FFFF;
    key = invalid ? kUnknownCharacter : ConsoleKey{cp437FromCodePoint(codePoint), 0, false, 1};
    return Decoded::Key;
}

// Terminals send Alt+key as Esc and the key's own bytes; the PC console
// reports the key alone, and an Esc for every Alt chord would read as the
// Esc key to an engine. Only Alt with a control character other than Tab,
// Enter and Backspace keeps its Esc: that is the Esc key, then the key.
bool alone(const ConsoleKey& k) {
    return k.character == 0 || k.character >= 0x20 || k.character == 9 || k.character == 13 || k.character == 8;
}

void consume(KeyAssembly& a, size_t n) {
    std::memmove(a.pending, a.pending + n, a.count - n);
    a.count -= n;
    a.sealed = a.sealed > n ? a.sealed - n : 0;
}

// Everything pending came before a gap: nothing that arrives later joins it.
void seal(KeyAssembly& a) {
    a.sealed = a.count;
    a.skipping = false;
}

// Drops the rest of an unknown sequence that did not fit in `pending`, up
// to and with its final byte. A byte that cannot be part of it ends it and
// stays.
void skipRest(KeyAssembly& a) {
    size_t i = 0;
    while (i < a.count && (isParameter(a.pending[i]) || isIntermediate(a.pending[i]))) ++i;
    if (i < a.count) {
        if (isFinal(a.pending[i])) ++i;
        a.skipping = false;
    }
    consume(a, i);
}

}  // namespace

Decoded decodeKey(const uint8_t* in, size_t count, bool utf8, ConsoleKey& key, size_t& used) {
    if (in[0] != kEsc) return decodePlain(in, count, utf8, key, used);
    if (count == 1) return Decoded::Incomplete;
    if (in[1] == '[' || in[1] == 'O') return decodeSequence(in, count, key, used);
    Decoded d;
    if (in[1] == kEsc) {
        // Alt with a key that sends a sequence. Two Esc presses stay two.
        if (count == 2) return Decoded::Incomplete;
        if (in[2] != '[' && in[2] != 'O') {
            key = kEscKey;
            used = 1;
            return Decoded::Key;
        }
        d = decodeSequence(in + 1, count - 1, key, used);
    } else {
        d = decodePlain(in + 1, count - 1, utf8, key, used);
        if (d == Decoded::Key && !alone(key)) {
            key = kEscKey;
            used = 1;
            return Decoded::Key;
        }
    }
    if (d != Decoded::Incomplete) ++used;
    return d;
}

void keysDiscarded(KeyAssembly& a) {
    a.count = 0;
    a.sealed = 0;
    a.skipping = false;
}

void keysArrived(KeyAssembly& a, size_t n, int64_t nowMs) {
    if (n == 0) return;
    if (nowMs - a.lastArrival >= kSequenceGapMs) seal(a);
    a.count += n;
    a.lastArrival = nowMs;
}

Assembled nextKey(KeyAssembly& a, int64_t nowMs, bool take, ConsoleKey& key, int& waitMs) {
    if (nowMs - a.lastArrival >= kSequenceGapMs) seal(a);
    for (;;) {
        if (a.skipping) skipRest(a);
        if (a.count == 0) return Assembled::Empty;
        const size_t limit = a.sealed > 0 ? a.sealed : a.count;
        size_t used = 0;
        Decoded d = decodeKey(a.pending, limit, a.utf8, key, used);
        if (d == Decoded::Incomplete) {
            if (a.sealed > 0) {
                // Its rest never came: an Esc is the Esc key, a broken
                // character a character without a byte.
                if (a.pending[0] == kEsc) {
                    key = kEscKey;
                    used = 1;
                } else {
                    key = kUnknownCharacter;
                    used = a.sealed;
                }
                d = Decoded::Key;
            } else if (a.count == sizeof a.pending) {
                // A sequence longer than the buffer: no key press, however
                // long it goes on.
                consume(a, a.count);
                a.skipping = true;
                continue;
            } else {
                const int64_t left = kSequenceGapMs - (nowMs - a.lastArrival);
                waitMs = left < 1 ? 1 : static_cast<int>(left);
                return Assembled::Wait;
            }
        }
        if (d == Decoded::Skip) {
            consume(a, used);
            continue;
        }
        if (take) consume(a, used);
        return Assembled::Key;
    }
}

}  // namespace comm::platform
