#pragma once

// The JSON codec of the host's records: a pull reader straight over the input
// text and a writer into one growing buffer. Records drive both through their
// field tables (codec_fields.hpp); this header holds the token level.
//
//     codec::Reader r(text);
//     std::string name;
//     if (!r.read_text(name) || !r.expect_end()) return r.message();
//
//     std::string out;
//     codec::Writer w(out);
//     w.begin_object(); w.key("name"); w.text(name); w.end_object();
//
// The reader keeps the first failure: every later call does nothing and
// returns false, and message() gives the text with its place
// ("missing field `id` at line 1 column 2").
//
// Both carry the rules of one side of the local API: the host's own (the
// default), or the desktop's for the event stream or the command channel
// (Rules below). Records read and write through the same field tables under
// either; the rules are plain flags looked at where the two sides differ.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "brelk/tov_contracts/decimal.hpp"

namespace brelk::tov::codec {

// A moment in UTC with nanoseconds (years 1678 to 2261).
using UtcTime = std::chrono::sys_time<std::chrono::nanoseconds>;
// File content carried as Base64 text.
using Bytes = std::vector<std::uint8_t>;

// An object of strings by name.
using TextMap = std::map<std::string, std::string>;

// One JSON value in its written form, carried unchanged (a record that another
// module writes, say). Its text must be one well-formed value.
struct RawJson {
    std::string json;
    friend bool operator==(const RawJson&, const RawJson&) = default;
};

enum class ValueKind { null, boolean, number, string, array, object };

// How a text is read and written.
//
// host(): keys in camelCase or with the first letter upper-cased, a repeated
// key and a missing required key fail, a record may come as an array of its
// values, depth 128; times as RFC 3339 written with `Z`; text escaped only
// where JSON needs it.
//
// desktop_events() and desktop_commands(): keys matched ignoring ASCII case,
// a repeated key keeps its last value, nothing is required, records only as
// objects, depth 64, texts over 64 MiB refused; `null` for a text, list or
// record that cannot be absent gives its empty value, a `null` list element is
// left out and a `null` map value is empty text. Date-times take the desktop's
// grammar (a date alone, 1 to 16 fraction digits kept to 100 ns, an offset of
// `Z`, `+hh`, `-hh:mm` and so on up to 14:00, `24:00`, no offset meaning local
// time) and are written
// `2024-01-02T03:04:05.1234567+00:00`; text is written with only 87
// printable ASCII characters unescaped; fields take their desktop rules.
// desktop_commands() also reads integers and decimals from a JSON string that
// holds exactly such a number.
struct Rules {
    bool desktop = false;
    bool numbers_in_strings = false;
    int max_depth = 128;        // at most Reader::kMaxDepth
    std::size_t max_bytes = 0;  // 0: no limit

    static constexpr std::size_t kDesktopMaxBytes = std::size_t{64} << 20;

    static constexpr Rules host() { return {}; }
    static constexpr Rules desktop_events() { return {true, false, 64, kDesktopMaxBytes}; }
    static constexpr Rules desktop_commands() { return {true, true, 64, kDesktopMaxBytes}; }
};

class Reader {
  public:
    // Objects and arrays nest at most this deep (host rules; the rules may say less).
    static constexpr int kMaxDepth = 128;

    explicit Reader(std::string_view text, Rules rules = Rules::host());

    const Rules& rules() const noexcept { return rules_; }
    // Turns the reading of numbers from strings on or off; returns the old setting.
    bool set_numbers_in_strings(bool on) noexcept {
        return std::exchange(rules_.numbers_in_strings, on);
    }
    bool failed() const noexcept { return failed_; }
    // The failure's text followed by " at line L column C"; empty before a
    // failure. Under desktop rules: the text, the JSON path of the value that
    // failed, and the line and byte ("... at $.sessions[1].liveChars, line 1, byte 57").
    std::string message() const;

    // The kind of the next value (whitespace skipped); no value on failure,
    // at the end of the input ("EOF while parsing a value") or on a byte that
    // starts no value ("expected value").
    std::optional<ValueKind> peek();
    // Consumes a `null` when one comes next.
    bool take_null();

    // Scalars. A value of another kind fails with "invalid type".
    bool read_text(std::string& out);
    bool read_flag(bool& out);
    bool read_int32(std::int32_t& out);
    bool read_int64(std::int64_t& out);
    // An integer within [min, max]; `expected` names what was wanted in the
    // invalid-type and invalid-value messages.
    bool read_integer(std::int64_t& out, std::int64_t min, std::int64_t max,
                      std::string_view expected);
    bool read_number(double& out);
    // A decimal number, kept exactly (Decimal::parse).
    bool read_decimal(Decimal& out);
    // An RFC 3339 date-time text with any offset, kept as UTC (desktop rules:
    // their own grammar).
    bool read_time(UtcTime& out);
    // Base64 text with padding; `null` reads as no bytes.
    bool read_bytes(Bytes& out);

