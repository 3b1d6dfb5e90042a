#pragma once

// The characters of a JSON string, both ways.
//
// Reading: one escape into UTF-8, a backslash and one of `"\/bfnrt`, or `u` and four hex
// digits, where a leading surrogate must be followed by the escape of a trailing one.
//
//     std::string out;
//     auto next = json::decode_escape(R"(\u00e9!)", 0, out);   // out == "é", *next == 6
//
// Writing: any bytes as the characters of a string, in one of the two forms the stored
// formats use; what is not UTF-8 is written as U+FFFD, so the text is always valid JSON.
//
//     json::append_quoted(line, "tab\there");                     // "tab\there"
//     json::append_escaped(line, "é<", {json::TextForm::AsciiOnly}); // \u00E9\u003C

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace brelk::common::json {

enum class EscapeFault {
    Truncated,        // the text ends inside the escape
    InvalidEscape,    // not an escape letter, or not a hex digit
    LoneLeading,      // a leading surrogate with no escape after it
    UnpairedLeading,  // a leading surrogate followed by an escape that is not a trailing one
    LoneTrailing,     // a trailing surrogate with no leading one
};

struct EscapeError {
    EscapeFault fault;
    // Where it was found: the character that is wrong (InvalidEscape), the end of the
    // text (Truncated), or the end of the escape that is wrong (the surrogate faults).
    std::size_t at = 0;
};

// Decodes the escape whose backslash is `text[at]` and appends it to `out`; the offset
// just past it. Nothing is appended on an error.
std::expected<std::size_t, EscapeError> decode_escape(std::string_view text, std::size_t at,
                                                      std::string& out);

enum class TextForm {
    // As the compact dump writes them: \" \\ \b \f \n \r \t, \u00xx (lower-case hex) for the
    // other control characters, every other character as its UTF-8 bytes (DEL and '/' too).
    Plain,
    // Printable ASCII but " & ' + < > ` \ as it is; \\ \b \t \n \f \r; every other character
    // as \uXXXX (upper-case hex), one for each UTF-16 unit, so the text is ASCII.
    AsciiOnly,
};

// What one U+FFFD stands for where the bytes are not UTF-8.
enum class BadBytes {
    Sequence,  // each maximal ill-formed part, as text::sanitize_utf8 replaces it
    Byte,      // each byte that starts no well-formed character
};

struct TextStyle {
    TextForm form = TextForm::Plain;
    BadBytes bad_bytes = BadBytes::Sequence;
};

// Appends the characters of `text` as a JSON string holds them, without the quotes.
void append_escaped(std::string& out, std::string_view text, TextStyle style = {});
// The same between quotes.
void append_quoted(std::string& out, std::string_view text, TextStyle style = {});

// Escapes a text that arrives in pieces (a file read in blocks) as append_escaped escapes it
// whole: a character cut between two pieces is written whole, one still cut at the end as
// U+FFFD.
class EscapeStream {
  public:
    explicit EscapeStream(TextForm form = TextForm::Plain) : form_(form) {}

    void feed(std::string& out, std::string_view bytes);
    void finish(std::string& out);

  private:
    TextForm form_;
    std::string cut_;  // the start of a character the next piece may complete
};

}  // namespace brelk::common::json
