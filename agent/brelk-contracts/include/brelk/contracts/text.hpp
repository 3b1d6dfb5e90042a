#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

// Small UTF-8 and case helpers shared by the policy code.
namespace brelk::contracts::text {

// Decodes the scalar at `pos` and advances `pos`; an invalid or cut sequence
// yields U+FFFD and advances one byte.
char32_t decode_next(std::string_view s, std::size_t& pos) noexcept;

void append_utf8(std::string& out, char32_t cp);

// Unicode White_Space property.
bool is_white_space(char32_t cp) noexcept;

// Removes Unicode White_Space at both ends.
std::string_view trim(std::string_view s) noexcept;

// True when the text is empty or White_Space only.
bool is_blank(std::string_view s) noexcept;

bool is_ascii(std::string_view s) noexcept;

// Number of Unicode scalars (an invalid byte counts as one).
std::size_t char_count(std::string_view s) noexcept;

char ascii_lower(char c) noexcept;
std::string ascii_lowercase(std::string_view s);
bool ascii_iequals(std::string_view a, std::string_view b) noexcept;
bool ascii_istarts_with(std::string_view s, std::string_view prefix) noexcept;

// Full Unicode case mappings of one scalar (SpecialCasing, no context rules):
// up to three scalars; unused slots are zero.
using CaseMapping = std::array<char32_t, 3>;
CaseMapping full_upper(char32_t cp) noexcept;
CaseMapping full_lower(char32_t cp) noexcept;

// Full Unicode lower-casing of a whole text, scalar by scalar.
std::string to_lower(std::string_view s);

}  // namespace brelk::contracts::text
