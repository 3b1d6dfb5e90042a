#pragma once

// One escape of a JSON string read into UTF-8: a backslash and one of `"\/bfnrt`, or `u`
// and four hex digits, where a leading surrogate must be followed by the escape of a
// trailing one.
//
//     std::string out;
//     auto next = json::decode_escape(R"(\u00e9!)", 0, out);   // out == "é", *next == 6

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

}  // namespace brelk::common::json
