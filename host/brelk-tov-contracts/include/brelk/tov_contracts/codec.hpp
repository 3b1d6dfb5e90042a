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

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

class Reader {
  public:
    // Objects and arrays nest at most this deep.
    static constexpr int kMaxDepth = 128;

    explicit Reader(std::string_view text) : text_(text) {}

    bool failed() const noexcept { return failed_; }
    // The failure's text followed by " at line L column C"; empty before a failure.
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
    bool read_integer(std::int64_t& out, std::int64_t min, std::int64_t max, std::string_view expected);
    bool read_number(double& out);
    // An RFC 3339 date-time text with any offset, kept as UTC.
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
        bool integer = false;         // no fraction or exponent
        bool fits = false;            // integer within the 64-bit ranges below
        bool negative = false;
        std::uint64_t magnitude = 0;  // |value| of an integer that fits
        double value = 0;
    };

    bool skip_space_and_peek(char& c);
    bool fail_syntax(std::size_t at, std::string_view text);
    bool parse_literal(std::string_view word);
    bool parse_number(Number& out);
    // Parses the string at pos_ (its opening quote); `out` views the input when
    // the text holds no escapes, else `scratch`.
    bool parse_string(std::string_view& out, std::string& scratch);
    bool parse_escape(std::string& scratch);
    bool read_hex4(std::uint32_t& out);
    bool enter(std::size_t at);
    std::string describe_number(const Number& n) const;

    std::string_view text_;
    std::size_t pos_ = 0;
    int depth_ = 0;
    // Per open container: no element or member read yet.
    std::array<bool, kMaxDepth + 1> first_{};
    std::string key_scratch_;
    std::size_t key_end_ = 0;

    bool failed_ = false;
    std::size_t error_at_ = 0;
    std::string error_;
};

class Writer {
  public:
    explicit Writer(std::string& out) : out_(out) {}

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
    // Escaped text; invalid UTF-8 is written as U+FFFD.
    void text(std::string_view value);
    // 2025-03-01T08:05:09Z, with 3, 6 or 9 fraction digits when the fraction is not zero.
    void time(UtcTime value);

  private:
    void separate();

    std::string& out_;
    bool comma_ = false;
};

// The text as a JSON string with the writer's escapes, quotes included.
std::string quoted(std::string_view value);
// The written form of a time.
std::string format_time(UtcTime value);
// Reads an RFC 3339 date-time; the error is the parser's message.
std::optional<UtcTime> parse_time(std::string_view text, std::string* error = nullptr);

}  // namespace brelk::tov::codec
