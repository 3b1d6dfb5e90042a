/*
 * Measures, cuts, trims, checks and repairs UTF-8 text, and converts bytes to and from base64.
 * Code that needs whole characters steps through `decode`, which consumes at least one byte even
 * on broken input, so those loops always advance. An ill-formed part counts as one U+FFFD;
 * functions that cut or sanitize write kReplacement for it, while those that return views leave
 * the bytes as they are. Utf8Sanitizer carries an unfinished sequence between calls, so pieces go
 * to feed in order and finish comes last.
 */
#include "brelk/common/text.hpp"

#include <cstdint>
#include <cstring>

namespace brelk::common::text {

namespace {

// One step of UTF-8 decoding at `pos`.
struct Step {
    char32_t scalar = 0;     // U+FFFD for an ill-formed part
    std::size_t length = 0;  // bytes consumed (at least 1)
    bool valid = false;
    bool incomplete = false;  // a valid prefix cut by the end of the input
};

constexpr bool is_cont(unsigned char b) { return (b & 0xC0) == 0x80; }

// Decodes one character; an ill-formed sequence consumes its maximal subpart
// (the longest prefix that could start a valid sequence), at least one byte.
Step decode(std::string_view s, std::size_t pos) {
    // Needs pos < s.size(). For E2 82 AC the lead byte gives cp 2, then 0x82, then 0x20AC, with
    // length 3.
    const auto b0 = static_cast<unsigned char>(s[pos]);
    if (b0 < 0x80) return {b0, 1, true, false};
    std::size_t need = 0;
    char32_t cp = 0;
    // Bounds for the second byte only. The narrowed ones below refuse overlong forms (E0, F0),
    // surrogates (ED) and values above U+10FFFF (F4).
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return {0xFFFD, 1, false, false};
    }
    std::size_t i = 1;
    for (; i <= need; ++i) {
        if (pos + i >= s.size()) return {0xFFFD, i, false, true};
        const auto b = static_cast<unsigned char>(s[pos + i]);
        const unsigned char min = i == 1 ? lo : 0x80;
        const unsigned char max = i == 1 ? hi : 0xBF;
        // The offending byte is not consumed, as it may start the next character: ED A0 80 stops
        // at i = 1, and A0 and 80 then fail on their own, making three ill-formed parts.
        if (b < min || b > max) return {0xFFFD, i, false, false};
        cp = (cp << 6) | (b & 0x3F);
    }
    return {cp, need + 1, true, false};
}

std::size_t units_of(char32_t c) { return c > 0xFFFF ? 2 : 1; }

// Keeps whole characters while `fits(count so far, next char)` holds.
template <class Measure>
std::string take_prefix(std::string_view s, std::size_t limit, Measure measure) {
    std::string out;
    std::size_t used = 0;
    for (std::size_t pos = 0; pos < s.size();) {
        const Step st = decode(s, pos);
        const std::size_t m = measure(st.scalar);
        // Stops at the first character that does not fit, even if a later one would: a two-unit
        // character with one unit left ends the text.
        if (used + m > limit) break;
        used += m;
        if (st.valid) {
            out.append(s.substr(pos, st.length));
        } else {
            out.append(kReplacement);
        }
        pos += st.length;
    }
    return out;
}

bool ascii_blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

// An ill-formed part counts one unit, the same charge take_prefix makes, so the limit checks below
// agree with the cut.
std::size_t utf16_length(std::string_view s) {
    std::size_t n = 0;
    for (std::size_t pos = 0; pos < s.size();) {
        const Step st = decode(s, pos);
        n += units_of(st.scalar);
        pos += st.length;
    }
    return n;
}

std::size_t scalar_count(std::string_view s) {
    std::size_t n = 0;
    for (std::size_t pos = 0; pos < s.size(); ++n) pos += decode(s, pos).length;
    return n;
}

std::string truncate_utf16(std::string_view s, std::size_t max_units) {
    return take_prefix(s, max_units, units_of);
}

std::string tail_utf16(std::string_view s, std::size_t max_units) {
    std::string clean = sanitize_utf8(s);
    const std::size_t total = utf16_length(clean);
    if (total <= max_units) return clean;
    const std::size_t skip = total - max_units;
    std::size_t dropped = 0;
    std::size_t pos = 0;
    // May drop one unit more than `skip` rather than split a pair: for one unit, a pair, one unit
    // and a limit of 2, `skip` is 2 but 3 units go and 1 remains.
    while (dropped < skip) {
        const Step st = decode(clean, pos);
        dropped += units_of(st.scalar);
        pos += st.length;
    }
    return clean.substr(pos);
}

// The limit covers the kept text alone; kEllipsis comes on top of it when something is cut.
std::string truncate_utf16_ellipsis(std::string_view s, std::size_t max_units) {
    if (utf16_length(s) <= max_units) return sanitize_utf8(s);
    std::string out = truncate_utf16(s, max_units);
    out.append(kEllipsis);
    return out;
}

std::string fit_utf16_ellipsis(std::string_view s, std::size_t max_units) {
    if (utf16_length(s) <= max_units) return sanitize_utf8(s);
    // Without this, max_units - 1 would wrap round to the largest size_t.
    if (max_units == 0) return {};
    // One unit is set aside for kEllipsis, so a limit of 1 gives the ellipsis alone.
    std::string out = truncate_utf16(s, max_units - 1);
    out.append(kEllipsis);
    return out;
}

std::string truncate_scalars(std::string_view s, std::size_t max_scalars) {
    return take_prefix(s, max_scalars, [](char32_t) { return std::size_t{1}; });
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// The words are views into `s` and live only as long as its bytes. Runs of white space give no
// empty words, and ill-formed bytes stay part of a word.
std::vector<std::string_view> split_white_space(std::string_view s) {
    std::vector<std::string_view> words;
    std::size_t start = 0;
    std::size_t pos = 0;
    while (pos < s.size()) {
        const Step st = decode(s, pos);
        if (st.valid && is_white_space(st.scalar)) {
            if (pos > start) words.push_back(s.substr(start, pos - start));
            start = pos + st.length;
        }
        pos += st.length;
    }
    if (s.size() > start) words.push_back(s.substr(start));
    return words;
}

std::string_view trim_start(std::string_view s) {
    std::size_t pos = 0;
    while (pos < s.size()) {
        const Step st = decode(s, pos);
        if (!st.valid || !is_white_space(st.scalar)) break;
        pos += st.length;
    }
    return s.substr(pos);
}

std::string_view trim_end(std::string_view s) {
    std::size_t end = s.size();
    while (end > 0) {
        // Step back to the start of the last character (at most 4 bytes).
        std::size_t start = end - 1;
        while (start > 0 && end - start < 4 && is_cont(static_cast<unsigned char>(s[start])))
            --start;
        const Step st = decode(s, start);
        // The decoded character must end exactly at `end`; a space followed by a stray 80 byte
        // decodes to the space alone, and trimming stops there.
        if (!st.valid || start + st.length != end || !is_white_space(st.scalar)) break;
        end = start;
    }
    return s.substr(0, end);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

// Empty text is blank. Ill-formed bytes are not, as trim_start stops at them.
bool is_blank(std::string_view s) {
    // Most texts start with a printable ASCII character, which is no white space.
    if (!s.empty()) {
        const auto first = static_cast<unsigned char>(s.front());
        if (first > 0x20 && first < 0x80) return false;
    }
    return trim_start(s).empty();
}

std::string_view trim_ascii_start(std::string_view s) {
    std::size_t pos = 0;
    while (pos < s.size() && ascii_blank(s[pos])) ++pos;
    return s.substr(pos);
}

std::string_view trim_ascii_end(std::string_view s) {
    std::size_t end = s.size();
    while (end > 0 && ascii_blank(s[end - 1])) --end;
    return s.substr(0, end);
}

std::string_view trim_ascii(std::string_view s) { return trim_ascii_end(trim_ascii_start(s)); }

std::string show_controls(std::string_view utf8) {
    // Repair comes first so that the byte tests below meet C2 only as the lead of a two-byte
    // character. An empty `valid` means the input needs no repair and is read in place.
    const std::string valid = is_valid_utf8(utf8) ? std::string() : sanitize_utf8(utf8);
    const std::string_view s = valid.empty() ? utf8 : std::string_view(valid);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        // A CR survives only as part of CRLF; a lone one is written as a backslash and an r.
        if (c == '\n' || c == '\t' || (c == '\r' && i + 1 < s.size() && s[i + 1] == '\n')) {
            out.push_back(static_cast<char>(c));
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c == 0x7F) {
            out += "\\x";
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
        } else if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(s[i + 1]) <= 0x9F) {
            const auto n = static_cast<unsigned char>(s[++i]);
            out += "\\u00";
            out.push_back(kHex[n >> 4]);
            out.push_back(kHex[n & 0xF]);
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

std::string redact_secrets(std::string_view text, std::span<const std::string> secrets) {
    std::string out(text);
    for (const auto& secret : secrets) {
        // This also skips an empty secret, which `find` would match at each position, so the loop
        // would never end.
        if (secret.size() < 4) continue;
        // The search goes on after the inserted marker, so a secret that occurs inside kRedacted
        // is not replaced again.
        for (auto at = out.find(secret); at != std::string::npos;
             at = out.find(secret, at + kRedacted.size())) {
            out.replace(at, secret.size(), kRedacted);
        }
    }
    return out;
}

std::string lf_line_ends(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r') {
            out += text[i];
            continue;
        }
        out += '\n';
        // The LF of a CRLF pair is skipped, so CR CR LF gives two line ends, not three.
        if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    }
    return out;
}

// Tab and line ends count as controls here, though show_controls keeps them.
bool has_control(std::string_view s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 || c == 0x7F) return true;
        // U+0080..U+009F are C2 80..C2 9F; C2 never continues another sequence.
        if (c == 0xC2 && i + 1 < s.size()) {
            const auto n = static_cast<unsigned char>(s[i + 1]);
            if (n >= 0x80 && n <= 0x9F) return true;
        }
    }
    return false;
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

std::size_t ascii_prefix(std::string_view s) noexcept {
    constexpr std::uint64_t kHigh = 0x8080808080808080ull;
    std::size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        std::uint64_t word = 0;
        // memcpy reads eight bytes at any alignment. The mask is the same for each byte, so byte
        // order does not matter; the byte loop below finds the exact end.
        std::memcpy(&word, s.data() + i, 8);
        if ((word & kHigh) != 0) break;
    }
    while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
    return i;
}

