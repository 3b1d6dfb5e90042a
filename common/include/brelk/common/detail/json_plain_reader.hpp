#pragma once

// The quick reader behind json::parse: one pass over the text, strings taken in runs
// between quotes and escapes. It reads the common shape of a document (objects,
// arrays, strings, integers of up to 18 digits, literals) and gives up on anything
// else (decimals, exponents, longer integers, errors of any kind), leaving that
// text to nlohmann's parser, so that every document it reads is the value nlohmann
// would read and every error is nlohmann's.

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace brelk::common::json::detail {

// The value of `text`, or nothing when the quick reader leaves it to nlohmann.
std::optional<nlohmann::json> read_plain(std::string_view text);

}  // namespace brelk::common::json::detail
