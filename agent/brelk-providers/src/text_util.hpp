#pragma once

#include <string>
#include <string_view>

#include "brelk/common/text.hpp"

namespace brelk::providers::text {

// Unicode White_Space trimming and ASCII case, from the common helpers.
using common::text::ascii_lower;
using common::text::iequals_ascii;
using common::text::is_blank;
using common::text::trim;
using common::text::trim_ascii;

// Visible ASCII (and spaces/tabs), as header values are allowed to hold.
bool is_visible_ascii(std::string_view s);

}  // namespace brelk::providers::text
