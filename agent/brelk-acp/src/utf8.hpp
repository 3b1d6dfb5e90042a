#pragma once

#include <string>
#include <string_view>

namespace brelk::acp::detail {

bool valid_utf8(std::string_view s);

}  // namespace brelk::acp::detail

namespace brelk::acp::detail {

// Replaces every invalid sequence with U+FFFD.
std::string sanitize_utf8(std::string_view s);

}  // namespace brelk::acp::detail
