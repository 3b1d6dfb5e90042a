#pragma once

// The flow hub: every flow run the host starts, the latest run of each flow file, the
// last finished run of each (flow, routine) pair, the breakpoints of each flow, and the
// callbacks that republish the project snapshot and hear of finished runs.
//
//     auto hub = std::make_shared<FlowHub>(FlowHubLinks{.store = automation, .failure_log = log});
//     flows::set_change_callback(*hub, [] { publish(); });
//     auto items = flows::run_attentions(*hub);          // under the hub's lock
//     flows::cancel_flow_runs(*hub, project, flow_path);  // cancels outside it
//     flows::close_hub(*hub);                             // at shutdown; no run starts after
//
// Lock order: the hub's lock, then one run's lock; two run locks are never held
// together, and callbacks are called with no lock held.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "brelk/common/error.hpp"
#include "brelk/common/watch.hpp"
#include "brelk/tov_contracts/tov_command.hpp"
#include "brelk/tov_host/flows/flow_document_cache.hpp"
#include "brelk/tov_host/flows/flow_paths.hpp"
#include "brelk/tov_host/flows/flow_run.hpp"

namespace brelk::host::stores {
class AutomationDb;
}  // namespace brelk::host::stores

namespace brelk::host::flows {

struct FlowTaskRuntime;  // flow_run_task.hpp

inline constexpr const char* kFlowHubClosedMessage = "FlowHub is closed.";
// The last-finished entries kept after each pruning.
inline constexpr std::size_t kLastFinishedLimit = 16;
// The latest runs of this many most recently started flows keep their captured output.
inline constexpr std::size_t kKeptOutputRuns = 4;

using FlowChangeCallback = std::function<void()>;
using FlowRunFinishedCallback = std::function<void(const tov::FlowRunView&)>;
// Operation name ("flow-run", "flow-run-node", "flow-journal") and message.
using FlowFailureLog = std::function<void(std::string_view, std::string_view)>;

// The (flow key, routine id) pair of a run.
struct FlowTriggerKey {
    std::string flow_key;
    std::optional<std::string> trigger_id;
    friend auto operator<=>(const FlowTriggerKey&, const FlowTriggerKey&) = default;
};

// What the hub hands to its run tasks.
struct FlowHubLinks {
    std::shared_ptr<stores::AutomationDb>
        store;  // automation.sqlite; none in tests without history
    FlowFailureLog failure_log;
    std::shared_ptr<const FlowTaskRuntime> tasks;  // where run tasks run; none: no run starts
};

// The hub's maps and callbacks, guarded by the hub's lock.
struct FlowHubState {
    using RunTable = std::unordered_map<std::string, std::shared_ptr<FlowRun>>;

    RunTable runs;            // by run id
    RunTable latest_by_flow;  // by flow key
    std::map<FlowTriggerKey, std::shared_ptr<FlowRun>> last_finished_by_trigger;
    std::map<std::string, std::set<std::string, std::less<>>, std::less<>>
        breakpoints;  // by flow key
    std::shared_ptr<const FlowChangeCallback> change_callback;
    std::shared_ptr<const FlowRunFinishedCallback> run_finished_callback;
    bool closed = false;
    std::size_t line_saves = 0;  // ended runs whose longer log is being stored: row, then rest
};

class FlowHub {
  public:
    using RunTable = FlowHubState::RunTable;

    FlowHub() = default;
    explicit FlowHub(FlowHubLinks links) : links_(std::move(links)) {}

    const FlowHubLinks& links() const { return links_; }
    // Passes the message on when a failure log is installed.
    void log_failure(std::string_view operation, std::string_view message) const;

    // Calls `change(state)` under the hub's lock.
    template <class Change>
    auto with_state(Change&& change) {
        const std::lock_guard lock(mutex_);
        return change(state_);
    }
    template <class Read>
    auto with_state(Read&& read) const {
        const std::lock_guard lock(mutex_);
        return read(state_);
    }

