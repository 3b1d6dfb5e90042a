#pragma once

// Thin names over the shared text helpers, as this library uses them.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "brelk/common/text.hpp"

namespace brelk::session::text {

// Replaces every invalid UTF-8 sequence with U+FFFD.
inline std::string to_valid_utf8(std::string_view bytes) {
    return common::text::sanitize_utf8(bytes);
}

// Decodes bytes arriving in blocks, carrying a cut sequence over to the next block.
using Utf8Stream = common::text::Utf8Sanitizer;

// Length in UTF-16 code units.
inline std::size_t utf16_length(std::string_view utf8) { return common::text::utf16_length(utf8); }

// The longest prefix of whole characters within max_units UTF-16 units.
inline std::string utf16_prefix(std::string_view utf8, std::size_t max_units) {
    return common::text::truncate_utf16(utf8, max_units);
}

// `["a","b"].` with at most `limit` names, then `] and N more.` for the rest.
inline std::string quoted_list(const std::vector<std::string>& names, std::size_t limit) {
    std::string out = "[";
    for (std::size_t i = 0; i < names.size() && i < limit; ++i) {
        if (i) out.push_back(',');
        out += "\"" + names[i] + "\"";
    }
    if (names.size() > limit)
        return out + "] and " + std::to_string(names.size() - limit) + " more.";
    return out + "].";
}

using common::text::is_blank;
using common::text::trim;
using common::text::trim_end;

}  // namespace brelk::session::text
