// Key decoding from terminal bytes: UTF-8 characters, control keys and the
// usual CSI and SS3 escape sequences.

#include <string>
#include <string_view>
#include <vector>

#include "brelk/code/terminal.hpp"

namespace brelk::code::terminal {

namespace {

constexpr char32_t kReplacement = 0xFFFD;
// Bounds how long an unfinished CSI sequence is held back: once 32 bytes have come in without a
// final byte, feed stops waiting and they leave as one Unknown key. A sequence that has its final
// byte is decoded whatever its length.
constexpr std::size_t kLongestSequence = 32;

std::uint8_t xterm_modifiers(int param) {
    // xterm sends 1 + (shift 1 | alt 2 | control 4).
    if (param < 2) return 0;
    // A parameter of 6 gives bits 5, so shift (1) and control (4) are set. Bits above 4 are
    // dropped.
    const int bits = param - 1;
    std::uint8_t out = 0;
    if ((bits & 1) != 0) out |= kShift;
    if ((bits & 2) != 0) out |= kAlt;
    if ((bits & 4) != 0) out |= kControl;
    return out;
}

KeyEvent tilde_key(int code, std::uint8_t modifiers) {
    switch (code) {
        case 1:
        case 7:
            return plain_key(Key::Home, modifiers);
        case 2:
            return plain_key(Key::Insert, modifiers);
        case 3:
            return plain_key(Key::Delete, modifiers);
        case 4:
        case 8:
            return plain_key(Key::End, modifiers);
        case 5:
            return plain_key(Key::PageUp, modifiers);
        case 6:
            return plain_key(Key::PageDown, modifiers);
        // Both codes give the same Paste event, so the receiver cannot tell them apart by key.
        case 200:
        case 201:
            return plain_key(Key::Paste, modifiers);
        default:
            break;
    }
    // The index gives the F-key number, because the codes skip 16 and 22: 15 at index 4 is F5, 17
    // at index 5 is F6, 24 is F12. The loop bound below must match the number of entries.
    static constexpr int kFunctionCodes[] = {11, 12, 13, 14, 15, 17, 18, 19, 20, 21, 23, 24};
    for (int i = 0; i < 12; ++i) {
        if (kFunctionCodes[i] == code) {
            KeyEvent event = plain_key(Key::Function, modifiers);
            event.number = i + 1;
            return event;
        }
    }
    return plain_key(Key::Unknown, modifiers);
}

// The key of a final byte shared by CSI and SS3 forms.
std::optional<KeyEvent> letter_key(char final, std::uint8_t modifiers) {
    switch (final) {
        case 'A':
            return plain_key(Key::Up, modifiers);
        case 'B':
            return plain_key(Key::Down, modifiers);
        case 'C':
            return plain_key(Key::Right, modifiers);
        case 'D':
            return plain_key(Key::Left, modifiers);
        case 'H':
            return plain_key(Key::Home, modifiers);
        case 'F':
            return plain_key(Key::End, modifiers);
        case 'P':
        case 'Q':
        case 'R':
        case 'S': {
            KeyEvent event = plain_key(Key::Function, modifiers);
            // P to S are consecutive, so 'R' - 'P' + 1 gives F3.
            event.number = final - 'P' + 1;
            return event;
        }
        default:
            return std::nullopt;
    }
}

// A control byte (below 0x20, or DEL) as a key.
KeyEvent control_byte(unsigned char b) {
    switch (b) {
        case 0x0D:
            return plain_key(Key::Enter);
        case 0x09:
            return plain_key(Key::Tab);
        case 0x08:
        case 0x7F:
            return plain_key(Key::Backspace);
        case 0x1B:
            return plain_key(Key::Esc);
        case 0x00:
            return char_key(U' ', kControl);
        default:
            break;
    }
    // Tab, Backspace and Enter lie in this range too and must be caught by the switch first. 0x03
    // gives 'a' + 3 - 1, Control with c; a line feed (0x0A) becomes Control with j, not Enter.
    if (b >= 0x01 && b <= 0x1A) return char_key(static_cast<char32_t>('a' + b - 1), kControl);
    // 0x1C..0x1F: Control with \ ] ^ _
    return char_key(static_cast<char32_t>(b + 0x40), kControl);
}

// Length of the UTF-8 sequence that starts with b, 0 for a byte that cannot start one.
std::size_t utf8_length(unsigned char b) {
    if (b < 0x80) return 1;
    // 0xC0 and 0xC1 could only start overlong forms, and bytes from 0xF5 up would exceed U+10FFFF,
    // so they count as no start, like a stray continuation byte.
    if (b >= 0xC2 && b <= 0xDF) return 2;
    if (b >= 0xE0 && b <= 0xEF) return 3;
    if (b >= 0xF0 && b <= 0xF4) return 4;
    return 0;
}

// Decodes a complete sequence of `len` bytes; U+FFFD when it is not valid.
char32_t utf8_scalar(std::string_view s, std::size_t len) {
    const auto b0 = static_cast<unsigned char>(s[0]);
    char32_t c = len == 1 ? b0 : len == 2 ? (b0 & 0x1Fu) : len == 3 ? (b0 & 0x0Fu) : (b0 & 0x07u);
    // Each continuation byte adds six bits: E2 82 AC starts as 0x2, becomes 0x82, then 0x20AC.
    for (std::size_t i = 1; i < len; ++i) c = (c << 6) | (static_cast<unsigned char>(s[i]) & 0x3Fu);
    // Overlong forms and surrogates pass scan_utf8, which looks only at the byte pattern, so they
    // are refused here and the whole sequence becomes one U+FFFD. Two-byte forms need no check, as
    // a lead of 0xC2 or more already gives at least 0x80.
    if (len == 3 && (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF))) return kReplacement;
    if (len == 4 && (c < 0x10000 || c > 0x10FFFF)) return kReplacement;
    return c;
}

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// How many bytes of a UTF-8 character start at s[0]: the full length when all are
// there, 0 when more are needed, or the count of bytes to replace with U+FFFD.
struct Utf8Scan {
    std::size_t used = 0;
    bool valid = false;
};

// Needs a non-empty s. With final set, used is at least 1, so a truncated character cannot stall
// the caller. For E2 82 followed by 'a' it returns {2, false}: two bytes become one U+FFFD and 'a'
// is read next as its own key.
Utf8Scan scan_utf8(std::string_view s, bool final) {
    const auto b0 = static_cast<unsigned char>(s[0]);
    const std::size_t len = utf8_length(b0);
    if (len == 0) return {1, false};
    for (std::size_t i = 1; i < len; ++i) {
        if (i >= s.size()) return final ? Utf8Scan{i, false} : Utf8Scan{0, false};
        if (!is_continuation(static_cast<unsigned char>(s[i]))) return {i, false};
    }
    return {len, true};
}

}  // namespace

