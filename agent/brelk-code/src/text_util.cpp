/*
 * Strict UTF-8 decoding underlies the trimming, repair and validation here. One decoder accepts a
 * single well-formed sequence at the front of a view or reports nothing, and the public functions
 * advance by the length it returns. Where it refuses, validation fails, trimming stops, and repair
 * asks a second helper how many bytes one replacement character should cover. No state is kept
 * between calls.
 */
#include "text_util.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace brelk::code::text {

namespace {

struct Decoded {
    char32_t code_point;
    std::size_t length;
};

// Decodes one well-formed UTF-8 sequence at the start of text, or nothing.
std::optional<Decoded> decode_one(std::string_view text) {
    if (text.empty()) return std::nullopt;
    const auto b0 = static_cast<unsigned char>(text[0]);
    if (b0 < 0x80) return Decoded{b0, 1};
    std::size_t length = 0;
    char32_t cp = 0;
    // Smallest code point that needs this length; a lower result is an overlong form. E0 80 AF
    // decodes to 0x2F, below 0x800, and is refused.
    char32_t min = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
        cp = b0 & 0x1F;
        min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        cp = b0 & 0x0F;
        min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        cp = b0 & 0x07;
        min = 0x10000;
    } else {
        return std::nullopt;
    }
    if (text.size() < length) return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if ((b & 0xC0) != 0x80) return std::nullopt;
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    return Decoded{cp, length};
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Length of the well-formed prefix of an ill-formed sequence that counts as one
// replacement character (the maximal subpart), at least 1.
std::size_t ill_formed_length(std::string_view text) {
    const auto b0 = static_cast<unsigned char>(text[0]);
    std::size_t expected = 0;
    // Only the second byte has a narrower range, which shuts out overlong forms (E0, F0),
    // surrogates (ED) and values above U+10FFFF (F4) at the earliest byte.
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        expected = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        expected = 3;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        expected = 4;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return 1;
    }
    std::size_t i = 1;
    // E2 82 'A' stops at 2, so both bytes share one replacement. ED A0 80 stops at 1, and the two
    // stray bytes left then count one each. The text must not be empty.
    for (; i < expected && i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        const unsigned char low = i == 1 ? lo : 0x80;
        const unsigned char high = i == 1 ? hi : 0xBF;
        if (b < low || b > high) break;
    }
    return i;
}

}  // namespace

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// The result is a view into the caller's bytes and must not outlive them.
std::string_view trim_white_space(std::string_view text) {
    // Leading: decode forwards.
    while (!text.empty()) {
        const auto d = decode_one(text);
        if (!d || !is_white_space(d->code_point)) break;
        text.remove_prefix(d->length);
    }
    // Trailing: step back to the start of the last sequence (at most 4 bytes).
    while (!text.empty()) {
        std::size_t start = text.size() - 1;
        while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
            --start;
        }
        const auto d = decode_one(text.substr(start));
        // The length must reach exactly to the end. In a space followed by a stray 0x80, the walk
        // back lands on the space, which decodes with length 1 instead of 2, so trimming stops and
        // the bad byte is kept.
        if (!d || d->length != text.size() - start || !is_white_space(d->code_point)) break;
        text.remove_suffix(d->length);
    }
    return text;
}

std::string to_valid_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        if (const auto d = decode_one(bytes)) {
            out.append(bytes.substr(0, d->length));
            bytes.remove_prefix(d->length);
        } else {
            // One bad byte can grow to three here, so the output may exceed the reserved size.
            out += "\xEF\xBF\xBD";
            bytes.remove_prefix(ill_formed_length(bytes));
        }
    }
    return out;
}

bool is_valid_utf8(std::string_view bytes) {
    while (!bytes.empty()) {
        const auto d = decode_one(bytes);
        if (!d) return false;
        bytes.remove_prefix(d->length);
    }
    return true;
}

}  // namespace brelk::code::text
