// The pull reader: JSON tokens straight from the input text, with the first
// failure kept together with its place.
#include <algorithm>
#include <charconv>
#include <limits>
#include <system_error>

#include "brelk/common/json_escape.hpp"
#include "brelk/common/text.hpp"
#include "brelk/tov_contracts/codec.hpp"

namespace brelk::tov::codec {
namespace {

namespace text = common::text;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A floating point value as an invalid-type message shows it: shortest form,
// with ".0" when that form looks like an integer.
std::string float_text(double value) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    std::string out(buf, r.ptr);
    if (out.find_first_of(".eEni") == std::string::npos) out += ".0";
    return out;
}

// The power of ten of the leading digit of a decimal text ("0.001" -> -3,
// "12e5" -> 6), saturated; tells an underflow from an overflow.
long long decimal_magnitude(std::string_view number) {
    std::size_t i = number.starts_with('-') ? 1 : 0;
    long long int_digits = 0;
    bool leading = true;
    for (; i < number.size() && is_digit(number[i]); ++i) {
        if (leading && number[i] == '0') continue;
        leading = false;
        ++int_digits;
    }
    long long zeros = 0;
    if (i < number.size() && number[i] == '.') {
        for (++i; i < number.size() && is_digit(number[i]); ++i) {
            if (int_digits == 0 && leading && number[i] == '0')
                ++zeros;
            else
                leading = false;
        }
    }
    long long exponent = 0;
    if (i < number.size() && (number[i] == 'e' || number[i] == 'E')) {
        ++i;
        const bool negative = i < number.size() && number[i] == '-';
        if (i < number.size() && (number[i] == '-' || number[i] == '+')) ++i;
        for (; i < number.size(); ++i)
            exponent = std::min(exponent * 10 + (number[i] - '0'), 1'000'000'000LL);
        if (negative) exponent = -exponent;
    }
    return (int_digits > 0 ? int_digits : -zeros) + exponent;
}

// What a desktop failure names as the kind it wanted.
std::string desktop_wanted(std::string_view expected) {
    if (expected == "i32") return "a 32-bit integer";
    if (expected == "i64") return "a 64-bit integer";
    if (expected == "f64") return "a number";
    if (expected == "a formatted date and time string") return "a date-time text";
    if (expected == "a sequence") return "an array";
    if (expected == "a map") return "an object";
    if (expected.starts_with("struct ")) return "an object " + std::string(expected.substr(7));
    return std::string(expected);
}

bool plain_name(std::string_view name) {
    if (name.empty()) return false;
    for (const char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '_';
        if (!ok) return false;
    }
    return true;
}

}  // namespace

Reader::Reader(std::string_view text, Rules rules) : text_(text), rules_(rules) {
    rules_.max_depth = std::clamp(rules_.max_depth, 1, kMaxDepth);
    if (rules_.max_bytes != 0 && text_.size() > rules_.max_bytes)
        fail_at(0, "the text is larger than " + std::to_string(rules_.max_bytes >> 20) + " MiB");
}

std::string Reader::message() const {
    if (!failed_) return {};
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < error_at_ && i < text_.size(); ++i) {
        if (text_[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    if (!rules_.desktop)
        return error_ + " at line " + std::to_string(line) + " column " +
               std::to_string(error_at_ - line_start);
    std::string path = "$";
    for (auto step = path_.rbegin(); step != path_.rend(); ++step) path += *step;
    return error_ + " at " + path + ", line " + std::to_string(line) + ", byte " +
           std::to_string(error_at_ - line_start);
}

void Reader::note_member(std::string_view name) {
    if (plain_name(name))
        path_.push_back("." + std::string(name));
    else
        path_.push_back("['" + std::string(name) + "']");
}

void Reader::note_index(std::size_t index) { path_.push_back("[" + std::to_string(index) + "]"); }

void Reader::note_key_at(std::size_t key_offset) {
    // The key as written, its escapes decoded, read again from the text.
    Reader key(text_.substr(std::min(key_offset, text_.size())));
    std::string name;
    if (key.read_text(name)) note_member(name);
}

bool Reader::fail_at(std::size_t offset, std::string text) {
    if (failed_) return false;
    failed_ = true;
    error_at_ = std::min(offset, text_.size());
    error_ = std::move(text);
    return false;
}

bool Reader::fail(std::string text) { return fail_at(pos_, std::move(text)); }

bool Reader::fail_syntax(std::size_t at, std::string_view text) {
    return fail_at(at, std::string(text));
}

bool Reader::skip_space_and_peek(char& c) {
    while (pos_ < text_.size() && is_space(text_[pos_])) ++pos_;
    if (pos_ >= text_.size()) return false;
    c = text_[pos_];
    return true;
}

std::optional<ValueKind> Reader::peek() {
    if (failed_) return std::nullopt;
    char c = 0;
    if (!skip_space_and_peek(c)) {
        fail_syntax(text_.size(), "EOF while parsing a value");
        return std::nullopt;
    }
    switch (c) {
        case 'n':
            return ValueKind::null;
        case 't':
        case 'f':
            return ValueKind::boolean;
        case '"':
            return ValueKind::string;
        case '[':
            return ValueKind::array;
        case '{':
            return ValueKind::object;
        default:
            if (c == '-' || is_digit(c)) return ValueKind::number;
            fail_syntax(pos_ + 1, "expected value");
            return std::nullopt;
    }
}

bool Reader::take_null() {
    const auto kind = peek();
    return kind == ValueKind::null && parse_literal("null");
}

bool Reader::parse_literal(std::string_view word) {
    for (const char expected : word) {
        if (pos_ >= text_.size()) return fail_syntax(text_.size(), "EOF while parsing a value");
        if (text_[pos_] != expected) return fail_syntax(pos_ + 1, "expected ident");
        ++pos_;
    }
    return true;
}

bool Reader::parse_number(Number& out) {
    const std::size_t start = pos_;
    const auto at_end = [&] { return pos_ >= text_.size(); };
    const auto need_digit = [&]() -> bool {
        if (at_end()) return fail_syntax(text_.size(), "EOF while parsing a value");
        if (!is_digit(text_[pos_])) return fail_syntax(pos_ + 1, "invalid number");
        while (!at_end() && is_digit(text_[pos_])) ++pos_;
        return true;
    };
    out = Number{};
    if (text_[pos_] == '-') {
        out.negative = true;
        ++pos_;
    }
    if (!at_end() && text_[pos_] == '0') {
        ++pos_;
        if (!at_end() && is_digit(text_[pos_])) return fail_syntax(pos_ + 1, "invalid number");
    } else if (!need_digit()) {
        return false;
    }
    out.integer = true;
    if (!at_end() && text_[pos_] == '.') {
        ++pos_;
        out.integer = false;
        if (!need_digit()) return false;
    }
    if (!at_end() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
        ++pos_;
        out.integer = false;
        if (!at_end() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
        if (!need_digit()) return false;
    }
    out.text = text_.substr(start, pos_ - start);

    if (out.integer) {
        const std::string_view digits = out.text.substr(out.negative ? 1 : 0);
        const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), out.magnitude);
        constexpr std::uint64_t kNegativeLimit = std::uint64_t{1} << 63;
        out.fits = r.ec == std::errc() && (!out.negative || out.magnitude <= kNegativeLimit);
        // An integer beyond the 64-bit ranges is read as floating point.
        if (!out.fits) out.integer = false;
    }
    const auto r = std::from_chars(out.text.data(), out.text.data() + out.text.size(), out.value);
    if (r.ec == std::errc::result_out_of_range) {
        if (decimal_magnitude(out.text) > 0) return fail("number out of range");
        out.value = out.negative ? -0.0 : 0.0;
    } else if (r.ec != std::errc()) {
        return fail("invalid number");
    }
    return true;
}

bool Reader::parse_escape(std::string& scratch) {
    const auto next = common::json::decode_escape(text_, pos_, scratch);
    if (next) {
        pos_ = *next;
        return true;
    }
    const common::json::EscapeError& e = next.error();
    switch (e.fault) {
        case common::json::EscapeFault::Truncated:
            return fail_syntax(text_.size(), "EOF while parsing a string");
        case common::json::EscapeFault::InvalidEscape:
            return fail_syntax(e.at + 1, "invalid escape");
        case common::json::EscapeFault::LoneLeading:
            return fail_syntax(std::min(e.at + 1, text_.size()),
                               "lone leading surrogate in hex escape");
        case common::json::EscapeFault::UnpairedLeading:
            return fail_at(e.at, "lone leading surrogate in hex escape");
        case common::json::EscapeFault::LoneTrailing:
            return fail_at(e.at, "invalid unicode code point");
    }
    return fail_at(e.at, "invalid escape");
}

bool Reader::parse_string(std::string_view& out, std::string& scratch) {
    ++pos_;  // the opening quote
    const std::size_t start = pos_;
    bool escaped = false;
    // Once an escape was seen, the text goes to `scratch`: the plain bytes since `run`
    // are copied at the next escape or at the end, all at once.
    std::size_t run = start;
    while (pos_ < text_.size()) {
        const auto c = static_cast<unsigned char>(text_[pos_]);
        if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
            ++pos_;
            continue;
        }
        if (c == '"') {
            if (escaped) {
                scratch.append(text_.substr(run, pos_ - run));
                out = scratch;
            } else {
                out = text_.substr(start, pos_ - start);
            }
            ++pos_;
            return true;
        }
        if (c == '\\') {
            if (!escaped) {
                scratch.assign(text_.substr(start, pos_ - start));
                escaped = true;
            } else {
                scratch.append(text_.substr(run, pos_ - run));
            }
            if (!parse_escape(scratch)) return false;
            run = pos_;
            continue;
        }
        if (c < 0x20)
            return fail_syntax(pos_ + 1,
                               "control character (\\u0000-\\u001F) found while parsing a string");
        const std::size_t length = text::utf8_sequence_length(text_, pos_);
        if (length == 0) return fail_syntax(pos_ + 1, "invalid unicode code point");
        pos_ += length;
    }
    return fail_syntax(text_.size(), "EOF while parsing a string");
}

std::string Reader::describe_number(const Number& n) const {
    if (n.integer) return "integer `" + std::string(n.text) + "`";
    return "floating point `" + float_text(n.value) + "`";
}

bool Reader::fail_invalid_type(std::string_view wanted) {
    const std::string desktop_name = rules_.desktop ? desktop_wanted(wanted) : std::string();
    const std::string_view expected = rules_.desktop ? std::string_view(desktop_name) : wanted;
    const auto kind = peek();
    if (!kind) return false;
    std::string found;
    std::size_t at = pos_;
    switch (*kind) {
        case ValueKind::null:
            if (!parse_literal("null")) return false;
            found = "null";
            at = pos_;
            break;
        case ValueKind::boolean: {
            const bool value = text_[pos_] == 't';
            if (!parse_literal(value ? "true" : "false")) return false;
            found = value ? "boolean `true`" : "boolean `false`";
            at = pos_;
            break;
        }
        case ValueKind::number: {
            Number n;
            if (!parse_number(n)) return false;
            found = describe_number(n);
            at = pos_;
            break;
        }
        case ValueKind::string: {
            std::string_view value;
            std::string scratch;
            if (!parse_string(value, scratch)) return false;
            found = "string " + quoted(value);
            at = pos_;
            break;
        }
        case ValueKind::array:
            found = "sequence";
            at = pos_ + 1;
            break;
        case ValueKind::object:
            found = "map";
            at = pos_ + 1;
            break;
    }
    return fail_at(at, "invalid type: " + found + ", expected " + std::string(expected));
}

bool Reader::read_text(std::string& out) {
    const auto kind = peek();
    if (!kind) return false;
    if (*kind != ValueKind::string) {
        if (rules_.desktop && *kind == ValueKind::null) {
            out.clear();
            return parse_literal("null");
        }
        return fail_invalid_type("a string");
    }
    std::string_view value;
    if (!parse_string(value, key_scratch_)) return false;
    out.assign(value);
    return true;
}

bool Reader::read_flag(bool& out) {
    const auto kind = peek();
    if (!kind) return false;
    if (*kind != ValueKind::boolean) return fail_invalid_type("a boolean");
    out = text_[pos_] == 't';
    return parse_literal(out ? "true" : "false");
}

bool Reader::parse_number_in_string(Number& out, std::string& holder, std::string_view expected) {
    const std::size_t start = pos_;
    std::string_view value;
    if (!parse_string(value, key_scratch_)) return false;
    holder.assign(value);
    Reader inner(holder);
    const bool starts_number = !holder.empty() && (holder[0] == '-' || is_digit(holder[0]));
    if (!starts_number || !inner.parse_number(out) || inner.pos_ != holder.size()) {
        pos_ = start;
        return fail_invalid_type(expected);
    }
    return true;
}

bool Reader::read_integer(std::int64_t& out, std::int64_t min, std::int64_t max,
                          std::string_view expected) {
    const auto kind = peek();
    if (!kind) return false;
    Number n;
    std::string holder;
    if (*kind == ValueKind::string && rules_.numbers_in_strings) {
        if (!parse_number_in_string(n, holder, expected)) return false;
    } else if (*kind != ValueKind::number) {
        return fail_invalid_type(expected);
    } else if (!parse_number(n)) {
        return false;
    }
    return check_integer(n, out, min, max, expected);
}

bool Reader::check_integer(const Number& n, std::int64_t& out, std::int64_t min, std::int64_t max,
                           std::string_view wanted) {
    const std::string desktop_name = rules_.desktop ? desktop_wanted(wanted) : std::string();
    const std::string_view expected = rules_.desktop ? std::string_view(desktop_name) : wanted;
    if (!n.integer)
        return fail("invalid type: " + describe_number(n) + ", expected " + std::string(expected));
    const auto within = [&]() -> bool {
        if (n.negative) return n.magnitude <= static_cast<std::uint64_t>(-(min + 1)) + 1;
        return n.magnitude <= static_cast<std::uint64_t>(max);
    };
    if (!within())
        return fail("invalid value: " + describe_number(n) + ", expected " + std::string(expected));
    out = n.negative ? static_cast<std::int64_t>(0 - n.magnitude)
                     : static_cast<std::int64_t>(n.magnitude);
    return true;
}

bool Reader::read_int32(std::int32_t& out) {
    std::int64_t value = 0;
    if (!read_integer(value, std::numeric_limits<std::int32_t>::min(),
                      std::numeric_limits<std::int32_t>::max(), "i32"))
        return false;
    out = static_cast<std::int32_t>(value);
    return true;
}

bool Reader::read_int64(std::int64_t& out) {
    return read_integer(out, std::numeric_limits<std::int64_t>::min(),
                        std::numeric_limits<std::int64_t>::max(), "i64");
}

bool Reader::read_number(double& out) {
    const auto kind = peek();
    if (!kind) return false;
    Number n;
    std::string holder;
    if (*kind == ValueKind::string && rules_.numbers_in_strings) {
        if (!parse_number_in_string(n, holder, "f64")) return false;
    } else if (*kind != ValueKind::number) {
        return fail_invalid_type("f64");
    } else if (!parse_number(n)) {
        return false;
    }
    out = n.value;
    return true;
}

bool Reader::read_decimal(Decimal& out) {
    const auto kind = peek();
    if (!kind) return false;
    const std::size_t start = pos_;
    // The host names what it wanted as for any number.
    const std::string_view wanted = rules_.desktop ? "a decimal" : "f64";
    std::string_view lexeme;
    std::string holder;
    if (*kind == ValueKind::string && rules_.numbers_in_strings) {
        Number n;
        if (!parse_number_in_string(n, holder, wanted)) return false;
        lexeme = holder;
    } else if (*kind != ValueKind::number) {
        return fail_invalid_type(wanted);
    } else {
        // The number's own text, not its double: the value stays exact.
        Number n;
        if (!parse_number(n)) return false;
        lexeme = n.text;
    }
    Decimal::ParseError error{};
    const auto value = Decimal::parse(lexeme, &error);
    if (!value)
        return fail_at(start + 1, "invalid value: `" + std::string(lexeme) +
                                      "`, expected a decimal within its range");
    out = *value;
    return true;
}

bool Reader::read_time(UtcTime& out) {
    const auto kind = peek();
    if (!kind) return false;
    if (*kind != ValueKind::string) return fail_invalid_type("a formatted date and time string");
    std::string_view value;
    if (!parse_string(value, key_scratch_)) return false;
    std::string error;
    const auto parsed =
        rules_.desktop ? parse_desktop_time(value, &error) : parse_time(value, &error);
    if (!parsed) return fail(std::move(error));
    out = *parsed;
    return true;
}

bool Reader::read_bytes(Bytes& out) {
    const auto kind = peek();
    if (!kind) return false;
    if (*kind == ValueKind::null) {
        out.clear();
        return parse_literal("null");
    }
    if (*kind != ValueKind::string) return fail_invalid_type("a string");
    std::string_view value;
    if (!parse_string(value, key_scratch_)) return false;
    const auto decoded = text::base64_decode(value);
    if (!decoded) return fail(decoded.error());
    out.assign(decoded->begin(), decoded->end());
    return true;
}

bool Reader::enter(std::size_t at) {
    if (depth_ >= rules_.max_depth) return fail_syntax(at + 1, "recursion limit exceeded");
    ++depth_;
    first_[static_cast<std::size_t>(depth_)] = true;
    pos_ = at + 1;
    return true;
}

bool Reader::begin_array(std::string_view expected) {
    const auto kind = peek();
    if (!kind) return false;
    if (*kind != ValueKind::array) return fail_invalid_type(expected);
    return enter(pos_);
}

bool Reader::begin_object(std::string_view expected) {
    const auto kind = peek();
    if (!kind) return false;
    if (*kind != ValueKind::object) return fail_invalid_type(expected);
    return enter(pos_);
}

bool Reader::next_element() {
    if (failed_) return false;
    char c = 0;
    if (!skip_space_and_peek(c)) return fail_syntax(text_.size(), "EOF while parsing a list");
    bool& first = first_[static_cast<std::size_t>(depth_)];
    if (c == ']') {
        ++pos_;
        --depth_;
        return false;
    }
    if (first) {
        first = false;
        return true;
    }
    if (c != ',') return fail_syntax(pos_ + 1, "expected `,` or `]`");
    ++pos_;
    if (!skip_space_and_peek(c)) return fail_syntax(text_.size(), "EOF while parsing a value");
    if (c == ']') return fail_syntax(pos_ + 1, "trailing comma");
    return true;
}

std::optional<std::string_view> Reader::next_key() {
    if (failed_) return std::nullopt;
    char c = 0;
    if (!skip_space_and_peek(c)) {
        fail_syntax(text_.size(), "EOF while parsing an object");
        return std::nullopt;
    }
    bool& first = first_[static_cast<std::size_t>(depth_)];
    if (c == '}') {
        ++pos_;
        --depth_;
        return std::nullopt;
    }
    if (first) {
        first = false;
    } else {
        if (c != ',') {
            fail_syntax(pos_ + 1, "expected `,` or `}`");
            return std::nullopt;
        }
        ++pos_;
        if (!skip_space_and_peek(c)) {
            fail_syntax(text_.size(), "EOF while parsing a value");
            return std::nullopt;
        }
        if (c == '}') {
            fail_syntax(pos_ + 1, "trailing comma");
            return std::nullopt;
        }
    }
    if (c != '"') {
        fail_syntax(pos_ + 1, "key must be a string");
        return std::nullopt;
    }
    key_start_ = pos_;
    std::string_view key;
    if (!parse_string(key, key_scratch_)) return std::nullopt;
    key_end_ = pos_;
    if (!skip_space_and_peek(c)) {
        fail_syntax(text_.size(), "EOF while parsing an object");
        return std::nullopt;
    }
    if (c != ':') {
        fail_syntax(pos_ + 1, "expected `:`");
        return std::nullopt;
    }
    ++pos_;
    return key;
}

bool Reader::skip_value() {
    const auto kind = peek();
    if (!kind) return false;
    switch (*kind) {
        case ValueKind::null:
            return parse_literal("null");
        case ValueKind::boolean:
            return parse_literal(text_[pos_] == 't' ? "true" : "false");
        case ValueKind::number: {
            Number n;
            return parse_number(n);
        }
        case ValueKind::string: {
            std::string_view ignored;
            return parse_string(ignored, key_scratch_);
        }
        case ValueKind::array: {
            if (!begin_array("a sequence")) return false;
            for (std::size_t index = 0; next_element(); ++index) {
                if (!skip_value()) {
                    note_index(index);
                    return false;
                }
            }
            return !failed_;
        }
        case ValueKind::object:
            if (!begin_object("a map")) return false;
            while (next_key()) {
                const std::size_t key_at = key_start_;
                if (!skip_value()) {
                    note_key_at(key_at);
                    return false;
                }
            }
            return !failed_;
    }
    return false;
}

bool Reader::read_raw(std::string& out) {
    if (!peek()) return false;
    const std::size_t start = pos_;
    if (!skip_value()) return false;
    out.assign(text_.substr(start, pos_ - start));
    return true;
}

bool Reader::expect_end() {
    if (failed_) return false;
    char c = 0;
    if (skip_space_and_peek(c)) return fail_syntax(pos_ + 1, "trailing characters");
    return true;
}

}  // namespace brelk::tov::codec
