#include "text_util.hpp"

#include <cstdint>

namespace brelk::providers::text {

namespace {

bool is_white_space(std::uint32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

// Length of the white-space character at the start of s, or 0.
std::size_t leading_space(std::string_view s) {
    if (s.empty()) {
        return 0;
    }
    const auto c0 = static_cast<unsigned char>(s[0]);
    if (c0 < 0x80) {
        return is_white_space(c0) ? 1 : 0;
    }
    if (c0 == 0xC2 && s.size() >= 2) {
        return is_white_space(static_cast<unsigned char>(s[1])) ? 2 : 0;
    }
    if ((c0 == 0xE1 || c0 == 0xE2 || c0 == 0xE3) && s.size() >= 3) {
        const std::uint32_t cp = ((c0 & 0x0Fu) << 12) | ((static_cast<unsigned char>(s[1]) & 0x3Fu) << 6) |
                                 (static_cast<unsigned char>(s[2]) & 0x3Fu);
        return is_white_space(cp) ? 3 : 0;
    }
    return 0;
}

std::size_t trailing_space(std::string_view s) {
    const std::size_t n = s.size();
    if (n >= 1 && static_cast<unsigned char>(s[n - 1]) < 0x80) {
        return leading_space(s.substr(n - 1));
    }
    if (n >= 2 && leading_space(s.substr(n - 2)) == 2) {
        return 2;
    }
    if (n >= 3 && leading_space(s.substr(n - 3)) == 3) {
        return 3;
    }
    return 0;
}

}  // namespace

std::string_view trim(std::string_view s) {
    while (const auto k = leading_space(s)) {
        s.remove_prefix(k);
    }
    while (const auto k = trailing_space(s)) {
        s.remove_suffix(k);
    }
    return s;
}

std::string_view trim_ascii(std::string_view s) {
    const auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!s.empty() && ws(s.front())) s.remove_prefix(1);
    while (!s.empty() && ws(s.back())) s.remove_suffix(1);
    return s;
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
    return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

bool is_visible_ascii(std::string_view s) {
    for (const char c : s) {
        const auto u = static_cast<unsigned char>(c);
        if (u != '\t' && (u < 0x20 || u > 0x7E)) {
            return false;
        }
    }
    return true;
}

}  // namespace brelk::providers::text
