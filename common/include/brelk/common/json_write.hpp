#pragma once

// Writing JSON text without a text of its own on the way: appended to a buffer the
// caller keeps, or only counted. Both write what `json::dump` gives (compact, invalid
// UTF-8 in strings replaced by U+FFFD).
//
//     std::string line = "{\"data\":";
//     json::append_dump(line, value);
//     std::size_t n = json::dumped_size(value);   // == json::dump(value).size()

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>

namespace brelk::common::json {

// Appends the compact text to `out`.
void append_dump(std::string& out, const nlohmann::json& value);
// The length of the compact text, counted without writing it.
std::size_t dumped_size(const nlohmann::json& value);

}  // namespace brelk::common::json
