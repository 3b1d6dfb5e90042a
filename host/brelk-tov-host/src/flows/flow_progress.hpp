#pragma once

// How a running execution, a single node's outcome and the end of a run change a run's
// record, and how a run is stopped.
//
//     if (flows::apply_execution_event(run, event)) flows::notify_changed(hub);
//     flows::finish_run(run, "succeeded", std::move(result), std::nullopt);   // whole flow
//     flows::apply_node_outcome(run, "b", outcome, std::nullopt, 12);         // one node
//     flows::cancel_run(run);                                                 // abort + stop
//
// Each operation holds only the run's lock; the end operations raise the run's
// completion signal after releasing it.

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "brelk/flow_engine/execution_events.hpp"
#include "brelk/flow_engine/graph.hpp"
#include "brelk/flow_engine/node_outcome.hpp"
#include "brelk/tov_host/flows/flow_run.hpp"

namespace brelk::flow::executor {
struct ExecutionReport;
}

namespace brelk::host::flows {

// Captured output kept per node and stream; older text goes first.
inline constexpr std::size_t kCapturedTailBytes = 262144;

// What a whole-flow execution handed back.
struct ExecutionResult {
    std::uint64_t elapsed_ms = 0;
    std::optional<std::string> error;
    std::optional<std::string> failed_node_id;
    FlowOutputStore::Values node_outputs;  // by (node id, port)
    std::vector<std::string> node_ids;     // every node the execution knew
    // Or the flow's own nodes, read in place of node_ids when given: they outlive the result.
    const flow::GraphModel::NodeMap* flow_nodes = nullptr;
    std::optional<nlohmann::json> result_value;
    bool failed = false;
    bool result_produced = false;
};

// The result of an execution report over a flow with these node ids.
ExecutionResult execution_result(flow::executor::ExecutionReport report,
                                 std::vector<std::string> node_ids);

// Applies one execution event other than the four debugging ones under the run's lock;
// true when the state changed or a log line was added (or dropped).
bool apply_execution_event(FlowRun& run, const flow::ExecutionEvent& event);

// An iteration over a set of result node ids that yields the ids whose node snapshot
// says exactly "completed", skipping those in `skip`.
struct ResultNodeIteration {
    std::set<std::string, std::less<>>::const_iterator position;
    std::set<std::string, std::less<>>::const_iterator end;
    const std::set<std::string, std::less<>>* skip = nullptr;
    const std::map<std::string, tov::FlowNodeSnapshot>* node_states = nullptr;
};
std::optional<std::string> next_completed_result_node(ResultNodeIteration& iteration);

// Appends a chunk to a node's captured text (a line feed between chunks) and keeps at
// most the last kCapturedTailBytes bytes, never splitting a character.
void append_captured(std::string& captured, std::string_view chunk);

// Ends a single-node run: "succeeded", or "cancelled" (error text exactly "cancelled")
// or "failed" when the outcome is absent or failed.
void apply_node_outcome(FlowRun& run, std::string_view node_id,
                        const std::optional<flow::NodeOutcome>& outcome,
                        const std::optional<std::string>& error, std::uint64_t elapsed_ms);

// Ends a whole-flow run with the final state chosen by its run task.
void finish_run(FlowRun& run, std::string final_state, std::optional<ExecutionResult> result,
                std::optional<std::string> error);

// Aborts the run's execution and raises its stop signal; an ended run is left as it is.
void cancel_run(FlowRun& run);

}  // namespace brelk::host::flows
