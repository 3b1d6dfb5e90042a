#pragma once

// Ordinal text order: by UTF-16 code units, case-sensitive, over UTF-8 text. It differs
// from byte order only where a character of U+E000..U+FFFF meets a supplementary one
// (the latter sorts first, as its surrogate pair does).
//
//     std::map<std::string, Node, core::OrdinalLess> nodes;
//     core::CompareOrdinal("\uFFFD", "\U0001F600");   // > 0

#include <string_view>

namespace brelk::core {

// Negative, zero or positive as `a` sorts before, with or after `b`.
int CompareOrdinal(std::string_view a, std::string_view b) noexcept;

struct OrdinalLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const noexcept {
        return CompareOrdinal(a, b) < 0;
    }
};

}  // namespace brelk::core
