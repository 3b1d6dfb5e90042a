#pragma once

#include <string>
#include <string_view>

namespace brelk::acp::detail {

// At most 120 UTF-16 units on one line: runs of white space and control characters
// become one blank, leading and trailing ones vanish, a longer text ends in "…".
std::string one_line_preview(std::string_view text);

}  // namespace brelk::acp::detail
