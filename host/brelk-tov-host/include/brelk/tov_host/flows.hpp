#pragma once

// The flow hub's run table and the two walks over it: the attention items of the
// flow runs for the project snapshot, and the live runs of one flow file to cancel.
//
//     auto items = flows::list_runs(hub);                       // under the hub's lock
//     flows::cancel_flow_runs(hub, project, resolved_flow_path);  // cancels outside it
//
// Lock order: the hub's lock, then one run's lock; two run locks are never held
// together, and runs are cancelled only after the hub's lock is released.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "brelk/common/cancellation.hpp"
#include "brelk/common/error.hpp"
#include "brelk/tov_contracts/session_records.hpp"

namespace brelk::host {

// One flow run as the hub holds it.
class FlowRun {
  public:
    FlowRun(std::string run_id, std::string project, std::string flow_path)
        : run_id_(std::move(run_id)),
          project_(std::move(project)),
          flow_path_(std::move(flow_path)) {}

    const std::string& run_id() const { return run_id_; }
    const std::string& project() const { return project_; }
    const std::string& flow_path() const { return flow_path_; }

    std::string state() const;
    void set_state(std::string state, std::optional<std::string> paused_node_id = std::nullopt);
    void set_finished(std::optional<tov::Attention> finished);
    // Drops the stored outcome notice unless it asks to resume a paused run; true
    // when one was dropped.
    bool clear_outcome();
    // Fires when the run is cancelled.
    const common::CancellationToken& stop() const { return stop_; }
    // Under the run's lock: a "flow_paused" item while paused, else the stored item.
    std::optional<tov::Attention> attention() const;

  private:
    const std::string run_id_;
    const std::string project_;
    const std::string flow_path_;
    mutable std::mutex mutex_;
    std::string state_ = "running";
    std::optional<std::string> paused_node_id_;
    std::optional<tov::Attention> finished_;
    common::CancellationToken stop_;
};

// Every run of the host by id, and the latest run of each flow file.
class FlowHub {
  public:
    using RunTable = std::unordered_map<std::string, std::shared_ptr<FlowRun>>;

    // Adds the run and makes it the latest of its flow file.
    void start_run(std::shared_ptr<FlowRun> run);

    // Calls `walk(runs, latest)` under the hub's lock.
    template <class Walk>
    auto with_table(Walk&& walk) const {
        const std::lock_guard lock(mutex_);
        return walk(runs_, latest_);
    }

  private:
    mutable std::mutex mutex_;
    RunTable runs_;
    RunTable latest_;  // by the flow path in ASCII lower case
};

namespace flows {

// A position in the run table, with the latest-run index for the attention walk.
struct RunCursor {
    FlowHub::RunTable::const_iterator position;
    FlowHub::RunTable::const_iterator end;
    const FlowHub::RunTable* latest = nullptr;
};

// True when the run's state is exactly "running" or "paused".
bool run_is_active(const FlowRun& run);
// A paused run's "flow_paused" item, else a copy of its stored finished item.
std::optional<tov::Attention> paused_attention(const FlowRun& run);
// Fires the run's stop.
void cancel_run(FlowRun& run);

// The next item of a live run or of an ended run that is still the latest of its
// flow file; nothing when the table is exhausted.
std::optional<tov::Attention> next_run_attention(RunCursor& cursor);
// The next live run of the project and flow path (both ignoring ASCII case).
std::shared_ptr<FlowRun> next_active_run_for_flow(RunCursor& cursor, std::string_view project,
                                                  std::string_view flow_path);

// The flow runs' attention items of all projects.
std::vector<tov::Attention> list_runs(FlowHub& hub);
// Cancels the live runs of one flow file (its path already resolved) of a project.
void cancel_flow_runs(FlowHub& hub, std::string_view project, std::string_view flow_path);
// Clears the outcome notices of the runs of one flow file of a project (both
// ignoring ASCII case), except those of reason "flow_paused"; true when one changed.
bool clear_run_outcomes(FlowHub& hub, std::string_view project, std::string_view flow_path);

// `resolve_path_inside` (flow_paths.hpp) of a path the request may leave out:
// "Flow path is required." when it is missing. No file extension is required.
Result<std::string> resolve_flow_target(std::string_view project, const std::optional<std::string>& flow_path);

}  // namespace flows
}  // namespace brelk::host
