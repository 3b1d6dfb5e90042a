/*
 * Decodes UTF-8 one code point at a time and builds character counting and Unicode case mapping on
 * top of that. Malformed input never fails: it decodes to U+FFFD and the scan goes on. Case
 * mapping handles ASCII by arithmetic and looks up everything else in sorted tables.
 */
#include "brelk/contracts/text.hpp"

#include <algorithm>

#include "case_table.hpp"

namespace brelk::contracts::text {

// Requires pos < s.size(). Every path moves pos forward, by one byte on an error, so loops over a
// string end. For E2 82 AC the bits build up as 0x2, 0x82, 0x20AC and pos moves by 3.
char32_t decode_next(std::string_view s, std::size_t& pos) noexcept {
    const auto c = static_cast<unsigned char>(s[pos]);
    if (c < 0x80) {
        ++pos;
        return c;
    }
    std::size_t n = 0;
    char32_t cp = 0;
    if ((c & 0xE0) == 0xC0) {
        n = 1;
        cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        n = 2;
        cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        n = 3;
        cp = c & 0x07;
    } else {
        ++pos;
        return 0xFFFD;
    }
    if (pos + n >= s.size()) {
        ++pos;
        return 0xFFFD;
    }
    for (std::size_t k = 1; k <= n; ++k) {
        const auto d = static_cast<unsigned char>(s[pos + k]);
        if ((d & 0xC0) != 0x80) {
            ++pos;
            return 0xFFFD;
        }
        cp = (cp << 6) | (d & 0x3F);
    }
    // Rejects overlong forms, surrogates and values past U+10FFFF. C1 81 would give 0x41, which
    // fits in one byte, so it is refused.
    if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) ||
        cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++pos;
        return 0xFFFD;
    }
    pos += n + 1;
    return cp;
}

bool is_ascii(std::string_view s) noexcept {
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::size_t char_count(std::string_view s) noexcept {
    std::size_t n = 0;
    for (std::size_t pos = 0; pos < s.size(); ++n) decode_next(s, pos);
    return n;
}

bool ascii_istarts_with(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && ascii_iequals(s.substr(0, prefix.size()), prefix);
}

namespace {

// The binary search needs rows sorted by cp. A code point without a row maps to itself, with zeros
// in the unused slots.
CaseMapping lookup(std::span<const detail::CaseRow> rows, char32_t cp) noexcept {
    const auto it = std::lower_bound(rows.begin(), rows.end(), cp,
                                     [](const detail::CaseRow& r, char32_t c) { return r.cp < c; });
    if (it != rows.end() && it->cp == cp) return it->map;
    return {cp, 0, 0};
}

}  // namespace

CaseMapping full_upper(char32_t cp) noexcept {
    if (cp < 0x80) return {cp >= 'a' && cp <= 'z' ? cp - 32 : cp, 0, 0};
    return lookup(detail::upper_rows(), cp);
}

CaseMapping full_lower(char32_t cp) noexcept {
    if (cp < 0x80) return {cp >= 'A' && cp <= 'Z' ? cp + 32 : cp, 0, 0};
    return lookup(detail::lower_rows(), cp);
}

std::string to_lower(std::string_view s) {
    if (is_ascii(s)) return ascii_lowercase(s);
    std::string out;
    out.reserve(s.size());
    for (std::size_t pos = 0; pos < s.size();) {
        for (const auto c : full_lower(decode_next(s, pos)))
            if (c != 0) append_utf8(out, c);
    }
    return out;
}

}  // namespace brelk::contracts::text
