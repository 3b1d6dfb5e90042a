#pragma once

// Checks a UI-automation script completely against the verb grammar, collecting every error
// with its line, and gathers the script's variables.

#include <span>
#include <string>
#include <string_view>

#include "brelk/uia_core/script.hpp"

namespace brelk::uia::parser {

ParsedScript parse_script(std::string_view text);

// "line L: message", joined by "; ".
std::string format_errors(std::span<const ScriptError> errors);

}  // namespace brelk::uia::parser
