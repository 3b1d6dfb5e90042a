#pragma once

// When a node may start, from the state of its connected inputs, and the node classes
// the scheduler treats specially.
//
//     auto plan = nodes::port_plan(node.typeId, node.inputs, node.parameters);
//     if (plan.any_input) { ... }

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brelk/flow_engine/port.hpp"

namespace brelk::flow {

// The input readiness rule of one node. At most one flag is set:
// neither: every connected input holds a value;
// any_input: at least one connected input holds a value;
// optional_inputs: every connected input holds a value or is closed, and one holds a value.
struct PortPlan {
    std::vector<std::string> inputs;
    bool any_input = false;
    bool optional_inputs = false;

    friend bool operator==(const PortPlan&, const PortPlan&) = default;
};

// The mode of a "merge.join" node; none for every other type.
enum class JoinMode { none, blocking, nonBlocking, parts };

// The parameter holding a delay's duration and the delay's output.
struct DelayPorts {
    std::string_view duration;
    std::string_view out;

    friend bool operator==(const DelayPorts&, const DelayPorts&) = default;
};

}  // namespace brelk::flow

namespace brelk::flow::nodes {

PortPlan port_plan(std::string_view typeId, std::span<const PortDescriptor> inputs,
                   const ParameterMap& parameters);
JoinMode join_mode(std::string_view typeId, const ParameterMap& parameters);
std::optional<DelayPorts> delay_ports(std::string_view typeId);
// Types with lifecycle side effects that cannot run alone in single-node debugging.
bool is_stateful_node(std::string_view typeId);

}  // namespace brelk::flow::nodes
