#pragma once

// The scheduling pass of a flow execution and the completion of a node run.
//
//     auto state = executor::ExecutionState::from_graph(graph, limits, observer, control);
//     executor::run_loop(state, services);              // starts what is ready, waits for nothing
//     // ... a node task ends:
//     executor::complete_node(state, id, context, outcome, elapsed_ms, run_number);
//     if (!state.has_errors) executor::run_loop(state, services);
//
// Executor (executor_loop.hpp) owns such a state and drives it from a flow's inputs to its end.
//
// The run task owns the state; node tasks and delay timers only report back to it.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "brelk/common/cancellation.hpp"
#include "brelk/flow_engine/execution_state.hpp"
#include "brelk/flow_engine/node_outcome.hpp"

namespace brelk::flow::executor {

// Every entry as the same key with a JSON string value.
std::map<std::string, nlohmann::json, std::less<>> text_map_to_json(
    const std::map<std::string, std::string, std::less<>>& entries);

// What a node task gets.
struct NodeStart {
    std::shared_ptr<const NodeModel> node;
    ParameterMap parameters;  // templates resolved
    std::map<std::string, InputItem, std::less<>> inputs;
    FrameContext context;
    std::optional<std::string> optional_text;
    common::CancellationToken stop;
    std::shared_ptr<const NodeLogSink> log_sink;  // null when run events are off
    std::uint32_t run_number = 0;
    // The node's position in the execution's node order, handed back with its completion so
    // the scheduler finds the node without looking its id up.
    std::optional<std::uint32_t> node_index;
};

// What a delay timer gets; when it fires the run task calls complete_delay with port "out".
struct DelayStart {
    std::string node_id;
    InputItem item;
    FrameContext context;
    std::chrono::steady_clock::time_point started;
    std::chrono::nanoseconds duration{0};
    std::uint32_t run_number = 0;
};

// The run task's side of the pass. Called synchronously from the pass: they start tasks or
// queue messages and return at once; nothing may call back into the state from here.
class RunServices {
  public:
    virtual ~RunServices() = default;
    virtual void start_node(NodeStart start) = 0;
    // A completion that the pass posts itself (a node whose templates did not resolve).
    virtual void post_completion(std::string node_id, FrameContext context, NodeOutcome outcome,
                                 std::uint32_t run_number) = 0;
    virtual void start_timer(DelayStart start) = 0;
};

// One scheduling pass: skips, loops, non-blocking merges and delays until nothing moves,
// then starts the ready regular nodes in order, up to the running bound.
void run_loop(ExecutionState& state, RunServices& services);

// The end of one node run, the share of its completion that needs no waiting. The pair
// leaves the running set. Once the execution has failed, only NodeRunFinished with status
// cancelled is reported. A failure (without text: "Node reported failure.") is reported and
// recorded; its values are dropped. A success claims the pair as completed, delivers the
// values of each declared output port in emission order (several on one port are shown as
// an array), announces the unproduced conditional ports (control.if and control.gate: true
// and false; agent.cli: stdout and error) as carrying no value, and reports NodeCompleted.
// Values on undeclared ports are dropped.
void complete_node(ExecutionState& state, std::string_view node_id, const FrameContext& context,
                   NodeOutcome outcome, std::uint64_t elapsed_ms, std::uint32_t run_number);

namespace detail {
// The same for the node at that position in the node order.
void complete_node(ExecutionState& state, NodeIndex node, const FrameContext& context,
                   NodeOutcome outcome, std::uint64_t elapsed_ms, std::uint32_t run_number);
}  // namespace detail

// A delay's timer fired: the pair leaves the timer set and, unless the execution has failed,
// is claimed and the value goes out on the port.
void complete_delay(ExecutionState& state, std::string_view node_id, std::string_view port,
                    const FrameContext& context, InputItem item, std::uint64_t elapsed_ms,
                    std::uint32_t run_number);

}  // namespace brelk::flow::executor