KeyEvent char_key(char32_t ch, std::uint8_t modifiers) {
    KeyEvent event;
    event.key = Key::Char;
    event.ch = ch;
    event.modifiers = modifiers;
    return event;
}

KeyEvent plain_key(Key key, std::uint8_t modifiers) {
    KeyEvent event;
    event.key = key;
    event.modifiers = modifiers;
    return event;
}

// Decodes one key from the front of held_, which must not be empty, and returns how many bytes it
// took; the caller erases them. Every non-zero return goes with exactly one event in out. Zero
// means that nothing was emitted and more bytes are needed; with final set, what is there is
// decoded as it stands.
std::size_t KeyDecoder::decode_one(std::vector<KeyEvent>& out, bool final) {
    const std::string_view s = held_;
    const auto b0 = static_cast<unsigned char>(s[0]);

    if (b0 == 0x1B) {
        if (s.size() == 1) {
            // A lone ESC may be the Esc key or the start of a sequence whose rest has not arrived,
            // so it becomes a key only on flush.
            if (!final) return 0;
            out.push_back(plain_key(Key::Esc));
            return 1;
        }
        const char b1 = s[1];
        if (b1 == '[') {
            // CSI: parameters and intermediates, then a final byte 0x40..0x7E.
            std::size_t i = 2;
            while (i < s.size() && static_cast<unsigned char>(s[i]) >= 0x20 &&
                   static_cast<unsigned char>(s[i]) <= 0x3F)
                ++i;
            if (i >= s.size()) {
                if (!final && i < kLongestSequence) return 0;
                // Nothing followed ESC [ before the flush, so it is read as Alt with the bracket.
                if (s.size() == 2) {
                    out.push_back(char_key(U'[', kAlt));
                    return 2;
                }
                out.push_back(plain_key(Key::Unknown));
                return i;
            }
            const char last = s[i];
            const auto lastb = static_cast<unsigned char>(last);
            // The byte that broke the sequence is not consumed. ESC [ 1 ESC [ A thus gives
            // Unknown, then Up from the second ESC.
            if (lastb < 0x40 || lastb > 0x7E) {
                out.push_back(plain_key(Key::Unknown));
                return i;
            }
            std::vector<int> params;
            // -1 marks a parameter without digits, which is stored as 0 and so keeps its position:
            // ";5" gives {0, 5}, and the modifier is still found at index 1.
            int value = -1;
            for (std::size_t k = 2; k < i; ++k) {
                const char c = s[k];
                if (c >= '0' && c <= '9') {
                    value = (value < 0 ? 0 : value) * 10 + (c - '0');
                    // The cap keeps the next multiplication by 10 within int however many digits
                    // arrive.
                    if (value > 100000) value = 100000;
                } else if (c == ';') {
                    params.push_back(value < 0 ? 0 : value);
                    value = -1;
                }
            }
            // Stores the last parameter, which no semicolon ends. With no parameters at all the
            // list stays empty.
            if (value >= 0 || !params.empty()) params.push_back(value < 0 ? 0 : value);
            const std::uint8_t mods = params.size() >= 2 ? xterm_modifiers(params[1]) : 0;
            if (last == '~') {
                out.push_back(tilde_key(params.empty() ? 0 : params[0], mods));
            } else if (last == 'Z') {
                out.push_back(plain_key(Key::BackTab, mods | kShift));
            } else if (auto key = letter_key(last, mods)) {
                out.push_back(*key);
            } else {
                out.push_back(plain_key(Key::Unknown));
            }
            return i + 1;
        }
        if (b1 == 'O') {
            if (s.size() == 2) {
                if (!final) return 0;
                // The third byte never came, so this was Alt with a capital O.
                out.push_back(char_key(U'O', kAlt));
                return 2;
            }
            if (auto key = letter_key(s[2], 0)) {
                out.push_back(*key);
            } else {
                out.push_back(plain_key(Key::Unknown));
            }
            return 3;
        }
        if (b1 == 0x1B) {
            // Esc pressed twice: the first is a key of its own.
            out.push_back(plain_key(Key::Esc));
            // Only one byte is taken, as the second ESC may itself open a sequence: ESC ESC [ A
            // gives Esc, then Up.
            return 1;
        }
        const auto b1u = static_cast<unsigned char>(b1);
        if (b1u < 0x20 || b1u == 0x7F) {
            KeyEvent key = control_byte(b1u);
            // Alt is added to what the byte already carries, so ESC 0x01 is Control and Alt with
            // a.
            key.modifiers |= kAlt;
            out.push_back(key);
            return 2;
        }
        // Alt with a character.
        const auto scan = scan_utf8(s.substr(1), final);
        // The ESC stays in held_ with the partial character, so that Alt is not lost when the rest
        // arrives.
        if (scan.used == 0) return 0;
        out.push_back(
            char_key(scan.valid ? utf8_scalar(s.substr(1), scan.used) : kReplacement, kAlt));
        return 1 + scan.used;
    }
    if (b0 < 0x20 || b0 == 0x7F) {
        out.push_back(control_byte(b0));
        return 1;
    }
    const auto scan = scan_utf8(s, final);
    if (scan.used == 0) return 0;
    out.push_back(char_key(scan.valid ? utf8_scalar(s, scan.used) : kReplacement));
    return scan.used;
}

void KeyDecoder::feed(std::string_view bytes, std::vector<KeyEvent>& out) {
    held_.append(bytes);
    while (!held_.empty()) {
        const std::size_t used = decode_one(out, false);
        // The unfinished tail stays in held_ and is decoded again from its start on the next feed.
        if (used == 0) break;
        held_.erase(0, used);
    }
}

void KeyDecoder::flush(std::vector<KeyEvent>& out) {
    while (!held_.empty()) {
        const std::size_t used = decode_one(out, true);
        // Erasing at least one byte guarantees that the loop ends.
        held_.erase(0, used == 0 ? 1 : used);
    }
}

std::vector<KeyEvent> decode_keys(std::string_view bytes) {
    KeyDecoder decoder;
    std::vector<KeyEvent> out;
    decoder.feed(bytes, out);
    // Without the flush, a trailing Esc or a cut-off sequence would be missing from the result.
    decoder.flush(out);
    return out;
}

}  // namespace brelk::code::terminal
