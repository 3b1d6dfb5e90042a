#include "flows/flow_progress.hpp"

#include <fmt/format.h>

#include <iterator>

#include "brelk/common/json.hpp"
#include "brelk/flow_engine/executor_loop.hpp"
#include "brelk/tov_contracts/states.hpp"
#include "flows/flow_logs.hpp"
#include "flows/flow_run_nodes.hpp"

namespace brelk::host::flows {

namespace {

namespace ev = flow::events;

// Replaces the node's state as a whole, in place when it has one: the id is copied only for
// a node not seen before.
void set_node(FlowRunState& s, const std::string& id, std::string_view status,
              std::optional<std::uint64_t> elapsed_ms = std::nullopt,
              const std::optional<std::string>& error = std::nullopt) {
    auto [entry, added] = s.node_states.try_emplace(id);
    tov::FlowNodeSnapshot& snapshot = entry->second;
    if (added) snapshot.node_id = id;
    snapshot.status.assign(status);
    snapshot.elapsed_ms.reset();
    if (elapsed_ms) snapshot.elapsed_ms = static_cast<std::int64_t>(*elapsed_ms);
    snapshot.error = error;
}

// Every node of the flow without a state gets status "skipped": one walk over the nodes and
// the states, which both come in id order, finds each place.
void mark_unreached_flow_nodes_skipped(FlowRunState& s, const flow::GraphModel::NodeMap& nodes) {
    auto state = s.node_states.begin();
    for (const auto& [id, node] : nodes) {
        while (state != s.node_states.end() && state->first < id) ++state;
        if (state != s.node_states.end() && state->first == id) continue;
        tov::FlowNodeSnapshot skipped;
        skipped.node_id = id;
        skipped.status = "skipped";
        state = std::next(s.node_states.emplace_hint(state, id, std::move(skipped)));
    }
}

// Every node the execution knew without a state gets status "skipped".
void mark_unreached_skipped(FlowRunState& s, const ExecutionResult& result) {
    if (result.flow_nodes != nullptr) {
        mark_unreached_flow_nodes_skipped(s, *result.flow_nodes);
        return;
    }
    for (const std::string& id : result.node_ids) {
        if (!s.node_states.contains(id)) set_node(s, id, "skipped");
    }
}

// Applies one event to a locked state; false for the events that change nothing. A log line
// is formatted only when the log keeps it.
struct EventApplier {
    const FlowRunHeader& h;
    FlowRunState& s;

