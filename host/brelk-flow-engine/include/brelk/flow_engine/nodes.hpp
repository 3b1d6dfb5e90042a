#pragma once

// The node runner: one call executes one node of a flow run and returns its one outcome.
// It knows nothing of connections, readiness or loops; the executor decides when a node runs
// and routes what the outcome carries.
//
//     NodeInvocation invocation{.parameters = {{"template", "{in1}+{in2}"}}};
//     invocation.inputs.emplace("in1", PortValue{.value = 5});
//     NodeOutcome outcome = co_await nodes::run_node(std::move(invocation), context,
//     "text.format");
//     // outcome.values().at("result") == "5+"
//
// Parameter texts arrive template-resolved. The readers below follow the conventions every
// kind shares: a missing (or null) parameter is nothing; a missing input reads as empty text.

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brelk/flow_engine/node_invocation.hpp"
#include "brelk/flow_engine/node_outcome.hpp"

namespace brelk::flow::nodes {

// Runs the kind named by `type_id` (compared exactly). An unknown id fails with
// "unknown node type '<id>'.". Cancelling the invocation's stop token, or dropping the
// awaiting task, ends a child process the node started.
boost::asio::awaitable<NodeOutcome> run_node(NodeInvocation invocation, RunContext context,
                                             std::string type_id);

// A kind that answers from its inputs and parameters alone, without waiting on anything.
using AtOnceKind = NodeOutcome (*)(const NodeInvocation& invocation);

// The function of such a kind (run_node runs the same); null for a kind that waits.
AtOnceKind at_once_kind(std::string_view type_id);

// The parameter's text; nothing when it is missing.
std::optional<std::string_view> param(const NodeInvocation& invocation, std::string_view name);
// Moves the parameter's text out of the invocation.
std::optional<std::string> take_param(NodeInvocation& invocation, std::string_view name);
// The JSON value of an input; nullptr when the port has none.
const nlohmann::json* input_value(const NodeInvocation& invocation, std::string_view port);
// The input rendered as text; a missing input reads as empty text.
std::string input_text(const NodeInvocation& invocation, std::string_view port);
// The text of the input port of that name when the port has a value (even an empty one),
// otherwise the parameter's text.
std::optional<std::string> input_or_param(const NodeInvocation& invocation, std::string_view name);

// The input names of a flow.result node, in order: in1..inN for the shape "list", else the
// required declarations of `fields`, each name once.
std::vector<std::string> flow_result_inputs(const ParameterMap& parameters);

}  // namespace brelk::flow::nodes
