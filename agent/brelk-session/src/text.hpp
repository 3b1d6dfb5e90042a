#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace brelk::session::text {

// Replaces every invalid UTF-8 sequence with U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

// Length of the valid UTF-8 prefix of the bytes that may still be completed by
// following bytes: returns how many trailing bytes form an incomplete sequence.
std::size_t incomplete_tail(std::string_view bytes);

// Decodes a stream of bytes delivered in blocks into valid UTF-8, carrying an
// incomplete sequence at the end of one block over to the next.
class Utf8Stream {
public:
    std::string feed(std::string_view block);
    std::string finish();

private:
    std::string carry_;
};

// Length in UTF-16 code units.
std::size_t utf16_length(std::string_view utf8);

// Cuts valid UTF-8 to at most max_units UTF-16 units, never inside a character.
std::string utf16_prefix(std::string_view utf8, std::size_t max_units);

}  // namespace brelk::session::text
