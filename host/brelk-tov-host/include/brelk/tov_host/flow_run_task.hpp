#pragma once

// The tasks that own a flow run of the hub once it started: the whole flow on the executor,
// or one node alone. Each ends its run in one final state and saves it.
//
//     auto end = flows::whole_flow_end(outcome, stop_requested);
//     // {"cancelled", "Execution cancelled.", report=false} ...

#include <optional>
#include <string>

#include "brelk/common/error.hpp"
#include "brelk/flow_engine/executor_loop.hpp"

namespace brelk::host::flows {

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

}  // namespace brelk::host::flows
