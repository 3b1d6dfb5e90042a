#include "one_line_preview.hpp"

#include <cstdint>

#include "brelk/common/text.hpp"

namespace brelk::acp::detail {

namespace {

bool is_control(std::uint32_t cp) { return cp <= 31 || (cp >= 127 && cp <= 159); }

// Decodes one character at i; invalid bytes read as U+FFFD of one byte.
std::uint32_t decode(std::string_view s, std::size_t& i) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = 1;
    std::uint32_t cp = c;
    if (c >= 0xC0 && c < 0xE0) {
        len = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c < 0xF0) {
        len = 3;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c < 0xF8) {
        len = 4;
        cp = c & 0x07;
    } else if (c >= 0x80) {
        ++i;
        return 0xFFFD;
    }
    if (i + len > s.size()) {
        ++i;
        return 0xFFFD;
    }
    for (std::size_t k = 1; k < len; ++k) {
        const auto cc = static_cast<unsigned char>(s[i + k]);
        if ((cc & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        cp = (cp << 6) | (cc & 0x3F);
    }
    i += len;
    return cp;
}

}  // namespace

std::string one_line_preview(std::string_view text) {
    constexpr std::size_t limit = 120;
    std::string out;
    std::size_t used = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::uint32_t cp = decode(text, i);
        if (common::text::is_white_space(cp) || is_control(cp)) {
            if (used >= 1 && used <= limit - 1 && (out.empty() || out.back() != ' ')) {
                out.push_back(' ');
                used += 1;
            }
            continue;
        }
        const std::size_t units = cp >= 0x10000 ? 2 : 1;
        if (used + units > limit) {
            out.append("\xE2\x80\xA6");
            return out;
        }
        common::text::append_utf8(out, cp);
        used += units;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

}  // namespace brelk::acp::detail
