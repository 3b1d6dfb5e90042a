#pragma once

// The host's automation as the desktop sees it: one run of a flow with the state
// of each node, a routine (a flow or an agent prompt started by a timer, a
// finished round or a file change) and a post-round hook. Member initialisers
// are the defaults of a read that leaves the key out.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brelk/common/error.hpp"
#include "brelk/tov_contracts/codec.hpp"
#include "brelk/tov_contracts/session_records.hpp"
#include "brelk/tov_contracts/states.hpp"

namespace brelk::tov {

struct FlowNodeSnapshot {
    std::string node_id;  // required on read
    std::string status;   // required on read; the engine's own words ("skipped", ...)
    std::optional<std::int64_t> elapsed_ms;
    std::optional<std::string> error;

    void serialize(std::string& out) const;
    static Result<FlowNodeSnapshot> deserialize(std::string_view json);
    friend bool operator==(const FlowNodeSnapshot&, const FlowNodeSnapshot&) = default;
};

// One run of a flow; also the run's stored snapshot.
struct FlowRunView {
    std::string run_id;     // required on read
    std::string project;    // required on read
    std::string flow_path;  // required on read
    std::string state;      // required on read: "running", "paused", then a final word
    std::string flow_name;
    std::string trigger_source = std::string(trigger_source::manual);
    std::optional<std::string> trigger_id;
    std::optional<std::string> triggered_by_session;
    codec::UtcTime started_at{};
    std::optional<codec::UtcTime> finished_at;
    std::optional<std::int64_t> elapsed_ms;
    std::optional<std::string> error;
    std::optional<std::string> failed_node_id;
    std::optional<std::string> paused_node_id;
    std::optional<codec::TextMap> paused_inputs;  // port name to value text
    bool has_result = false;
    std::optional<std::string> result_json;
    std::vector<FlowNodeSnapshot> nodes;
    std::vector<std::string> breakpoints;
    std::int32_t log_count = 0;
    std::int64_t output_revision = 0;
    std::optional<Attention> finished;  // "flow_finished", "flow_failed" or "flow_paused"

    void serialize(std::string& out) const;
    static Result<FlowRunView> deserialize(std::string_view json);
    friend bool operator==(const FlowRunView&, const FlowRunView&) = default;
};

// A routine.
struct FlowTriggerView {
    std::string id;
    std::string project;
    std::string flow_path;
    std::string kind;  // "timer", "round_completed" or "file"
    std::string name;
    std::string target_kind = std::string(target_kind::flow);  // "flow" or "agent"
    std::string prompt;
    std::optional<std::string> session_id;
    std::optional<std::string> last_outcome;
    bool enabled = true;
    std::string spec;  // the schedule of a timer, the pattern of a file routine
    std::string model_filter;
    std::string concurrency = "skip";  // "skip", "parallel", "queue_latest", "cancel_previous"
    std::int32_t debounce_ms = 500;
    std::int32_t max_consecutive_failures = 5;
    std::int32_t consecutive_failures = 0;
    bool auto_paused = false;
    std::optional<codec::UtcTime> next_run_utc;
    std::optional<codec::UtcTime> last_run_utc;
    std::optional<std::string> last_error;

    void serialize(std::string& out) const;
    static Result<FlowTriggerView> deserialize(std::string_view json);
    friend bool operator==(const FlowTriggerView&, const FlowTriggerView&) = default;
};

// A post-round hook.
struct SessionHookView {
    std::string id;
    std::string project;
    std::string name;
    std::string event = "after_round";
    std::string model_filter;
    std::string target_kind = std::string(target_kind::agent);  // "agent" or "flow"
    std::optional<ModelChoice> model;
    std::string prompt;
    std::string permission_mode = "read_only";
    std::string flow_path;
    std::int32_t max_iterations = 3;
    bool enabled = true;
    std::optional<std::string> last_outcome;
    std::optional<codec::UtcTime> last_run_utc;
    std::optional<std::string> last_error;

    void serialize(std::string& out) const;
    static Result<SessionHookView> deserialize(std::string_view json);
    friend bool operator==(const SessionHookView&, const SessionHookView&) = default;
};

bool read_json(codec::Reader& r, FlowNodeSnapshot& v);
void write_json(codec::Writer& w, const FlowNodeSnapshot& v);
bool read_json(codec::Reader& r, FlowRunView& v);
void write_json(codec::Writer& w, const FlowRunView& v);
bool read_json(codec::Reader& r, FlowTriggerView& v);
void write_json(codec::Writer& w, const FlowTriggerView& v);
bool read_json(codec::Reader& r, SessionHookView& v);
void write_json(codec::Writer& w, const SessionHookView& v);

}  // namespace brelk::tov
