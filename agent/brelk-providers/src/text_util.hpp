#pragma once

#include <string>
#include <string_view>

namespace brelk::providers::text {

// Unicode White_Space trimming of UTF-8 text.
std::string_view trim(std::string_view s);
inline bool is_blank(std::string_view s) { return trim(s).empty(); }

std::string_view trim_ascii(std::string_view s);
std::string ascii_lower(std::string_view s);
bool iequals_ascii(std::string_view a, std::string_view b);
// Visible ASCII (and spaces/tabs), as header values are allowed to hold.
bool is_visible_ascii(std::string_view s);

}  // namespace brelk::providers::text
