#pragma once

// RFC 3339 date-time texts of flow documents.

#include <optional>
#include <string>
#include <string_view>

#include "brelk/flow_engine/timestamp.hpp"

namespace brelk::flow::timestamp_text {

// Date, 'T', 't' or a space, time with an optional fraction, then 'Z', 'z' or a ±HH:MM
// offset (the minus may be U+2212); nothing after it. Converted to UTC; a result outside
// the years 0000 to 9999 is refused so that it can be written back.
std::optional<Timestamp> parse(std::string_view text);

// 2026-12-16T18:34:02.123Z: always three fraction digits, truncated.
std::string format_millis(const Timestamp& t);
// 2026-12-16T18:34:02Z, or with 3, 6 or 9 fraction digits, the fewest that hold it.
std::string format_exact(const Timestamp& t);

}  // namespace brelk::flow::timestamp_text
