/*
 * Turns loosely typed node parameters and JSON inputs into the values a node works with, and
 * builds its text results. The functions keep no state of their own, but take_text_input removes
 * the entry it reads from the caller's map, so a second call with the same name can give a
 * different answer.
 */
#include "brelk/flow_engine/node_values.hpp"

#include <algorithm>

#include "brelk/common/text.hpp"
#include "brelk/flow_engine/number_text.hpp"
#include "brelk/flow_engine/templates.hpp"

namespace brelk::flow::nodes {

// An unknown op yields nullopt, which is distinct from a condition that is false.
std::optional<bool> evaluate_condition(std::string_view op, std::optional<std::string_view> value,
                                       std::optional<std::string_view> operand) {
    // Two absent values are equal, but an absent value and an empty string are not.
    const auto equals = [&] {
        return value.has_value() == operand.has_value() && (!value || *value == *operand);
    };
    if (op == "isEmpty") return !value || common::text::is_blank(*value);
    if (op == "isNotEmpty") return value && !common::text::is_blank(*value);
    if (op == "equals") return equals();
    if (op == "notEquals") return !equals();
    // An absent operand is searched for as "", which is found in any present value, so the result
    // is then true.
    if (op == "contains")
        return value && value->find(operand.value_or("")) != std::string_view::npos;
    return std::nullopt;
}

// With fallback 3 and minimum 2, "1" gives 2, "100" gives 64, and "abc" or "-3" gives 3.
std::size_t input_count(const ParameterMap& parameters, std::size_t fallback, std::size_t minimum) {
    const auto it = parameters.find("inputCount");
    if (it == parameters.end() || !it->second) return fallback;
    const auto count = number_text::parse_unsigned(common::text::trim(*it->second));
    if (!count) return fallback;
    if (*count < minimum) return minimum;
    return static_cast<std::size_t>(std::min<std::uint64_t>(*count, 64));
}

std::optional<std::string> take_text_input(InputMap& inputs, ParameterMap& parameters,
                                           std::string_view name) {
    if (const auto it = inputs.find(name); it != inputs.end()) {
        // An input wins over a parameter of the same name, which then stays in its map. The
        // extracted node owns the JSON, so the reference below holds until the return.
        auto node = inputs.extract(it);
        const nlohmann::json& value = node.mapped();
        if (value.is_string()) return value.get<std::string>();
        return templates::value_to_text(value);
    }
    // A null parameter is removed as well, and the caller sees the same nullopt as for a missing
    // one.
    if (const auto it = parameters.find(name); it != parameters.end())
        return std::move(parameters.extract(it).mapped());
    return std::nullopt;
}

void set_text_output(InputMap& outputs, std::string text) {
    outputs.insert_or_assign("out", nlohmann::json(std::move(text)));
}

nlohmann::ordered_json chat_message(std::string_view role, std::string_view content) {
    // ordered_json keeps insertion order, so role is written before content.
    nlohmann::ordered_json message = nlohmann::ordered_json::object();
    message["role"] = std::string(role);
    message["content"] = std::string(content);
    return message;
}

std::vector<std::string> key_value_lines(
    const std::map<std::string, std::string, std::less<>>& entries) {
    std::vector<std::string> lines;
    lines.reserve(entries.size());
    for (const auto& [key, value] : entries) lines.push_back(key + "=" + value);
    return lines;
}

}  // namespace brelk::flow::nodes
