#include "brelk/tov_sessions/feed_row_form.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <limits>

#include "brelk/common/text.hpp"
#include "brelk/tov_contracts/codec.hpp"

namespace brelk::sessions {
namespace {

// What a key's value may be in the written form.
enum class FormValue {
    text,           // a text, never null
    optional_text,  // a text or null
    omitted_text,   // a text; the key is absent when there is none
    flag,           // true or false
    omitted_true,   // only true; the key is absent when false
    omitted_flag,   // true or false; the key is absent when unset
    optional_time,  // a time or null
    int32,          // an integer
    omitted_int32,  // an integer; the key is absent when unset
    null_only,      // null: a set value takes the reading path
};

struct FormKey {
    std::string_view key;  // with its quotes and colon
    FormValue value;
};

// The row's keys in the order the writer puts them. This table and the text
// rules below follow the row's field table and the writer's escapes; the page
// form tests fail when they part.
constexpr std::array<FormKey, 19> kRowForm = {{
    {"\"kind\":", FormValue::text},
    {"\"text\":", FormValue::text},
    {"\"model\":", FormValue::optional_text},
    {"\"scheduled\":", FormValue::omitted_true},
    {"\"systemInstruction\":", FormValue::flag},
    {"\"isBackgroundTaskNotice\":", FormValue::omitted_flag},
    {"\"timestamp\":", FormValue::optional_time},
    {"\"index\":", FormValue::int32},
    {"\"key\":", FormValue::optional_text},
    {"\"status\":", FormValue::optional_text},
    {"\"output\":", FormValue::optional_text},
    {"\"images\":", FormValue::null_only},
    {"\"changes\":", FormValue::null_only},
    {"\"roundChanges\":", FormValue::null_only},
    {"\"failedConnection\":", FormValue::optional_text},
    {"\"failedProvider\":", FormValue::optional_text},
    {"\"hookName\":", FormValue::omitted_text},
    {"\"hookIteration\":", FormValue::omitted_int32},
    {"\"hookMaxIterations\":", FormValue::omitted_int32},
}};

bool row_form_omitted(FormValue value) {
    return value == FormValue::omitted_text || value == FormValue::omitted_true ||
           value == FormValue::omitted_flag || value == FormValue::omitted_int32;
}

bool row_form_is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// A text at `pos` as the writer escapes it: plain bytes from U+0020 on except
// the quote and backslash, the short escapes, \u00xx (lower-case hex) for the
// other control characters. `plain` tells whether it held no escape at all.
bool row_form_text(std::string_view s, std::size_t& pos, bool& plain) {
    if (pos >= s.size() || s[pos] != '"') return false;
    ++pos;
    plain = true;
    while (pos < s.size()) {
        const auto c = static_cast<unsigned char>(s[pos]);
        if (c == '"') {
            // Every byte on the way was plain ASCII, an escape or part of a
            // well-formed sequence, so the body is valid UTF-8.
            ++pos;
            return true;
        }
        if (c < 0x20) return false;
        if (c < 0x80 && c != '\\') {
            ++pos;
            continue;
        }
        if (c >= 0x80) {
            const std::size_t length = common::text::utf8_sequence_length(s, pos);
            if (length == 0) return false;
            pos += length;
            continue;
        }
        plain = false;
        if (pos + 1 >= s.size()) return false;
        const char e = s[pos + 1];
        if (e == '"' || e == '\\' || e == 'b' || e == 't' || e == 'n' || e == 'f' || e == 'r') {
            pos += 2;
            continue;
        }
        if (e != 'u' || pos + 6 > s.size() || s[pos + 2] != '0' || s[pos + 3] != '0') return false;
        const char high = s[pos + 4];
        const char low = s[pos + 5];
        if ((high != '0' && high != '1') || !row_form_is_hex(low)) return false;
        const int unit = (high - '0') * 16 + (low <= '9' ? low - '0' : low - 'a' + 10);
        // These have short escapes of their own.
        if (unit == '\b' || unit == '\t' || unit == '\n' || unit == '\f' || unit == '\r')
            return false;
        pos += 6;
    }
    return false;
}

bool row_form_literal(std::string_view s, std::size_t& pos, std::string_view literal) {
    if (s.substr(pos, literal.size()) != literal) return false;
    pos += literal.size();
    return true;
}

// An integer in the writer's digits: no sign but a minus, no leading zero,
// within 32 bits.
bool row_form_int32(std::string_view s, std::size_t& pos) {
    const std::size_t start = pos;
    if (pos < s.size() && s[pos] == '-') ++pos;
    const std::size_t digits = pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
    if (pos == digits || pos - digits > 10) return false;
    if (s[digits] == '0' && (pos - digits > 1 || digits != start)) return false;
    std::int64_t value = 0;
    const auto read = std::from_chars(s.data() + start, s.data() + pos, value);
    return read.ec == std::errc() && read.ptr == s.data() + pos &&
           value >= std::numeric_limits<std::int32_t>::min() &&
           value <= std::numeric_limits<std::int32_t>::max();
}

// A time exactly as the writer formats what it reads.
bool row_form_time(std::string_view s, std::size_t& pos) {
    const std::size_t start = pos;
    bool plain = false;
    if (!row_form_text(s, pos, plain) || !plain) return false;
    const std::string_view body = s.substr(start + 1, pos - start - 2);
    const auto time = tov::codec::parse_time(body);
    return time && tov::codec::format_time(*time) == body;
}

bool row_form_value(std::string_view s, std::size_t& pos, FormValue value) {
    bool plain = false;
    switch (value) {
        case FormValue::text:
        case FormValue::omitted_text:
            return row_form_text(s, pos, plain);
        case FormValue::optional_text:
            return row_form_literal(s, pos, "null") || row_form_text(s, pos, plain);
        case FormValue::flag:
        case FormValue::omitted_flag:
            return row_form_literal(s, pos, "true") || row_form_literal(s, pos, "false");
        case FormValue::omitted_true:
            return row_form_literal(s, pos, "true");
        case FormValue::optional_time:
            return row_form_literal(s, pos, "null") || row_form_time(s, pos);
        case FormValue::int32:
        case FormValue::omitted_int32:
            return row_form_int32(s, pos);
        case FormValue::null_only:
            return row_form_literal(s, pos, "null");
    }
    return false;
}

}  // namespace

bool is_written_form(std::string_view payload) {
    std::size_t pos = 0;
    if (!row_form_literal(payload, pos, "{")) return false;
    bool first = true;
    for (const FormKey& entry : kRowForm) {
        const std::size_t before = pos;
        if (!first && !row_form_literal(payload, pos, ",")) {
            if (!row_form_omitted(entry.value)) return false;
            continue;
        }
        if (!row_form_literal(payload, pos, entry.key)) {
            if (!row_form_omitted(entry.value)) return false;
            pos = before;
            continue;
        }
        if (!row_form_value(payload, pos, entry.value)) return false;
        first = false;
    }
    return pos + 1 == payload.size() && payload[pos] == '}';
}

}  // namespace brelk::sessions
