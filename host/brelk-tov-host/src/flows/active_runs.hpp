#pragma once

// Walks over the flow hub's runs for the project snapshot and the routines: the
// active runs described, the active runs of one project, and the views of the active
// runs of one flow file. Each takes a cursor over the run table and is called with
// the hub's lock held; each run's lock is taken in turn.
//
//     RunCursor cursor{state.runs.begin(), state.runs.end(), &state.latest_by_flow};
//     while (auto text = flows::describe_active_run(cursor)) rounds.push_back(*text);

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brelk/tov_contracts/automation_records.hpp"
#include "brelk/tov_host/flows/flows.hpp"

namespace brelk::host::flows {

// "<project> / <flow name>" of the next active run.
std::optional<std::string> describe_active_run(RunCursor& cursor);
// The next active run of the project (ASCII case ignored).
std::shared_ptr<FlowRun> next_active_run_in_project(RunCursor& cursor, std::string_view project);
// The view of the next active run of the project and flow path (ASCII case ignored),
// with the given breakpoints.
std::optional<tov::FlowRunView> next_active_run_view(RunCursor& cursor, std::string_view project,
                                                     std::string_view flow_path,
                                                     const std::vector<std::string>& breakpoints);

// The runs a project shows, newest first: its active runs, the latest run of each of
// its other flow files, and the last finished run of each (flow, routine) pair, each
// run once, with its flow's breakpoints. Takes the hub's lock.
std::vector<tov::FlowRunView> project_runs(FlowHub& hub, std::string_view project);

}  // namespace brelk::host::flows
