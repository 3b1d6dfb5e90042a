/*
 * Decides from a node's type and parameters how its inputs are treated, which ports a delay uses
 * and whether the node counts as stateful. port_plan asks join_mode about merge.join, so the two
 * agree on what is blocking. The functions are pure lookups, and a type without a case gets the
 * plain default.
 */
#include "brelk/flow_engine/plans.hpp"

#include "brelk/common/text.hpp"

namespace brelk::flow::nodes {
namespace {

// A null value counts as missing, but an empty string does not. The returned view points into
// parameters or fallback and must not outlive them.
std::string_view parameter_or(const ParameterMap& parameters, std::string_view name,
                              std::string_view fallback) {
    const auto it = parameters.find(name);
    if (it == parameters.end() || !it->second) return fallback;
    return *it->second;
}

std::vector<std::string> names_of(std::span<const PortDescriptor> inputs) {
    std::vector<std::string> names;
    names.reserve(inputs.size());
    for (const auto& port : inputs) names.push_back(port.Name);
    return names;
}

}  // namespace

PortPlan port_plan(std::string_view typeId, std::span<const PortDescriptor> inputs,
                   const ParameterMap& parameters) {
    // The inputs argument is ignored here, so these names must match the control.loop ports that
    // default_input_ports builds.
    if (typeId == "control.loop") return {{"in", "feedback", "break"}, true, false};
    PortPlan plan{names_of(inputs), false, false};
    if (typeId == "logic.coalesce") {
        plan.any_input = true;
    } else if (typeId == "merge.join") {
        // Both parts and nonBlocking set any_input.
        plan.any_input = join_mode(typeId, parameters) != JoinMode::blocking;
    } else if (typeId == "text.format") {
        const auto it = parameters.find("optionalInputs");
        // Letter case is ignored here, so "True" works; the other parameter values are compared
        // exactly.
        plan.optional_inputs = it != parameters.end() && it->second &&
                               common::text::iequals_ascii(*it->second, "true");
    } else if (typeId == "flow.result") {
        plan.optional_inputs = parameter_or(parameters, "policy", "all") == "any";
    }
    return plan;
}

JoinMode join_mode(std::string_view typeId, const ParameterMap& parameters) {
    if (typeId != "merge.join") return JoinMode::none;
    // Tested before policy, so with "parts" the policy has no effect.
    if (parameter_or(parameters, "gatherBy", "ports") == "parts") return JoinMode::parts;
    if (parameter_or(parameters, "policy", "blocking") == "nonBlocking")
        return JoinMode::nonBlocking;
    return JoinMode::blocking;
}

std::optional<DelayPorts> delay_ports(std::string_view typeId) {
    if (typeId != "delay") return std::nullopt;
    return DelayPorts{"duration", "out"};
}

bool is_stateful_node(std::string_view typeId) {
    return typeId == "process.start" || typeId == "process.kill" ||
           typeId == "container.service.start" || typeId == "container.service.stop" ||
           typeId == "ui.automate";
}

}  // namespace brelk::flow::nodes
