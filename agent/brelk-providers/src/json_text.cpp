#include "json_text.hpp"
#include "brelk/common/text.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>

namespace brelk::providers::json_text {

std::string shortest_decimal(double value) {
    if (!std::isfinite(value)) {
        return {};
    }
    char buf[512];
    auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    std::string shortest(buf, r.ptr);
    // A decimal keeps a fraction part so that 503.0 never reads as the integer 503.
    if (shortest.find('.') == std::string::npos) {
        shortest += ".0";
    }
    return shortest;
}

std::string valid_utf8(std::string_view in) {
    std::string out;
    append_utf8(out, in);
    return out;
}

void append_utf8(std::string& out, std::string_view in) {
    const std::size_t ascii = common::text::ascii_prefix(in);
    out.append(in.data(), ascii);
    if (ascii == in.size()) {
        return;
    }
    in.remove_prefix(ascii);
    const auto* s = reinterpret_cast<const unsigned char*>(in.data());
    const std::size_t n = in.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        std::size_t len = 0;
        std::uint32_t lo = 0x80;
        std::uint32_t hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        }
        if (len == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        std::size_t j = 1;
        while (j < len && i + j < n) {
            const unsigned char cc = s[i + j];
            const std::uint32_t l = j == 1 ? lo : 0x80;
            const std::uint32_t h = j == 1 ? hi : 0xBF;
            if (cc < l || cc > h) {
                break;
            }
            ++j;
        }
        if (j == len) {
            out.append(in.substr(i, len));
            i += len;
        } else {
            // Maximal subpart of an ill-formed sequence becomes one replacement.
            out += "\xEF\xBF\xBD";
            i += j;
        }
    }
}

}  // namespace brelk::providers::json_text
