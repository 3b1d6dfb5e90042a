#pragma once

// The property the script checker must keep for any input: it returns without crashing or
// hanging, every error carries a line and a message, and a script without errors has its
// steps.

#include <cstdlib>
#include <string_view>

#include "brelk/uia_core/parser.hpp"

namespace brelk::uia::fuzz {

inline void check_parse_script(std::string_view text) {
    const auto parsed = parser::parse_script(text);
    for (const auto& error : parsed.errors)
        if (error.line == 0 || error.message.empty()) std::abort();
    for (const auto& step : parsed.steps)
        if (step.line == 0 || step.verb.empty()) std::abort();
}

}  // namespace brelk::uia::fuzz
