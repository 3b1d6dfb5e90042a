#pragma once

// JSON text helpers over nlohmann-json.
//
// Every dump here uses the replace error handler, so invalid UTF-8 inside a
// string becomes U+FFFD instead of throwing. nlohmann::json keeps object keys
// sorted in byte order; nlohmann::ordered_json keeps insertion order.
//
//     std::string line = json::dump(record);          // compact
//     std::string for_model = json::dump_sorted(obj); // compact, keys in byte order
//     auto v = json::parse(text);                     // Result<nlohmann::json>

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "brelk/common/error.hpp"

namespace brelk::common::json {

// Compact text, keys in the value's own order.
std::string dump(const nlohmann::json& value);
std::string dump(const nlohmann::ordered_json& value);
// Indented text (`indent` spaces per level).
std::string dump_pretty(const nlohmann::json& value, int indent = 2);
std::string dump_pretty(const nlohmann::ordered_json& value, int indent = 2);
// Compact text with every object's keys in ascending byte order, whatever the
// order the value holds.
std::string dump_sorted(const nlohmann::ordered_json& value);

// Parses text; a failure is a Parse error with the parser's message (which names
// the line and column). Never throws.
Result<nlohmann::json> parse(std::string_view text);
Result<nlohmann::ordered_json> parse_ordered(std::string_view text);

// The member `key` of an object; nullptr when the value is not an object or has
// no such member.
const nlohmann::json* member(const nlohmann::json& object, std::string_view key);

// True when arrays and objects nest more than `limit` levels deep (a scalar is level
// 0, `[]` level 1). Walks without recursion, so any depth is safe to ask about.
bool nests_deeper_than(const nlohmann::json& value, std::size_t limit);

}  // namespace brelk::common::json
