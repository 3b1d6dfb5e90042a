/*
 * Measures, decodes and checks UTF-8 text. units() and decode() trust the lead byte for the length
 * and so need valid input, while scan() accepts arbitrary bytes and finds where validity ends. The
 * remaining functions forward to the common text helpers.
 */
#include "utf8_text.hpp"

#include <cstring>

#include "brelk/common/text.hpp"

namespace brelk::shell::utf8 {

std::size_t units(std::string_view text) {
    std::size_t count = 0;
    std::size_t i = 0;
    const std::size_t size = text.size();
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    while (i < size) {
        if (size - i >= 64) {
            std::uint64_t words[8];
            std::memcpy(words, bytes + i, 64);
            std::uint64_t high = 0;
            for (const auto w : words) high |= w;
            // No high bit in the combined words means 64 ASCII bytes, one unit each. Otherwise the
            // code below advances by one character and the block test is tried again from there.
            if ((high & 0x8080808080808080ULL) == 0) {
                count += 64;
                i += 64;
                continue;
            }
        }
        const std::size_t len = char_length(bytes[i]);
        count += units_of_length(len);
        i += len;
    }
    return count;
}

// The text must not be empty and must hold the whole character, since the bytes after the lead are
// read unchecked.
char32_t decode(std::string_view text, std::size_t& length) {
    const auto* b = reinterpret_cast<const unsigned char*>(text.data());
    length = char_length(b[0]);
    switch (length) {
        case 1:
            return b[0];
        case 2:
            return (char32_t(b[0] & 0x1F) << 6) | (b[1] & 0x3F);
        case 3:
            return (char32_t(b[0] & 0x0F) << 12) | (char32_t(b[1] & 0x3F) << 6) | (b[2] & 0x3F);
        default:
            return (char32_t(b[0] & 0x07) << 18) | (char32_t(b[1] & 0x3F) << 12) |
                   (char32_t(b[2] & 0x3F) << 6) | (b[3] & 0x3F);
    }
}

void append(std::string& out, char32_t c) { common::text::append_utf8(out, c); }

Scan scan(std::string_view text) {
    const auto* b = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    std::size_t i = 0;
    while (i < size) {
        const unsigned char lead = b[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t need = 0;
        unsigned char lo = 0x80;
        unsigned char hi = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            need = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            need = 2;
            // The narrowed second-byte ranges reject overlong forms (E0, F0), surrogates (ED) and
            // values above U+10FFFF (F4).
            if (lead == 0xE0) lo = 0xA0;
            if (lead == 0xED) hi = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            need = 3;
            if (lead == 0xF0) lo = 0x90;
            if (lead == 0xF4) hi = 0x8F;
        } else {
            return {i, 1, false};
        }
        // Maximal subpart: count the continuation bytes that still fit the pattern.
        std::size_t j = 1;
        for (; j <= need; ++j) {
            // The text ended while its bytes still fitted, as with E2 82 alone, so more input
            // could complete the character.
            if (i + j >= size) return {i, 0, true};
            const unsigned char c = b[i + j];
            const unsigned char low = j == 1 ? lo : 0x80;
            const unsigned char high = j == 1 ? hi : 0xBF;
            // The byte that does not fit is left out of the invalid length: E2 82 41 gives 2, and
            // 41 is scanned again as a character of its own.
            if (c < low || c > high) return {i, j, false};
        }
        i += need + 1;
    }
    return {size, 0, false};
}

std::string sanitize(std::string_view bytes) { return common::text::sanitize_utf8(bytes); }

bool is_white_space(char32_t c) { return common::text::is_white_space(c); }

}  // namespace brelk::shell::utf8
