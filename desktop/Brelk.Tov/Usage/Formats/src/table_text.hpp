#pragma once

// Filling the placeholders "{0}", "{1}", ... of an interface text with texts
// that are already formatted. "{{" and "}}" stand for one brace; a placeholder
// beyond the arguments stays as it is.

#include <initializer_list>
#include <string>
#include <string_view>

namespace brelk::desktop::table_text {

std::string Fill(std::string_view pattern, std::initializer_list<std::string_view> arguments);

}  // namespace brelk::desktop::table_text