    // Arrays: begin_array, then next_element() before each element until it
    // returns false (the `]` is consumed then). `expected` names what the
    // caller wanted in an invalid-type message ("a sequence").
    bool begin_array(std::string_view expected);
    bool next_element();
    // Objects: begin_object, then next_key() before each member value until
    // it returns no key (the `}` is consumed then). The key view stays valid
    // until the next call; the `:` after it is consumed.
    bool begin_object(std::string_view expected);
    std::optional<std::string_view> next_key();
    // Where the last key ended (the place of a duplicate-key failure).
    std::size_t key_end() const noexcept { return key_end_; }
    // Where the last key's opening quote stood.
    std::size_t key_start() const noexcept { return key_start_; }

    // The JSON path of a failure, noted while it unwinds from the innermost
    // value out: the member of the key at `key_offset` (its opening quote),
    // a member by name, an element by index. Only after a failure.
    void note_key_at(std::size_t key_offset);
    void note_member(std::string_view name);
    void note_index(std::size_t index);

    // Parses one value of any kind and drops it.
    bool skip_value();
    // Parses one value of any kind and keeps its JSON text as given.
    bool read_raw(std::string& out);
    // Only whitespace may follow the document's value ("trailing characters").
    bool expect_end();

    // Failures raised by record readers: at the current place, or at `offset`
    // bytes into the input.
    bool fail(std::string text);
    bool fail_at(std::size_t offset, std::string text);
    // "invalid type: <what comes next>, expected <expected>"; a scalar is consumed
    // to be described.
    bool fail_invalid_type(std::string_view expected);
    // The current place: bytes consumed so far.
    std::size_t offset() const noexcept { return pos_; }

  private:
    struct Number {
        std::string_view text;
        bool integer = false;  // no fraction or exponent
        bool fits = false;     // integer within the 64-bit ranges below
        bool negative = false;
        std::uint64_t magnitude = 0;  // |value| of an integer that fits
        double value = 0;
    };

    bool skip_space_and_peek(char& c);
    bool fail_syntax(std::size_t at, std::string_view text);
    bool parse_literal(std::string_view word);
    bool parse_number(Number& out);
    // A JSON string that must hold exactly one number (desktop command
    // rules): parsed as a number of its own; `holder` keeps its text.
    bool parse_number_in_string(Number& out, std::string& holder, std::string_view expected);
    bool check_integer(const Number& n, std::int64_t& out, std::int64_t min, std::int64_t max,
                       std::string_view expected);
    // Parses the string at pos_ (its opening quote); `out` views the input when
    // the text holds no escapes, else `scratch`.
    bool parse_string(std::string_view& out, std::string& scratch);
    bool parse_escape(std::string& scratch);
    bool enter(std::size_t at);
    std::string describe_number(const Number& n) const;

    std::string_view text_;
    Rules rules_;
    std::size_t pos_ = 0;
    int depth_ = 0;
    // Per open container: no element or member read yet.
    std::array<bool, kMaxDepth + 1> first_{};
    std::string key_scratch_;
    std::size_t key_end_ = 0;
    std::size_t key_start_ = 0;

    bool failed_ = false;
    std::size_t error_at_ = 0;
    std::string error_;
    // Path steps of the failure, innermost first.
    std::vector<std::string> path_;
};

class Writer {
  public:
    explicit Writer(std::string& out, Rules rules = Rules::host()) : out_(out), rules_(rules) {}

    const Rules& rules() const noexcept { return rules_; }

    void begin_object();
    void end_object();
    // A member key (plain ASCII, written as given) and its `:`.
    void key(std::string_view name);
    // A member key of any text, escaped like a text value, and its `:`.
    void escaped_key(std::string_view name);
    // A value already in JSON form, appended as given.
    void raw(std::string_view json);
    void begin_array();
    void end_array();

    void null();
    void flag(bool value);
    void integer(std::int64_t value);
    // Shortest text that reads back to the same value; NaN and infinities as `null`.
    void number(double value);
    // Plain notation keeping the value's scale ("1.50").
    void decimal(const Decimal& value);
    // Escaped text; invalid UTF-8 is written as U+FFFD.
    void text(std::string_view value);
    // Standard Base64 with padding, as a string.
    void bytes(const Bytes& value);
    // 2025-03-01T08:05:09Z, with 3, 6 or 9 fraction digits when the fraction
    // is not zero; desktop rules: 2025-03-01T08:05:09.1234567+00:00, the
    // fraction in 100 ns units without trailing zeros.
    void time(UtcTime value);

  private:
    void separate();

    std::string& out_;
    Rules rules_;
    bool comma_ = false;
};

// The text as a JSON string with the writer's escapes, quotes included.
std::string quoted(std::string_view value);
// The written form of a time.
std::string format_time(UtcTime value);
// Reads an RFC 3339 date-time; the error is the parser's message.
std::optional<UtcTime> parse_time(std::string_view text, std::string* error = nullptr);

// The desktop's date-time forms (see Rules); a text without offset is the
// local time of the machine's zone at that moment.
std::optional<UtcTime> parse_desktop_time(std::string_view text, std::string* error = nullptr);
// 2025-03-01T08:05:09.1234567+00:00: 100 ns units, trailing zeros removed.
std::string format_desktop_time(UtcTime value);
// The text as a JSON string with the desktop writer's escapes, quotes included.
std::string desktop_quoted(std::string_view value);

}  // namespace brelk::tov::codec
