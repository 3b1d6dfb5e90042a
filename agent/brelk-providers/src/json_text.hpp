#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace brelk::providers::json_text {

// Compact JSON with members in byte order; invalid UTF-8 in strings becomes U+FFFD.
inline std::string compact(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Shortest round-trip decimal text of a double, without exponent.
std::string shortest_decimal(double value);

}  // namespace brelk::providers::json_text
