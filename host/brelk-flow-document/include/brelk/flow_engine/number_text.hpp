#pragma once

// Number texts of flow documents and parameters.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brelk::flow::number_text {

// An optional '+', then ASCII digits only, fitting 64 bits.
std::optional<std::uint64_t> parse_unsigned(std::string_view text);
// An optional '+' or '-', then ASCII digits only, fitting a signed 32-bit integer.
std::optional<std::int32_t> parse_int32(std::string_view text);
// A decimal floating number: optional sign, digits with an optional fraction (".5" and
// "5." included), optional exponent; or "inf", "infinity", "nan" in any letter case.
// Values too large become infinite, values too small zero.
std::optional<double> parse_double(std::string_view text);

// The shortest text that reads back to the same value, never with an exponent:
// 40, 0.5, -0, 100000000000000000000.
std::string fixed_shortest(double value);
// The shortest round-trip text, with ".0" on a whole number: 40.0, 0.5, 1e+300.
std::string json_shortest(double value);

}  // namespace brelk::flow::number_text
