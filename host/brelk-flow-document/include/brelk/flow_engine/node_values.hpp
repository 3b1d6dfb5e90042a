#pragma once

// Small value operations of the node implementations: condition operators, the bounded
// count of numbered inputs, and conversions between inputs, parameters and JSON values.
//
//     nodes::evaluate_condition("equals", "a", "a");   // true
//     nodes::input_count(params, 2, 2);                // inputCount read, 2..64
//     auto text = nodes::take_text_input(inputs, params, "prompt");

#include <cstddef>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brelk/flow_engine/port.hpp"

namespace brelk::flow::nodes {

// A node run's delivered inputs: port name to value.
using InputMap = std::map<std::string, nlohmann::json, std::less<>>;

// Operators "isEmpty", "isNotEmpty", "equals", "notEquals", "contains", compared
// exactly. Empty when the operator is unknown.
std::optional<bool> evaluate_condition(std::string_view op, std::optional<std::string_view> value,
                                       std::optional<std::string_view> operand);

// The `inputCount` parameter as an unsigned decimal (trimmed, an optional '+'): the
// fallback when missing, null or unreadable, else raised to `minimum` and capped at 64.
std::size_t input_count(const ParameterMap& parameters, std::size_t fallback, std::size_t minimum);

// Removes and returns the input `name` as text; without one, removes and returns the
// non-null parameter `name`; otherwise empty.
std::optional<std::string> take_text_input(InputMap& inputs, ParameterMap& parameters,
                                           std::string_view name);

// Sets the output "out" to the text as a JSON string.
void set_text_output(InputMap& outputs, std::string text);

// {"role": role, "content": content}, in that order.
nlohmann::ordered_json chat_message(std::string_view role, std::string_view content);

// "key=value" per entry, in the map's order.
std::vector<std::string> key_value_lines(
    const std::map<std::string, std::string, std::less<>>& entries);

}  // namespace brelk::flow::nodes
