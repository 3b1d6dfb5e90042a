#pragma once

// The event sink of a hosted flow run: the debugging events (paused, resumed, stepped,
// aborted) change the run's pause and log here, every other event goes to
// flows::apply_execution_event, and each change republishes through the hub.
//
//     auto control = flow::executor::ExecutionControl::create();
//     auto run = flows::create_run(hub, header, control);   // the sink is the control's observer
//
// The sink holds the run and the hub weakly: an event that arrives after either is gone
// is dropped.

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "brelk/flow_engine/execution_events.hpp"
#include "brelk/flow_engine/executor_control.hpp"
#include "brelk/tov_host/flows/flow_run.hpp"
#include "brelk/tov_host/flows/flows.hpp"

namespace brelk::host::flows {

// A string as it is, null as "", any other value as compact JSON.
std::string json_value_text(const nlohmann::json& value);

// Applies one event of the run's execution and notifies the hub when it changed the run.
void on_run_event(FlowHub& hub, FlowRun& run, const flow::ExecutionEvent& event);

// Creates a run in "running" with a new stop signal and the current time, and makes
// its sink the control's observer. A new empty output store unless one is given.
std::shared_ptr<FlowRun> create_run(const std::shared_ptr<FlowHub>& hub, FlowRunHeader header,
                                    std::shared_ptr<flow::executor::ExecutionControl> control,
                                    std::shared_ptr<FlowOutputStore> output_store = nullptr);

}  // namespace brelk::host::flows
