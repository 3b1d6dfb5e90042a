#pragma once

// The tasks that own a flow run of the hub once it started: the whole flow on the executor,
// or one node alone. Each ends its run in one final state and saves it.
//
//     co_spawn(runtime.executor, flows::run_flow_task(std::move(task)), detached);
//     auto end = flows::whole_flow_end(outcome, stop_requested);
//     // {"cancelled", "Execution cancelled.", report=false} ...

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>

#include "brelk/common/blocking.hpp"
#include "brelk/common/error.hpp"
#include "brelk/flow_engine/document.hpp"
#include "brelk/flow_engine/executor_loop.hpp"
#include "brelk/flow_engine/node_invocation.hpp"
#include "brelk/tov_host/flows/flows.hpp"
#include "flows/flow_start.hpp"

namespace brelk::host::flows {

// Where the hub's run tasks run.
struct FlowTaskRuntime {
    boost::asio::any_io_executor executor;
    common::BlockingPool* blocking = nullptr;  // the store writes; inline when null
    flow::RunContext context = std::make_shared<const flow::FlowRuntimeContext>();
};

// How a whole-flow run ends.
struct RunEnd {
    std::string state;                 // "succeeded", "failed" or "cancelled"
    std::optional<std::string> error;  // given to the run's end
    bool report = false;               // the error goes to the failure log under "flow-run"
};

// An execution error ends the run "failed" with its text, unless a stop was requested or
// the text speaks of "cancel" (any letter case): then "cancelled", "Execution cancelled.".
// A report with a failure ends "cancelled" when a stop was requested, else "failed" (the
// report's own error is used); a report without one ends "succeeded".
RunEnd whole_flow_end(const Result<flow::executor::ExecutionReport>& outcome, bool stop_requested);

// What a run task is handed by its start.
struct FlowRunTask {
    std::shared_ptr<FlowHub> hub;
    std::shared_ptr<FlowRun> run;
    std::shared_ptr<const flow::FlowDocument> document;
    std::string base_directory;  // the project folder
    FlowVariables variables;
    flow::RunContext context = std::make_shared<const flow::FlowRuntimeContext>();
    common::BlockingPool* blocking = nullptr;
};

// A whole flow: validated and run on the executor (limits 8, 64, 10,000, run events on,
// output mode 1) with the run's cancel flag; each event updates the run and republishes.
boost::asio::awaitable<void> run_flow_task(FlowRunTask task, FlowInputs inputs);

// One node alone: with the given inputs, or (replay) with the values its upstream nodes
// left in the run's output store. A preparation failure goes to the failure log under
// "flow-run-node"; a failed node while the run was cancelled ends it "cancelled".
struct NodeRunRequest {
    std::string node_id;
    bool replay = false;
    flow::PortValues inputs;  // run-node only
};
boost::asio::awaitable<void> run_node_task(FlowRunTask task, NodeRunRequest request);

}  // namespace brelk::host::flows
