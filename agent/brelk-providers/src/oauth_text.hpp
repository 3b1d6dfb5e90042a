#pragma once

// Small text helpers of the sign-in code.

#include <string>
#include <string_view>

#include "brelk/common/text.hpp"

namespace brelk::providers::oauth_text {

// Calls f(scalar) for each scalar of the text; invalid sequences give U+FFFD.
template <class F>
void for_each_scalar(std::string_view bytes, F&& f) {
    const std::string text = common::text::sanitize_utf8(bytes);
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        std::size_t n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : 4;
        char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
        for (std::size_t k = 1; k < n && i + k < text.size(); ++k)
            c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        f(c);
        i += n;
    }
}

inline bool is_control(char32_t c) { return c <= 31 || (c >= 127 && c <= 159); }

using common::text::has_control;

inline bool has_white_space_or_control(std::string_view text) {
    bool found = false;
    for_each_scalar(text, [&](char32_t c) {
        found = found || is_control(c) || common::text::is_white_space(c);
    });
    return found;
}

}  // namespace brelk::providers::oauth_text
