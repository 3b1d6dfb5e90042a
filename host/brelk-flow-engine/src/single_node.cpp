#include "brelk/flow_engine/single_node.hpp"

#include <chrono>
#include <exception>
#include <optional>

#include "brelk/flow_engine/node_task.hpp"
#include "brelk/flow_engine/nodes.hpp"
#include "brelk/flow_engine/plans.hpp"
#include "brelk/flow_engine/routing.hpp"
#include "brelk/flow_engine/templates.hpp"

namespace brelk::flow::executor {
namespace {

const ConnectionModel* first_connection_into(const GraphModel& graph, std::string_view node,
                                             std::string_view port) {
    for (const auto& [id, connection] : graph.connections()) {
        if (connection.toNode == node && connection.toPort == port) return &connection;
    }
    return nullptr;
}

Result<NodeInputs> replayed_inputs(const FlowDocument& flow, const NodeModel& node,
                                   const CapturedValues* captured) {
    const auto plan = nodes::port_plan(node.typeId, node.inputs, node.parameters);
    const bool tolerate_missing = plan.any_input || plan.optional_inputs;
    NodeInputs inputs;
    for (const auto& port : node.inputs) {
        const auto* connection = first_connection_into(flow.graph, node.id, port.Name);
        if (!connection) continue;
        const nlohmann::json* value = nullptr;
        if (captured) {
            if (const auto found = captured->find({connection->fromNode, connection->fromPort});
                found != captured->end())
                value = &found->second;
        }
        if (!value) {
            if (tolerate_missing) continue;
            return fail(ErrorKind::NotFound, "No captured value for input '" + node.id + "." +
                                                 port.Name + "' from '" + connection->fromNode +
                                                 "." + connection->fromPort + "'.");
        }
        inputs.emplace(port.Name, node_state_snapshot(port.Kind != PortKind::text,
                                                      PortValue{.value = *value}));
    }
    return inputs;
}

NodeInputs given_inputs(const GivenInputs& given) {
    NodeInputs inputs;
    for (const auto& [port, value] : given) inputs.emplace(port, PortValue{.value = value});
    return inputs;
}

}  // namespace

PortValue node_state_snapshot(bool raw, PortValue value) {
    if (raw) return value;
    return coerce_input_value(std::move(value), PortKind::text);
}

Result<PreparedNode> prepare_single_node(
    const FlowDocument& flow, std::string_view node_id,
    const std::map<std::string, std::string, std::less<>>& variables,
    const SingleNodeInputs& inputs) {
    const NodeModel* node = flow.graph.node(node_id);
    if (!node) return fail(ErrorKind::NotFound, "Node '" + std::string(node_id) + "' not found.");
    if (nodes::is_stateful_node(node->typeId)) {
        return fail(ErrorKind::Unsupported, "Node '" + node->id + "' (" + node->typeId +
                                                ") is non-replayable: it cannot be run or replayed "
                                                "in single-node debug (its lifecycle side "
                                                "effects require the scheduler).");
    }

    const auto* replay = std::get_if<ReplayValues>(&inputs);
    auto gathered = replay ? replayed_inputs(flow, *node, replay->captured.get())
                           : Result<NodeInputs>(given_inputs(std::get<GivenInputs>(inputs)));
    if (!gathered) return std::unexpected(std::move(gathered.error()));

    templates::OutputLookup lookup;
    if (replay && replay->captured) {
        lookup = [captured = replay->captured](std::string_view source,
                                               std::string_view port) -> const nlohmann::json* {
            const auto found = captured->find({std::string(source), std::string(port)});
            return found == captured->end() ? nullptr : &found->second;
        };
    }
    auto parameters = templates::resolve_parameters(node->parameters, variables, lookup);
    if (!parameters) return std::unexpected(std::move(parameters.error()));
    return PreparedNode{*node, std::move(*gathered), std::move(*parameters)};
}

boost::asio::awaitable<NodeOutcome> run_node_observed(
    std::string node_id, std::string type_id, NodeInvocation invocation, RunContext context,
    ExecutionLimits limits, std::shared_ptr<const ExecutionControl> control) {
    const auto started = std::chrono::steady_clock::now();
    if (limits.run_events) emit_event(*control, events::NodeRunStarted{node_id, 1, 1});
    if (limits.run_events) {
        if (auto observer = control->observer())
            invocation.log_sink = line_sink_of(node_log_sink(node_id, std::move(observer), 1));
    }
    NodeOutcome outcome;
    try {
        outcome =
            co_await nodes::run_node(std::move(invocation), std::move(context), std::move(type_id));
    } catch (const std::exception& e) {
        outcome = NodeOutcome::failed(e.what());
    }
    if (limits.run_events) {
        emit_event(*control,
                   events::NodeRunFinished{
                       .node_id = node_id,
                       .message = outcome.failed_flag ? outcome.error : std::nullopt,
                       .elapsed_ms = elapsed_ms(std::chrono::steady_clock::now() - started),
                       .run_number = 1,
                       .status = outcome.failed_flag ? events::RunStatus::failed
                                                     : events::RunStatus::succeeded});
    }
    co_return outcome;
}

}  // namespace brelk::flow::executor
