#pragma once

// One node of a flow run on its own, outside the scheduler, for debugging: with input
// values given by the user, or replayed from what its upstream nodes produced in the
// flow's latest run.
//
//     auto prepared = executor::prepare_single_node(*flow, "b", flow->variables,
//                                                   executor::ReplayValues{latest_values});
//     if (!prepared) return fail(prepared.error().message);   // "Node 'p' (process.start) ..."
//     NodeInvocation invocation{.base_directory = base, .inputs = std::move(prepared->inputs),
//                               .parameters = std::move(prepared->parameters)};
//     auto outcome = co_await executor::run_node_observed(prepared->node.id, prepared->node.typeId,
//                                                         std::move(invocation),
//                                                         context, limits, control);
//
// Nothing is delivered downstream and no scope is registered.

#include <boost/asio/awaitable.hpp>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "brelk/common/error.hpp"
#include "brelk/flow_engine/document.hpp"
#include "brelk/flow_engine/execution_limits.hpp"
#include "brelk/flow_engine/executor_control.hpp"
#include "brelk/flow_engine/node_invocation.hpp"
#include "brelk/flow_engine/node_outcome.hpp"

namespace brelk::flow::executor {

// The values a run produced, by (node id, output port).
using CapturedValues = std::map<std::pair<std::string, std::string>, nlohmann::json>;

// Replay: the inputs come from the values the latest run captured.
struct ReplayValues {
    std::shared_ptr<const CapturedValues> captured;
};

// Run-node: the inputs as given, by input port name.
using GivenInputs = PortValues;

using SingleNodeInputs = std::variant<ReplayValues, GivenInputs>;

struct PreparedNode {
    NodeModel node;
    NodeInputs inputs;
    ParameterMap parameters;  // templates resolved
};

// The value a captured output becomes on an input: without `raw`, a value that is neither
// null nor a string turns into its compact JSON text.
PortValue node_state_snapshot(bool raw, PortValue value);

// Finds the node, refuses the kinds whose lifecycle needs the scheduler, gathers its inputs
// (a replay takes each declared input port from the first connection into it, in
// connection-id order) and resolves its parameters. In a run-node run a reference to
// another node's port never resolves.
Result<PreparedNode> prepare_single_node(
    const FlowDocument& flow, std::string_view node_id,
    const std::map<std::string, std::string, std::less<>>& variables,
    const SingleNodeInputs& inputs);

// Runs the node once. With run events on, reports NodeRunStarted (run 1, attempt 1) and
// NodeRunFinished through the control's observer, and lets the node's text lines reach it
// as NodeLog events. An exception of the node becomes a failed outcome with its text.
boost::asio::awaitable<NodeOutcome> run_node_observed(
    std::string node_id, std::string type_id, NodeInvocation invocation, RunContext context,
    ExecutionLimits limits, std::shared_ptr<const ExecutionControl> control);

}  // namespace brelk::flow::executor