    bool operator()(const ev::NodeStarted& e) const {
        set_node(s, e.node_id, "running");
        push_run_log_made(s, "info", e.node_id,
                          [&] { return fmt::format("node {} started", node_label(h, e.node_id)); });
        return true;
    }
    bool operator()(const ev::NodeCompleted& e) const {
        set_node(s, e.node_id, "completed", e.elapsed_ms);
        push_run_log_made(s, "info", e.node_id, [&] {
            return fmt::format("node {} completed ({}ms)", node_label(h, e.node_id), e.elapsed_ms);
        });
        for (const std::string& note : e.notes) push_run_log(s, "warn", e.node_id, note);
        for (const auto& [port, value] : e.outputs) s.output_store->set(e.node_id, port, value);
        if (e.outputs.empty()) keep_shown_value(h, *s.output_store, e.node_id);
        ++s.output_revision;
        return true;
    }
    bool operator()(const ev::NodeFailed& e) const {
        set_node(s, e.node_id, "failed", e.elapsed_ms, e.error);
        push_run_log_made(s, "error", e.node_id, [&] {
            return fmt::format("node {} failed ({}ms): {}", node_label(h, e.node_id), e.elapsed_ms,
                               e.error);
        });
        if (!s.failed_node_id) s.failed_node_id = e.node_id;
        ++s.output_revision;
        return true;
    }
    bool operator()(const ev::NodeProgress& e) const {
        set_node(s, e.node_id, e.status);
        return true;
    }
    bool operator()(const ev::ScopeTeardownFailed& e) const {
        push_run_log_made(s, "warn", std::nullopt, [&] {
            return fmt::format("scope {} teardown failed: {}", e.scope, e.error);
        });
        return true;
    }
    bool operator()(const ev::NodeLog& e) const {
        push_run_log(s, e.stderr_stream ? "warn" : "info", e.node_id, e.text);
        auto& captured = e.stderr_stream ? s.standard_error : s.standard_output;
        append_captured(captured[e.node_id], e.text);
        ++s.output_revision;
        return true;
    }
    bool operator()(const ev::NodeRunFinished& e) const {
        if (e.status != ev::RunStatus::retrying) return false;
        push_run_log_made(s, "warn", e.node_id, [&] {
            return fmt::format("retrying node {}: {}", node_label(h, e.node_id),
                               e.message.value_or(""));
        });
        return true;
    }
    template <class Other>
    bool operator()(const Other&) const {
        return false;
    }
};

std::uint64_t elapsed_since(tov::codec::UtcTime started) {
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(utc_now() - started).count();
    return elapsed > 0 ? static_cast<std::uint64_t>(elapsed) : 0;
}

// The outputs of the completed result nodes as one object: keyed by port for one node,
// by "node.port" for several; empty values left out, the first value of a key kept. A
// preview counts as a completed node; what it was shown is left out unless asked for.
nlohmann::json gathered_result(const FlowRunHeader& header, const std::vector<std::string>& nodes,
                               const FlowOutputStore& store, bool with_previews) {
    nlohmann::json gathered = nlohmann::json::object();
    for (const std::string& node : nodes) {
        if (!with_previews && is_preview(header, node)) continue;
        for (auto& [port, value] : store.outputs_of(node)) {
            if (json_value_is_empty(value)) continue;
            std::string key = nodes.size() == 1 ? port : fmt::format("{}.{}", node, port);
            if (!gathered.contains(key)) gathered[std::move(key)] = std::move(value);
        }
    }
    return gathered;
}

// The run keeps its result text for its life: without the room the dump grew into.
std::string compact_dump(const nlohmann::json& value) {
    std::string text = common::json::dump(value);
    text.shrink_to_fit();
    return text;
}

void set_result(const FlowRun& run, FlowRunState& s, const ExecutionResult& result) {
    if (result.result_produced) {
        s.result_json =
            result.result_value ? std::optional(compact_dump(*result.result_value)) : std::nullopt;
        s.has_result = result.result_value && !json_value_is_empty(*result.result_value);
        return;
    }
    if (result.failed) return;
    const auto& result_nodes = run.header().result_node_ids;
    ResultNodeIteration iteration{result_nodes.begin(), result_nodes.end(), nullptr,
                                  &s.node_states};
    std::vector<std::string> completed;
    while (auto node = next_completed_result_node(iteration)) completed.push_back(std::move(*node));
    s.has_result = false;
    if (completed.empty()) return;
    const nlohmann::json gathered = gathered_result(run.header(), completed, *s.output_store, true);
    const nlohmann::json reviewed =
        gathered_result(run.header(), completed, *s.output_store, false);
    if (reviewed != gathered)
        s.review_result_json =
            reviewed.empty() ? std::nullopt : std::optional(compact_dump(reviewed));
    if (gathered.empty()) return;
    s.result_json = compact_dump(gathered);
    s.has_result = true;
}

std::optional<tov::Attention> finished_attention(const FlowRun& run, const FlowRunState& s) {
    const FlowRunHeader& header = run.header();
    const bool failed = s.state == tov::run_state::failed;
    const bool manual_success = s.state == tov::run_state::succeeded &&
                                header.trigger_source == tov::trigger_source::manual &&
                                !header.trigger_id;
    if (!failed && !manual_success) return std::nullopt;
    tov::Attention item;
    item.project = header.project;
    item.row = 0;
    item.reason = failed ? "flow_failed" : "flow_finished";
    item.flow_path = header.flow_path;
    if (failed) item.node_id = s.failed_node_id;
    return item;
}

}  // namespace

ExecutionResult execution_result(flow::executor::ExecutionReport report,
                                 std::vector<std::string> node_ids) {
    return ExecutionResult{.elapsed_ms = report.elapsed_ms,
                           .error = std::move(report.error),
                           .failed_node_id = std::move(report.error_node_id),
                           .node_outputs = std::move(report.captured_values),
                           .node_ids = std::move(node_ids),
                           .result_value = std::move(report.result_value),
                           .failed = report.failed,
                           .result_produced = report.has_result};
}

bool apply_execution_event(FlowRun& run, const flow::ExecutionEvent& event) {
    return run.with_state([&](FlowRunState& s) {
        return std::visit(EventApplier{run.header(), s}, event);
    });
}

std::optional<std::string> next_completed_result_node(ResultNodeIteration& iteration) {
    while (iteration.position != iteration.end) {
        const std::string& id = *iteration.position;
        ++iteration.position;
        if (iteration.skip && iteration.skip->contains(id)) continue;
        if (!iteration.node_states || iteration.node_states->empty()) continue;
        const auto found = iteration.node_states->find(id);
        if (found != iteration.node_states->end() && found->second.status == "completed") return id;
    }
    return std::nullopt;
}

void append_captured(std::string& captured, std::string_view chunk) {
    if (!captured.empty()) captured.push_back('\n');
    captured.append(chunk);
    if (captured.size() <= kCapturedTailBytes) return;
    std::size_t cut = captured.size() - kCapturedTailBytes;
    while (cut < captured.size() && (static_cast<unsigned char>(captured[cut]) & 0xC0) == 0x80)
        ++cut;
    captured.erase(0, cut);
}

void apply_node_outcome(FlowRun& run, std::string_view node_id,
                        const std::optional<flow::NodeOutcome>& outcome,
                        const std::optional<std::string>& error, std::uint64_t elapsed_ms) {
    run.with_state([&](FlowRunState& s) {
        s.finished_at = utc_now();
        s.paused_node_id.reset();
        s.paused_inputs.reset();
        s.elapsed_ms = elapsed_ms;
        const std::string id(node_id);
        if (!outcome || outcome->failed_flag) {
            const bool cancelled = error == "cancelled";
            s.state = cancelled ? "cancelled" : "failed";
            s.error = error ? error : (outcome ? outcome->error : std::nullopt);
            s.failed_node_id = id;
            set_node(s, id, cancelled ? "skipped" : "failed", elapsed_ms, s.error);
            push_run_log(s, "error", id,
                         fmt::format("node {} {}: {}", node_label(run.header(), id), s.state,
                                     s.error.value_or("")));
        } else {
            s.state = tov::run_state::succeeded;
            set_node(s, id, "completed", elapsed_ms);
            for (const auto& [port, values] : outcome->outputs) {
                nlohmann::json stored;
                if (values.size() == 1) {
                    stored = values.front().value;
                } else if (values.size() > 1) {
                    stored = nlohmann::json::array();
                    for (const auto& value : values) stored.push_back(value.value);
                }
                s.output_store->set(id, port, std::move(stored));
            }
            if (outcome->outputs.empty()) keep_shown_value(run.header(), *s.output_store, id);
            push_run_log(
                s, "info", id,
                fmt::format("node {} completed ({}ms)", node_label(run.header(), id), elapsed_ms));
        }
        ++s.output_revision;
    });
    run.completion().cancel();
}

void finish_run(FlowRun& run, std::string final_state, std::optional<ExecutionResult> result,
                std::optional<std::string> error) {
    run.with_state([&](FlowRunState& s) {
        s.state = std::move(final_state);
        s.finished_at = utc_now();
        s.paused_node_id.reset();
        s.paused_inputs.reset();
        if (!result) {
            s.elapsed_ms = elapsed_since(run.started_at());
            s.error = std::move(error);
        } else {
            s.elapsed_ms = result->elapsed_ms;
            s.error = error ? std::move(error) : result->error;
            if (result->failed_node_id) s.failed_node_id = result->failed_node_id;
            s.output_store->merge(std::move(result->node_outputs));
            mark_unreached_skipped(s, *result);
            set_result(run, s, *result);
        }
        ++s.output_revision;
        s.finished_attention = finished_attention(run, s);
    });
    run.completion().cancel();
}

void cancel_run(FlowRun& run) {
    if (!run_is_active(run)) return;
    flow::executor::abort(*run.control());
    run.stop().cancel();
}

}  // namespace brelk::host::flows
