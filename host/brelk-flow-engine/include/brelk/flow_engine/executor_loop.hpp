#pragma once

// One execution of a flow, from its inputs to quiescence or cancellation.
//
//     ExecutorSetup setup{.flow = document, .inputs = {{"request", json("hi")}},
//                         .limits = limits, .observer = sink, .control = control,
//                         .runner = executor::node_runner(context, base_directory)};
//     auto executor = executor::Executor::create(std::move(setup));   // validation first
//     if (!executor) fail(executor.error().message);   // "Contract/graph defect (BRELK001): ..."
//     auto report = co_await executor::Executor::run(std::move(*executor), cancel);
//     // report->failed, report->result_value ... or "Execution cancelled."
//
// The loop owns the executor alone. Node runs and delay timers are tasks of their own that
// report only through the execution's unbounded completion channel; a node whose kind answers
// at once (under node_runner's runner) is run by the pass itself and reports on the same
// channel. The outside reaches a running execution through the cancel token and the control
// block.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "brelk/common/cancellation.hpp"
#include "brelk/common/channel.hpp"
#include "brelk/common/error.hpp"
#include "brelk/flow_engine/document.hpp"
#include "brelk/flow_engine/execution_state.hpp"
#include "brelk/flow_engine/executor.hpp"
#include "brelk/flow_engine/scope_effect.hpp"

namespace brelk::flow::executor {

// A node run ended.
struct NodeDone {
    std::string node_id;
    FrameContext scope;
    NodeOutcome outcome;
    std::uint64_t elapsed_ms = 0;
    std::uint32_t run_number = 0;
    std::optional<std::uint32_t> node_index;  // from the node's start; the id decides when absent
};

// A delay's timer fired: the value goes out on the port.
struct DelayDone {
    std::string node_id;
    std::string port;
    FrameContext scope;
    InputItem value;
    std::uint64_t elapsed_ms = 0;
    std::uint32_t run_number = 0;
};

using CompletionMessage = std::variant<NodeDone, DelayDone>;
using CompletionSender = common::Sender<CompletionMessage>;

// Runs one node to its outcome. Stopping early when `start.stop` fires is the runner's
// matter; the outcome then is whatever it reports.
using NodeRunner = std::function<boost::asio::awaitable<NodeOutcome>(NodeStart start)>;

// A scope a node opened and no closing node has named yet.
struct OpenScope {
    std::string scope_id;
    std::string kill_strategy;  // passed unchanged to the handle's teardown
    std::uint32_t grace_seconds = 0;
    std::shared_ptr<ScopeHandle> handle;
};

// What the loop hands back at quiescence.
struct ExecutionReport {
    std::vector<std::pair<std::string, std::string>> errors;  // (node id, text), in order
    std::optional<std::string> error_node_id;                 // of the first error
    std::optional<std::string> error;
    std::optional<nlohmann::json> result_value;  // the flow.result node's first "result"
    bool has_result = false;
    std::map<std::pair<std::string, std::string>, nlohmann::json> captured_values;
    std::set<std::string, std::less<>> skipped_nodes;
    std::uint64_t elapsed_ms = 0;
    bool failed = false;  // at least one error was recorded
};

inline constexpr const char* kExecutionCancelledMessage = "Execution cancelled.";

// How long a cancelled execution waits for its running node tasks to stop and report.
inline constexpr std::chrono::seconds kCancelDrainLimit{10};

// What an execution is built from.
struct ExecutorSetup {
    std::shared_ptr<const FlowDocument> flow;
    std::optional<std::string> base_directory;
    // Values of {{var.NAME}} references (the limits' own variables are replaced).
    std::map<std::string, std::string, std::less<>> variables;
    // Flow-input port name to its value; the seeding consumes them.
    std::map<std::string, std::optional<nlohmann::json>, std::less<>> inputs;
    ExecutionLimits limits;
    SharedObserver observer;
    std::shared_ptr<ExecutionControl> control;
    // Empty: the node kinds (node_runner) with a default runtime context and the base folder.
    NodeRunner runner;
};

struct Executor {
    // Validates the flow (the first error diagnostic refuses it with "Contract/graph defect
    // ({code}): {message}"; warnings are ignored) and builds the scheduler's state: node
    // lists in byte order of the ids, outgoing connections in connection-id order, wired
    // inputs, template dependencies and one top-level activation per node.
    static Result<Executor> create(ExecutorSetup setup);

    // Seeds the flow inputs ("Missing required flow input '{}'." for a required port without
    // a value), then runs scheduling passes and applies completions until nothing runs, no
    // timer waits and the execution is not paused (a report), or until `cancel` or the
    // control's stop signal fires ("Execution cancelled."). A cancelled execution stops its
    // running node tasks and waits up to kCancelDrainLimit for them. Open scopes are torn
    // down newest first before it returns, with "quiescence" or "cancel".
    static boost::asio::awaitable<Result<ExecutionReport>> run(Executor executor,
                                                               common::CancellationToken cancel);

    ExecutionState state;  // the scheduler's state; has_errors is the halted flag
    std::shared_ptr<const FlowDocument> flow;
    std::optional<std::string> base_directory;
    std::map<std::string, std::optional<nlohmann::json>, std::less<>> inputs;
    std::optional<std::string> flow_input_node;   // first "flow.input" in id order
    std::optional<std::string> flow_result_node;  // first "flow.result" in id order
    std::vector<OpenScope> open_scopes;           // oldest first
    std::vector<CompletionMessage> buffered;      // arrived while paused, in order
    std::optional<nlohmann::json> result_value;
    bool has_result = false;
    NodeRunner runner;
};

// Applies one completion, as complete_node and complete_delay say. Before a successful
// node's values go out its scope effect is applied: a close tears down the newest open scope
// of that id ("close"; an unknown id is ignored), an open registers the handle once and
// lists the scope. The first value on the flow.result node's "result" port becomes the
// result. A scope opened by a node that finishes after the execution halted (or that
// failed) is never listed: it is torn down at once, without events.
boost::asio::awaitable<void> handle_completion(Executor& executor, CompletionMessage message);

// The same for a completion that needs no waiting (a delay's, or a node's without a scope
// effect), applied at once; false, with the message untouched, for any other.
bool handle_completion_at_once(Executor& executor, CompletionMessage& message);

// Takes the open scopes off the list newest first and tears each down before the next.
boost::asio::awaitable<void> teardown_open_scopes(Executor& executor, std::string reason);

// Reports ScopeTeardownStarted (id, reason), awaits the handle's teardown with the scope's
// strategy and grace, then reports ScopeTeardownCompleted or ScopeTeardownFailed.
boost::asio::awaitable<void> teardown_scope(Executor& executor, OpenScope scope,
                                            std::string reason);

// Sleeps until the deadline, then reports the value on the port. Ends without a report
// when `stop` fires first (the execution has ended).
boost::asio::awaitable<void> delay_task(DelayStart start, std::string port,
                                        std::chrono::steady_clock::time_point deadline,
                                        CompletionSender completions,
                                        common::CancellationToken stop);

}  // namespace brelk::flow::executor