bool is_valid_utf8(std::string_view s) {
    for (std::size_t pos = ascii_prefix(s); pos < s.size();) {
        const Step st = decode(s, pos);
        if (!st.valid) return false;
        pos += st.length;
    }
    return true;
}

void append_utf8(std::string& out, char32_t c) {
    // Surrogates and values past U+10FFFF have no UTF-8 form, so they are swapped for U+FFFD
    // before encoding.
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = 0xFFFD;
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// 0 stands for the end of input or an ill-formed or cut-off sequence; the plain JSON reader
// refuses the string on it.
std::size_t utf8_sequence_length(std::string_view s, std::size_t pos) {
    if (pos >= s.size()) return 0;
    const Step st = decode(s, pos);
    return st.valid ? st.length : 0;
}

std::string sanitize_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    append_sanitized_utf8(out, s);
    return out;
}

// `s` must not view `out`, which may move its buffer as it grows.
void append_sanitized_utf8(std::string& out, std::string_view s) {
    std::size_t run = 0;  // start of the current run of valid bytes
    std::size_t pos = ascii_prefix(s);
    while (pos < s.size()) {
        const Step st = decode(s, pos);
        if (st.valid) {
            pos += st.length;
            continue;
        }
        out.append(s.substr(run, pos - run));
        out.append(kReplacement);
        pos += st.length;
        run = pos;
    }
    out.append(s.substr(run));
}

