#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "brelk/common/text.hpp"

// Small UTF-8 and case helpers shared by the policy code. White_Space trimming,
// UTF-8 encoding and ASCII case are the common helpers; what is here decodes one
// invalid byte at a time and maps full Unicode case.
namespace brelk::contracts::text {

// Decodes the scalar at `pos` and advances `pos`; an invalid or cut sequence
// yields U+FFFD and advances one byte.
char32_t decode_next(std::string_view s, std::size_t& pos) noexcept;

using common::text::append_utf8;
using common::text::is_blank;
using common::text::is_white_space;
using common::text::trim;

bool is_ascii(std::string_view s) noexcept;

// Number of Unicode scalars (an invalid byte counts as one).
std::size_t char_count(std::string_view s) noexcept;

using common::text::ascii_lower;
inline std::string ascii_lowercase(std::string_view s) { return common::text::ascii_lower(s); }
inline bool ascii_iequals(std::string_view a, std::string_view b) {
    return common::text::iequals_ascii(a, b);
}
bool ascii_istarts_with(std::string_view s, std::string_view prefix);

// Full Unicode case mappings of one scalar (SpecialCasing, no context rules):
// up to three scalars; unused slots are zero.
using CaseMapping = std::array<char32_t, 3>;
CaseMapping full_upper(char32_t cp) noexcept;
CaseMapping full_lower(char32_t cp) noexcept;

// Full Unicode lower-casing of a whole text, scalar by scalar.
std::string to_lower(std::string_view s);

}  // namespace brelk::contracts::text
