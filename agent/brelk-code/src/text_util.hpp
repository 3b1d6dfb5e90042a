#pragma once

// Small text helpers of the command line.

#include <string>
#include <string_view>

namespace brelk::code::text {

// Lower-cases ASCII letters only; every other byte is kept.
std::string ascii_lower(std::string_view text);

// Trims Unicode White_Space from both ends of UTF-8 text.
std::string_view trim_white_space(std::string_view text);

// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

// True when the text is well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

}  // namespace brelk::code::text