    // Calls `walk(runs, latest_by_flow)` under the hub's lock.
    template <class Walk>
    auto with_table(Walk&& walk) const {
        const std::lock_guard lock(mutex_);
        return walk(state_.runs, state_.latest_by_flow);
    }

    // Adds the run and makes it the latest of its flow file.
    void start_run(std::shared_ptr<FlowRun> run);

    // Sent whenever `line_saves` changes.
    common::Watch<bool>& line_saves_signal() { return line_saves_signal_; }
    // The parsed flow files runs were started from (a lock of its own).
    FlowDocumentCache& documents() { return documents_; }

  private:
    const FlowHubLinks links_;
    mutable std::mutex mutex_;
    FlowHubState state_;
    common::Watch<bool> line_saves_signal_{false};
    FlowDocumentCache documents_;
};

// Registers a new run in the runs map and as the latest of its flow (hub lock held).
void register_run(FlowHubState& state, std::shared_ptr<FlowRun> run);

void set_change_callback(FlowHub& hub, FlowChangeCallback callback);
void set_run_finished_callback(FlowHub& hub, FlowRunFinishedCallback callback);
// Calls the change callback, if one is registered, with no lock held.
void notify_changed(FlowHub& hub);

// The breakpoints stored under the path's flow key (the path is not resolved again),
// in byte order. Hub lock held.
std::vector<std::string> breakpoints_of(const FlowHubState& state, std::string_view flow_path);

// A position in the run table, with the latest-run index for the attention walk.
struct RunCursor {
    FlowHub::RunTable::const_iterator position;
    FlowHub::RunTable::const_iterator end;
    const FlowHub::RunTable* latest = nullptr;
};

// The next item of a live run or of an ended run that is still the latest of its
// flow file; nothing when the table is exhausted.
std::optional<tov::Attention> next_run_attention(RunCursor& cursor);
// The next live run of the project and flow path (both ignoring ASCII case).
std::shared_ptr<FlowRun> next_active_run_for_flow(RunCursor& cursor, std::string_view project,
                                                  std::string_view flow_path);

// The flow runs' attention items of all projects.
std::vector<tov::Attention> run_attentions(FlowHub& hub);
// Cancels the live runs of one flow file (its path already resolved) of a project.
void cancel_active_runs(FlowHub& hub, std::string_view project, std::string_view flow_path);
// Clears the finished items of the runs of one flow file (its path already resolved)
// of a project (both ignoring ASCII case), except those of paused runs; true when one
// was cleared.
bool clear_run_outcomes(FlowHub& hub, std::string_view project, std::string_view flow_path);

// These take a flow path as a request names it and resolve it first
// (flows::resolve_flow_path); a path that does not resolve does nothing.
// Cancels the active runs of the flow file of the project.
void cancel_flow_runs(FlowHub& hub, std::string_view project, std::string_view flow_path);
// Clears the finished items of the flow's runs (paused runs keep theirs) and notifies
// the change when one was cleared.
void dismiss_run_attention(FlowHub& hub, std::string_view project, std::string_view flow_path);

// Closes the hub for new runs and cancels every active run.
void close_hub(FlowHub& hub);

// Bounds the hub's memory after a run's end (hub lock held): at most 16 last-finished
// entries; captured output and node outputs only for the latest runs of the four most
// recently started flows and for active runs; ended runs that neither map names leave, once
// the lines they handed to the store are stored.
void prune_runs(FlowHubState& state);

// What a pruning let go of, kept for its caller to free once no lock is held.
struct PrunedRunData {
    std::vector<std::shared_ptr<FlowRun>> runs;
    std::vector<std::shared_ptr<FlowOutputStore>> output_stores;
    std::vector<std::map<std::string, std::string>> captured;
};
// prune_runs, handing what it lets go of to `pruned` instead of freeing it.
void prune_runs(FlowHubState& state, PrunedRunData& pruned);

// `resolve_path_inside` (flow_paths.hpp) of a path the request may leave out:
// "Flow path is required." when it is missing. No file extension is required.
Result<std::string> resolve_flow_target(std::string_view project,
                                        const std::optional<std::string>& flow_path);

}  // namespace brelk::host::flows
