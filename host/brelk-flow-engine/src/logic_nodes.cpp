// control.if, control.gate, logic.assert, logic.coalesce and merge.join.

#include <utility>

#include "brelk/common/text.hpp"
#include "brelk/flow_engine/node_values.hpp"
#include "brelk/flow_engine/nodes.hpp"
#include "brelk/flow_engine/templates.hpp"
#include "node_kinds.hpp"
#include "text_fields.hpp"

namespace brelk::flow::nodes {
namespace {

using nlohmann::json;

// The text a condition looks at: nothing for a missing or null value.
std::optional<std::string> subject_text(const json* value) {
    if (value == nullptr || value->is_null()) return std::nullopt;
    return templates::value_to_text(*value);
}

// The node's condition on the value, or the failure naming an unknown operator.
std::expected<bool, NodeOutcome> test(const NodeInvocation& invocation, const json* subject) {
    // A missing operator or compareTo is passed on as "". An empty result from evaluate_condition
    // means that it does not know the operator, which is not the same as a condition that is
    // false.
    const std::string_view op = param(invocation, "operator").value_or("");
    const auto text = subject_text(subject);
    const auto holds = evaluate_condition(op, text, param(invocation, "compareTo").value_or(""));
    if (!holds)
        return std::unexpected(NodeOutcome::failed("unknown operator '" + std::string(op) + "'."));
    return *holds;
}

// The value on "true" or "false"; the other branch produces nothing.
NodeOutcome route(bool holds, json value) {
    NodeOutcome outcome = NodeOutcome::with_output(holds ? "true" : "false", std::move(value));
    // The other port is entered with an empty list instead of being left out, so both names are in
    // outputs: a true condition gives "true" one value and "false" none.
    outcome.outputs.emplace(holds ? "false" : "true", std::vector<PortValue>{});
    return outcome;
}

// Turns an absent input into JSON null, so that a port or array slot still gets a value.
json value_or_null(const json* value) { return value == nullptr ? json(nullptr) : *value; }

// Only null and blank strings count as useless; 0, false, [] and {} are useful values.
bool is_useful(const json& value) {
    if (value.is_null()) return false;
    return !value.is_string() || !common::text::is_blank(value.get_ref<const std::string&>());
}

}  // namespace

// An unconnected input is no error here: the condition sees no text, and null travels down the
// chosen branch.
NodeOutcome run_control_if(const NodeInvocation& invocation) {
    const auto* in = input_value(invocation, "in");
    auto holds = test(invocation, in);
    if (!holds) return std::move(holds.error());
    return route(*holds, value_or_null(in));
}

// Tests one value and forwards another: predicate decides the branch, in is what passes through.
NodeOutcome run_control_gate(const NodeInvocation& invocation) {
    const auto* in = input_value(invocation, "in");
    const auto* predicate = input_value(invocation, "predicate");
    // Only absence fails. A JSON null that did arrive is tested or forwarded like any other value.
    if (in == nullptr || predicate == nullptr) {
        return NodeOutcome::failed(
            "control.gate requires both 'in' and 'predicate' to be connected.");
    }
    auto holds = test(invocation, predicate);
    if (!holds) return std::move(holds.error());
    return route(*holds, *in);
}

NodeOutcome run_logic_assert(const NodeInvocation& invocation) {
    const std::string_view sense = param(invocation, "sense").value_or("failWhen");
    // Checked before the condition, since a misspelt sense would otherwise act like failWhen in
    // the comparison below.
    if (sense != "failWhen" && sense != "requireThat") {
        return NodeOutcome::failed("sense must be failWhen or requireThat, got '" +
                                   std::string(sense) + "'.");
    }
    const auto* in = input_value(invocation, "in");
    auto holds = test(invocation, in);
    if (!holds) return std::move(holds.error());
    // requireThat passes when the condition holds, failWhen when it does not. With failWhen and a
    // true condition this compares true with false, so the node fails.
    if (*holds == (sense == "requireThat"))
        return NodeOutcome::with_output("out", value_or_null(in));

    std::string message(param(invocation, "message").value_or(""));
    if (common::text::is_blank(message)) {
        const std::string_view compare_to = param(invocation, "compareTo").value_or("");
        message = "assertion failed: " + std::string(sense) + " " +
                  std::string(param(invocation, "operator").value_or(""));
        if (!compare_to.empty()) message += " '" + std::string(compare_to) + "'";
    }
    // The placeholder is filled in the default message as well, and a missing value is shown as
    // empty text.
    return NodeOutcome::failed(
        detail::replace_all(message, "{value}", subject_text(in).value_or("")));
}

// Returns the first useful value, or else the first one present. With null, "" and "x" the result
// is "x"; with "" and null it is "". If no port has a value, the outcome is empty.
NodeOutcome run_logic_coalesce(const NodeInvocation& invocation) {
    const auto count = input_count(invocation.parameters, 2, 2);
    const json* first = nullptr;
    for (std::size_t i = 1; i <= count; ++i) {
        const auto* value = input_value(invocation, "in" + std::to_string(i));
        if (value == nullptr) continue;
        if (is_useful(*value)) return NodeOutcome::with_output("out", *value);
        if (first == nullptr) first = value;
    }
    return first == nullptr ? NodeOutcome::empty() : NodeOutcome::with_output("out", *first);
}

// The position in the array tells the port: if in2 of three is missing, the result is [a, null, c]
// and not a shorter list.
NodeOutcome run_merge_join(const NodeInvocation& invocation) {
    const auto count = input_count(invocation.parameters, 2, 2);
    json joined = json::array();
    for (std::size_t i = 1; i <= count; ++i)
        joined.push_back(value_or_null(input_value(invocation, "in" + std::to_string(i))));
    return NodeOutcome::with_output("out", std::move(joined));
}

}  // namespace brelk::flow::nodes