std::string base64_encode(std::string_view bytes) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // Filled with `=`, so a short last group needs no padding step. "M" (77) takes (1 + 2) / 3 = 1
    // quad: 77 << 16 yields symbols 19 and 16, giving TQ==.
    std::string out(4 * ((bytes.size() + 2) / 3), '=');
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t o = 0;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t left = bytes.size() - i;
        std::uint32_t n = static_cast<std::uint32_t>(in[i]) << 16;
        if (left > 1) n |= static_cast<std::uint32_t>(in[i + 1]) << 8;
        if (left > 2) n |= in[i + 2];
        out[o] = kAlphabet[(n >> 18) & 63];
        out[o + 1] = kAlphabet[(n >> 12) & 63];
        if (left > 1) out[o + 2] = kAlphabet[(n >> 6) & 63];
        if (left > 2) out[o + 3] = kAlphabet[n & 63];
        o += 4;
    }
    return out;
}

std::expected<std::string, std::string> base64_decode(std::string_view text) {
    const auto symbol_error = [](std::string_view what, unsigned char byte, std::size_t offset) {
        return std::unexpected(std::string(what) + " " + std::to_string(byte) + ", offset " +
                               std::to_string(offset) + ".");
    };
    const auto value_of = [](unsigned char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    // Padding may only end the text: one or two `=` after at least two symbols of the last quad.
    std::size_t symbols = text.size();
    while (symbols > 0 && text[symbols - 1] == '=' && text.size() - symbols < 2) --symbols;
    for (std::size_t i = 0; i < symbols; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (value_of(c) < 0) return symbol_error("Invalid symbol", c, i);
    }
    // One leftover symbol holds 6 bits, too few for a byte.
    if (symbols % 4 == 1) return std::unexpected(std::string("Invalid input length."));
    // Padding is required: the whole text must fill its quads, so TQ fails and TQ== passes.
    if (text.size() % 4 != 0 || (symbols % 4 == 0 && symbols != text.size()))
        return std::unexpected(std::string("Invalid padding"));

    std::string out;
    out.reserve(symbols / 4 * 3 + 2);
    std::uint32_t bits = 0;
    // `held` counts bits not yet written. TQ== gives 19 then 16: 12 bits, of which the top 8 are
    // 77 and the last 4 are zero; TR== leaves a 1 there and is refused.
    int held = 0;
    for (std::size_t i = 0; i < symbols; ++i) {
        // Bits already written may shift out of the top, since at most the 12 lowest are still
        // needed.
        bits =
            (bits << 6) | static_cast<std::uint32_t>(value_of(static_cast<unsigned char>(text[i])));
        held += 6;
        if (held >= 8) {
            held -= 8;
            out.push_back(static_cast<char>((bits >> held) & 0xFF));
        }
    }
    // Bits below the last whole byte must be zero in canonical text.
    if (held > 0 && (bits & ((1u << held) - 1)) != 0)
        return symbol_error("Invalid last symbol", static_cast<unsigned char>(text[symbols - 1]),
                            symbols - 1);
    return out;
}

std::string Utf8Sanitizer::feed(std::string_view bytes) {
    std::string input;
    std::string_view s = bytes;
    if (!pending_.empty()) {
        // Copied out, since pending_ is cleared here and later assigned from a view of `s`.
        input = pending_ + std::string(bytes);
        pending_.clear();
        s = input;
    }
    // Hold back a trailing valid prefix of a sequence that the next piece may complete.
    std::size_t keep = s.size();
    // The longest unfinished prefix is three bytes, of a four-byte sequence.
    const std::size_t scan_from = s.size() > 3 ? s.size() - 3 : 0;
    for (std::size_t start = s.size(); start > scan_from;) {
        --start;
        if (is_cont(static_cast<unsigned char>(s[start]))) continue;
        // Only the nearest non-continuation byte matters. After E2 82 `keep` is 0 and nothing
        // comes out; feeding AC then completes E2 82 AC.
        if (decode(s, start).incomplete) keep = start;
        break;
    }
    pending_.assign(s.substr(keep));
    return sanitize_utf8(s.substr(0, keep));
}

std::string Utf8Sanitizer::finish() {
    // No more input can complete the held bytes, so they come out as one replacement; the object
    // can then take a new text.
    std::string out = sanitize_utf8(pending_);
    pending_.clear();
    return out;
}

}  // namespace brelk::common::text
