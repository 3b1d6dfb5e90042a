#pragma once

// The 34 node types a flow may use, each with its declared parameters and defaults.
//
//     nodes::is_known_node_type("text.format");        // true
//     auto specs = nodes::default_parameters("delay");  // {duration = "1s"}
//     nodes::node_type_title("shell.run");              // "Run Shell Command"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brelk/common/error.hpp"

namespace brelk::flow {

// One declared parameter. An absent default starts the parameter as null; the empty
// text is a real default.
struct ParameterSpec {
    std::string Name;
    std::optional<std::string> Default;

    friend bool operator==(const ParameterSpec&, const ParameterSpec&) = default;
};

}  // namespace brelk::flow

namespace brelk::flow::nodes {

// Exact comparison: case-sensitive, never trimmed.
bool is_known_node_type(std::string_view typeId);

// The type's parameters in catalogue order, or "unknown node type '<typeId>'.".
Result<std::vector<ParameterSpec>> default_parameters(std::string_view typeId);

// The 34 type ids in catalogue order.
std::span<const std::string_view> node_type_ids();

// The name the flow editor shows for nodes of the type ("Preview" for output.preview), or
// none for an unknown type.
std::optional<std::string_view> node_type_title(std::string_view typeId);

}  // namespace brelk::flow::nodes
