#include "brelk/common/json_escape.hpp"

#include <cstdint>

#include "brelk/common/text.hpp"

namespace brelk::common::json {
namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The four hex digits at `at`, read one at a time, so a wrong digit is told before the end.
std::expected<std::uint32_t, EscapeError> hex4(std::string_view text, std::size_t at) {
    std::uint32_t unit = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
        if (i >= text.size())
            return std::unexpected(EscapeError{EscapeFault::Truncated, text.size()});
        const int v = hex_value(text[i]);
        if (v < 0) return std::unexpected(EscapeError{EscapeFault::InvalidEscape, i});
        unit = unit * 16 + static_cast<std::uint32_t>(v);
    }
    return unit;
}

bool is_leading(std::uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_trailing(std::uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

std::expected<std::size_t, EscapeError> decode_escape(std::string_view text, std::size_t at,
                                                      std::string& out) {
    std::size_t pos = at + 1;  // past the backslash
    if (pos >= text.size())
        return std::unexpected(EscapeError{EscapeFault::Truncated, text.size()});
    char plain = 0;
    switch (text[pos]) {
        case '"':
            plain = '"';
            break;
        case '\\':
            plain = '\\';
            break;
        case '/':
            plain = '/';
            break;
        case 'b':
            plain = '\b';
            break;
        case 'f':
            plain = '\f';
            break;
        case 'n':
            plain = '\n';
            break;
        case 'r':
            plain = '\r';
            break;
        case 't':
            plain = '\t';
            break;
        case 'u':
            break;
        default:
            return std::unexpected(EscapeError{EscapeFault::InvalidEscape, pos});
    }
    ++pos;
    if (plain != 0) {
        out.push_back(plain);
        return pos;
    }
    const auto unit = hex4(text, pos);
    if (!unit) return std::unexpected(unit.error());
    pos += 4;
    char32_t scalar = *unit;
    if (is_leading(*unit)) {
        if (pos + 1 >= text.size() || text[pos] != '\\' || text[pos + 1] != 'u') {
            return std::unexpected(EscapeError{EscapeFault::LoneLeading, pos});
        }
        pos += 2;
        const auto low = hex4(text, pos);
        if (!low) return std::unexpected(low.error());
        pos += 4;
        if (!is_trailing(*low))
            return std::unexpected(EscapeError{EscapeFault::UnpairedLeading, pos});
        scalar = 0x10000 + ((*unit - 0xD800) << 10) + (*low - 0xDC00);
    } else if (is_trailing(*unit)) {
        return std::unexpected(EscapeError{EscapeFault::LoneTrailing, pos});
    }
    text::append_utf8(out, scalar);
    return pos;
}

}  // namespace brelk::common::json
