#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// UTF-8 helpers of the shell library: lengths are counted in UTF-16 code units.
namespace brelk::shell::utf8 {

// Bytes of the character that starts with `lead` in valid UTF-8.
inline std::size_t char_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead < 0xE0) return 2;
    if (lead < 0xF0) return 3;
    return 4;
}

// UTF-16 units of a character given its UTF-8 length.
inline std::size_t units_of_length(std::size_t bytes) { return bytes == 4 ? 2 : 1; }

// UTF-16 units of valid UTF-8 text; ASCII blocks are counted by their byte length.
std::size_t units(std::string_view text);

// Decodes the character at the start of valid UTF-8 text.
char32_t decode(std::string_view text, std::size_t& length);
void append(std::string& out, char32_t code_point);

// Result of checking bytes as UTF-8.
struct Scan {
    std::size_t valid = 0;    // length of the longest valid prefix
    std::size_t invalid = 0;  // length of the invalid sequence after it; 0 when none
    bool incomplete = false;  // the bytes after the valid prefix are a truncated sequence
};
Scan scan(std::string_view bytes);

// Valid UTF-8 with every invalid sequence replaced by U+FFFD.
std::string sanitize(std::string_view bytes);

bool is_white_space(char32_t c);

}  // namespace brelk::shell::utf8
