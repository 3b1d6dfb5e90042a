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

// Replaces every invalid UTF-8 sequence with U+FFFD.
std::string valid_utf8(std::string_view bytes);

// Appends the bytes, each invalid UTF-8 sequence replaced with U+FFFD.
void append_utf8(std::string& out, std::string_view bytes);

}  // namespace brelk::providers::json_text
