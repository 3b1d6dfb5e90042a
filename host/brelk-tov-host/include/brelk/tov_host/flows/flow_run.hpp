#pragma once

// One hosted flow run: the fixed facts set when it is created, its stop and completion
// signals, the executor's control block, and the changing state behind the run's own lock.
//
//     auto run = std::make_shared<FlowRun>(header, control, start);   // state "running"
//     run->with_state([](FlowRunState& s) { s.state = "paused"; });
//     auto view = flows::run_view(*run, breakpoints);                 // the wire record
//
// Lock order: the hub's lock, then at most one run's lock, then the output store's lock.
// Nothing is awaited and no callback is called with a run's lock held.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "brelk/common/cancellation.hpp"
#include "brelk/flow_engine/document.hpp"
#include "brelk/flow_engine/executor_control.hpp"
#include "brelk/flow_engine/node_names.hpp"
#include "brelk/flow_engine/run_start.hpp"
#include "brelk/tov_contracts/automation_records.hpp"
#include "brelk/tov_contracts/session_records.hpp"
#include "brelk/tov_host/stores/automation_db.hpp"

namespace brelk::host::flows {

// Node outputs of a run by (node id, port). A replayed node run shares the store of its
// flow's latest run, so the store has a lock of its own, taken last and held briefly.
class FlowOutputStore {
  public:
    using Values = std::map<std::pair<std::string, std::string>, nlohmann::json>;

    void set(std::string node_id, std::string port, nlohmann::json value);
    // Sets every value of `values` (replacing one under the same key) under one lock.
    void merge(Values values);
    std::optional<nlohmann::json> find(std::string_view node_id, std::string_view port) const;
    // The (port, value) pairs of one node, by port in byte order.
    std::vector<std::pair<std::string, nlohmann::json>> outputs_of(std::string_view node_id) const;
    // A copy of every value, for a replay's inputs.
    std::shared_ptr<const Values> snapshot() const;
    bool empty() const;

  private:
    mutable std::mutex mutex_;
    Values values_;
};

// What a run is created from; never changed afterwards.
struct FlowRunHeader {
    std::string run_id;     // a random UUID
    std::string project;    // as the caller gave it
    std::string flow_path;  // resolved, inside the project
    std::string flow_name;
    std::string trigger_source = std::string(tov::trigger_source::manual);
    std::optional<std::string> trigger_id;
    std::optional<std::string> triggered_by_session;
    std::set<std::string, std::less<>> result_node_ids;  // the flow's terminal nodes
    // The flow as the run runs it (its nodes' kinds and connections); none for a run that
    // was only read back.
    std::shared_ptr<const flow::FlowDocument> document;
    // The names the editor shows for the flow's nodes, by which its log calls them.
    flow::NodeNames node_names;
};

// Everything that changes while a run lives, guarded by the run's lock.
struct FlowRunState {
    std::string state = std::string(tov::run_state::running);  // a tov::run_state word
    std::optional<std::uint64_t> elapsed_ms;
    std::optional<tov::codec::UtcTime> finished_at;
    std::optional<std::string> error;
    std::optional<std::string> failed_node_id;  // the first node that failed
    std::optional<std::string> paused_node_id;
    std::optional<tov::codec::TextMap> paused_inputs;  // input name to value text
    std::optional<std::string> result_json;
    bool has_result = false;
    // The result without what preview nodes were shown, when a preview added to it: the
    // run's details show the previews' values, a hook reads its verdict without them.
    std::optional<std::optional<std::string>> review_result_json;
    std::optional<tov::Attention> finished_attention;
    std::map<std::string, tov::FlowNodeSnapshot> node_states;
    std::map<std::string, std::string> standard_output;  // by node, at most kCapturedTailBytes
    std::map<std::string, std::string> standard_error;
    std::shared_ptr<FlowOutputStore> output_store = std::make_shared<FlowOutputStore>();
    std::uint64_t output_revision = 0;
    std::vector<stores::FlowLogRow> log_lines;  // at most kLogLineLimit
    // The lines handed to the store at the run's end, the log-limit line last when lines were
    // dropped: they serve the log until they are stored (or are taken back when they cannot be).
    std::shared_ptr<const std::vector<stores::FlowLogRow>> storing_log;
    std::size_t log_bytes = 0;  // of the messages in log_lines, at most about kLogTextLimit
    std::uint64_t dropped_log_lines = 0;
    std::uint64_t log_sequence = 0;  // of the last accepted line
    bool logs_saved = false;
    std::uint32_t saved_log_count = 0;
    // A caller waits for the run's end to answer with its view: the end's save hands it the
    // final node list it built (the nodes change no more once the run has ended).
    bool view_awaited = false;
    std::optional<std::vector<tov::FlowNodeSnapshot>> final_nodes;
};

class FlowRun {
  public:
    // A run in "running" with a new empty output store unless one is given.
    FlowRun(FlowRunHeader header, std::shared_ptr<flow::executor::ExecutionControl> control,
            flow::executor::RunStart start,
            std::shared_ptr<FlowOutputStore> output_store = nullptr);
    // A run with only these facts, a new control block and the current time.
    FlowRun(std::string run_id, std::string project, std::string flow_path);

    const FlowRunHeader& header() const { return header_; }
    const std::string& run_id() const { return header_.run_id; }
    const std::string& project() const { return header_.project; }
    const std::string& flow_path() const { return header_.flow_path; }
    const std::shared_ptr<flow::executor::ExecutionControl>& control() const { return control_; }
    // Raised by flows::cancel_run; the run task watches it.
    const common::CancellationToken& stop() const { return stop_; }
    // Raised once the run's final state is set.
    const common::CancellationToken& completion() const { return completion_; }
    // Raised after the final state, the save of the run's row and its listeners (or when
    // the run's task went before).
    const common::CancellationToken& recorded() const { return recorded_; }
    tov::codec::UtcTime started_at() const { return started_at_; }

    // Calls `change(state)` under the run's lock.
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

    std::string state() const;
    // Sets the state word and the paused node.
    void set_state(std::string state, std::optional<std::string> paused_node_id = std::nullopt);
    void set_finished(std::optional<tov::Attention> finished);
    // flows::run_attention of this run.
    std::optional<tov::Attention> attention() const;

  private:
    const FlowRunHeader header_;
    const std::shared_ptr<flow::executor::ExecutionControl> control_;
    const common::CancellationToken stop_;
    const common::CancellationToken completion_;
    const common::CancellationToken recorded_;
    const tov::codec::UtcTime started_at_;
    mutable std::mutex mutex_;
    FlowRunState state_;
};

// The current time as the run records keep it.
tov::codec::UtcTime utc_now();

// True while the state is exactly "running" or "paused".
bool run_is_active(const FlowRun& run);

// The wire record of the run, built under its lock, with the given breakpoints.
tov::FlowRunView run_view(const FlowRun& run, std::vector<std::string> breakpoints);
// The same for an ended run, with the final node list handed over by its save
// (FlowRunState::final_nodes) when there is one instead of a copy of the node states.
tov::FlowRunView ended_run_view(FlowRun& run, std::vector<std::string> breakpoints);

// A paused run's "flow_paused" item with its node; otherwise the stored finished item.
std::optional<tov::Attention> run_attention(const FlowRun& run);
// The same, from a state already locked.
std::optional<tov::Attention> run_attention(const FlowRun& run, const FlowRunState& state);

// Null, a blank string, and arrays and objects whose every element is empty.
bool json_value_is_empty(const nlohmann::json& value);

}  // namespace brelk::host::flows
