#include "brelk/common/json_escape.hpp"

#include <array>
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

// What the writer does with a byte: copies it with its run, escapes it, or reads the
// character it starts (or the bad bytes there).
enum ByteClass : unsigned char { kCopied, kEscaped, kMultiByte };

constexpr std::array<unsigned char, 256> byte_classes(TextForm form) {
    std::array<unsigned char, 256> classes{};
    for (int c = 0; c < 256; ++c) {
        const auto b = static_cast<std::size_t>(c);
        if (c < 0x20 || c == '"' || c == '\\') {
            classes[b] = kEscaped;
        } else if (c >= 0x80) {
            classes[b] = kMultiByte;
        } else if (form == TextForm::AsciiOnly &&
                   (c == 0x7F || std::string_view("&'+<>`").find(static_cast<char>(c)) !=
                                     std::string_view::npos)) {
            classes[b] = kEscaped;
        }
    }
    return classes;
}

constexpr auto kPlainClasses = byte_classes(TextForm::Plain);
constexpr auto kAsciiClasses = byte_classes(TextForm::AsciiOnly);

void append_unit(std::string& out, std::uint32_t unit, const char* digits) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out.push_back(digits[(unit >> shift) & 0xF]);
}

// One ASCII character that the form escapes.
void append_ascii_escape(std::string& out, unsigned char c, TextForm form) {
    switch (c) {
        case '\\':
            out += "\\\\";
            return;
        case '\b':
            out += "\\b";
            return;
        case '\f':
            out += "\\f";
            return;
        case '\n':
            out += "\\n";
            return;
        case '\r':
            out += "\\r";
            return;
        case '\t':
            out += "\\t";
            return;
        case '"':
            if (form == TextForm::Plain) {
                out += "\\\"";
                return;
            }
            break;
        default:
            break;
    }
    append_unit(out, c, form == TextForm::Plain ? "0123456789abcdef" : "0123456789ABCDEF");
}

// One character beyond ASCII in the ASCII-only form: its UTF-16 units.
void append_scalar_units(std::string& out, char32_t scalar) {
    static constexpr char kUpper[] = "0123456789ABCDEF";
    if (scalar < 0x10000) return append_unit(out, scalar, kUpper);
    const char32_t v = scalar - 0x10000;
    append_unit(out, 0xD800 + (v >> 10), kUpper);
    append_unit(out, 0xDC00 + (v & 0x3FF), kUpper);
}

// The scalar of the well-formed sequence of `length` bytes at `at`.
char32_t scalar_at(std::string_view text, std::size_t at, std::size_t length) {
    const auto lead = static_cast<unsigned char>(text[at]);
    char32_t scalar = lead & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
    for (std::size_t k = 1; k < length; ++k)
        scalar = (scalar << 6) | (static_cast<unsigned char>(text[at + k]) & 0x3F);
    return scalar;
}

// What a sequence that starts with a byte needs: its length (0: the byte starts none) and
// the range of its second byte.
struct Lead {
    std::size_t length;
    unsigned char low;
    unsigned char high;
};

Lead lead_of(unsigned char b) {
    if (b >= 0xC2 && b <= 0xDF) return {2, 0x80, 0xBF};
    if (b == 0xE0) return {3, 0xA0, 0xBF};
    if (b == 0xED) return {3, 0x80, 0x9F};
    if (b >= 0xE1 && b <= 0xEF) return {3, 0x80, 0xBF};
    if (b == 0xF0) return {4, 0x90, 0xBF};
    if (b >= 0xF1 && b <= 0xF3) return {4, 0x80, 0xBF};
    if (b == 0xF4) return {4, 0x80, 0x8F};
    return {0, 0, 0};
}

// Whether the bytes are a well-formed sequence cut short: a lead and fewer continuation
// bytes than it needs, each in its range.
bool is_cut_sequence(std::string_view s) {
    if (s.empty()) return false;
    const Lead lead = lead_of(static_cast<unsigned char>(s[0]));
    if (lead.length <= s.size()) return false;
    for (std::size_t i = 1; i < s.size(); ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b < (i == 1 ? lead.low : 0x80) || b > (i == 1 ? lead.high : 0xBF)) return false;
    }
    return true;
}

// The length of the cut sequence the bytes end with; 0 when they end on a whole character or
// on bad bytes.
std::size_t cut_tail(std::string_view s) {
    const std::size_t from = s.size() > 3 ? s.size() - 3 : 0;
    for (std::size_t start = s.size(); start > from;) {
        --start;
        if ((static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) continue;
        return is_cut_sequence(s.substr(start)) ? s.size() - start : 0;
    }
    return 0;
}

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

void append_escaped(std::string& out, std::string_view text, TextStyle style) {
    const auto& classes = style.form == TextForm::Plain ? kPlainClasses : kAsciiClasses;
    std::size_t run = 0;  // the start of the bytes not written yet
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        const unsigned char kind = classes[c];
        if (kind == kCopied) {
            ++i;
            continue;
        }
        if (kind == kEscaped) {
            out.append(text, run, i - run);
            append_ascii_escape(out, c, style.form);
            run = ++i;
            continue;
        }
        const std::size_t length = text::utf8_sequence_length(text, i);
        if (length != 0 && style.form == TextForm::Plain) {
            i += length;
            continue;
        }
        out.append(text, run, i - run);
        if (length == 0 && style.bad_bytes == BadBytes::Sequence) {
            // The rest made valid first, as the sanitizer cuts it; the characters before
            // are whole, so its parts are the same as in the whole text.
            append_escaped(out, text::sanitize_utf8(text.substr(i)), style);
            return;
        }
        if (length == 0) {
            if (style.form == TextForm::Plain) {
                out += text::kReplacement;
            } else {
                append_scalar_units(out, 0xFFFD);
            }
            run = ++i;
            continue;
        }
        append_scalar_units(out, scalar_at(text, i, length));
        i += length;
        run = i;
    }
    out.append(text, run);
}

void append_quoted(std::string& out, std::string_view text, TextStyle style) {
    out.push_back('"');
    append_escaped(out, text, style);
    out.push_back('"');
}

void EscapeStream::feed(std::string& out, std::string_view bytes) {
    if (!cut_.empty()) {
        // The cut character with what follows it: whole, still cut, or bad bytes as long as
        // they could have begun a character.
        const std::size_t held = cut_.size();
        cut_.append(bytes.substr(0, 4 - held));
        std::size_t unit = text::utf8_sequence_length(cut_, 0);
        if (unit == 0) {
            if (is_cut_sequence(cut_)) return;  // the piece ended first
            unit = 1;
            while (unit < cut_.size() &&
                   is_cut_sequence(std::string_view(cut_).substr(0, unit + 1)))
                ++unit;
        }
        append_escaped(out, std::string_view(cut_).substr(0, unit), {form_});
        bytes.remove_prefix(unit - held);
        cut_.clear();
    }
    const std::size_t tail = cut_tail(bytes);
    append_escaped(out, bytes.substr(0, bytes.size() - tail), {form_});
    cut_.assign(bytes.substr(bytes.size() - tail));
}

void EscapeStream::finish(std::string& out) {
    append_escaped(out, cut_, {form_});
    cut_.clear();
}

}  // namespace brelk::common::json
