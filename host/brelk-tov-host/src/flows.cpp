/*
 * Tracks flow runs and answers which need attention, which to cancel and which outcomes to clear.
 * The hub holds one table by run id and one with the latest run for each flow path; a run guards
 * its changing state with its own mutex. Cursor functions walk the tables inside with_table, and
 * callers that change runs collect shared pointers there and act on them afterwards.
 */
#include "brelk/tov_host/flows.hpp"

#include "brelk/tov_host/flow_paths.hpp"

#include <filesystem>

#include "brelk/common/text.hpp"
#include "brelk/tov_contracts/local.hpp"
#include "brelk/tov_contracts/tov_text.hpp"
#include "brelk/tov_host/sqlite_store.hpp"

namespace brelk::host {

namespace {

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && sqlite_store::ascii_lower(a) == sqlite_store::ascii_lower(b);
}

}  // namespace

std::string FlowRun::state() const {
    const std::lock_guard lock(mutex_);
    return state_;
}

// State and node change under one lock, so attention never pairs a pause with the node of an
// earlier one.
void FlowRun::set_state(std::string state, std::optional<std::string> paused_node_id) {
    const std::lock_guard lock(mutex_);
    state_ = std::move(state);
    paused_node_id_ = std::move(paused_node_id);
}

void FlowRun::set_finished(std::optional<tov::Attention> finished) {
    const std::lock_guard lock(mutex_);
    finished_ = std::move(finished);
}

bool FlowRun::clear_outcome() {
    const std::lock_guard lock(mutex_);
    // A pause is not an outcome, so it is kept and reported as no change.
    if (!finished_ || finished_->reason == "flow_paused") return false;
    finished_.reset();
    return true;
}

std::optional<tov::Attention> FlowRun::attention() const {
    const std::lock_guard lock(mutex_);
    // A live pause takes precedence over any stored outcome.
    if (state_ == "paused") {
        tov::Attention item;
        item.project = project_;
        item.row = 0;
        item.reason = "flow_paused";
        item.flow_path = flow_path_;
        item.node_id = paused_node_id_;
        return item;
    }
    return finished_;
}

void FlowHub::start_run(std::shared_ptr<FlowRun> run) {
    const std::lock_guard lock(mutex_);
    // The path is lowercased, so "A.flow" and "a.flow" share an entry and the newer run replaces
    // the older one here. The older run stays in runs_ under its id.
    latest_[sqlite_store::ascii_lower(run->flow_path())] = run;
    runs_[run->run_id()] = std::move(run);
}

namespace flows {

bool run_is_active(const FlowRun& run) {
    // One copy of the state serves both comparisons, so a change between them cannot give a mixed
    // answer.
    const std::string state = run.state();
    return state == "running" || state == "paused";
}

std::optional<tov::Attention> paused_attention(const FlowRun& run) { return run.attention(); }

void cancel_run(FlowRun& run) { run.stop().cancel(); }

// Resumes where the last call stopped, since the cursor moves on before a run is examined. It
// holds iterators into the hub's tables, so use it only within the with_table callback that
// supplied them.
std::optional<tov::Attention> next_run_attention(RunCursor& cursor) {
    while (cursor.position != cursor.end) {
        const FlowRun& run = *cursor.position->second;
        ++cursor.position;
        if (!run_is_active(run)) {
            const auto latest = cursor.latest->find(sqlite_store::ascii_lower(run.flow_path()));
            // A finished run counts only while it is the latest for its path: once a second run of
            // the flow starts, the first one's outcome is no longer listed. Active runs skip this
            // test.
            if (latest == cursor.latest->end() || latest->second.get() != &run) continue;
        }
        if (auto item = paused_attention(run)) return item;
    }
    return std::nullopt;
}

std::shared_ptr<FlowRun> next_active_run_for_flow(RunCursor& cursor, std::string_view project,
                                                  std::string_view flow_path) {
    while (cursor.position != cursor.end) {
        const auto& run = cursor.position->second;
        ++cursor.position;
        if (!run_is_active(*run)) continue;
        if (!equal_ignoring_ascii_case(run->project(), project)) continue;
        if (!equal_ignoring_ascii_case(run->flow_path(), flow_path)) continue;
        return run;
    }
    return nullptr;
}

std::vector<tov::Attention> list_runs(FlowHub& hub) {
    return hub.with_table([](const FlowHub::RunTable& runs, const FlowHub::RunTable& latest) {
        RunCursor cursor{runs.begin(), runs.end(), &latest};
        std::vector<tov::Attention> items;
        while (auto item = next_run_attention(cursor)) items.push_back(std::move(*item));
        return items;
    });
}

void cancel_flow_runs(FlowHub& hub, std::string_view project, std::string_view flow_path) {
    auto matching =
        hub.with_table([&](const FlowHub::RunTable& runs, const FlowHub::RunTable& latest) {
            RunCursor cursor{runs.begin(), runs.end(), &latest};
            std::vector<std::shared_ptr<FlowRun>> found;
            while (auto run = next_active_run_for_flow(cursor, project, flow_path))
                found.push_back(std::move(run));
            return found;
        });
    // Cancelling happens after with_table has returned, so whatever the cancellation triggers does
    // not run inside the table callback. The collected pointers keep the runs alive until then,
    // and each is dropped right after its cancel.
    for (auto& run : matching) {
        cancel_run(*run);
        run.reset();
    }
}


bool clear_run_outcomes(FlowHub& hub, std::string_view project, std::string_view flow_path) {
    const auto runs = hub.with_table([&](const FlowHub::RunTable& table, const FlowHub::RunTable&) {
        std::vector<std::shared_ptr<FlowRun>> out;
        for (const auto& [id, run] : table) {
            if (equal_ignoring_ascii_case(run->project(), project) &&
                equal_ignoring_ascii_case(run->flow_path(), flow_path))
                out.push_back(run);
        }
        return out;
    });
    bool changed = false;
    // clear_outcome stands on the left so that it runs for each match; the other way round, the
    // first success would short-circuit the rest.
    for (const auto& run : runs) changed = run->clear_outcome() || changed;
    return changed;
}

Result<std::string> resolve_flow_target(std::string_view project, const std::optional<std::string>& flow_path) {
    // A missing path is refused here; an empty one goes on to resolve_path_inside.
    if (!flow_path) return fail(ErrorKind::Input, "Flow path is required.");
    return resolve_path_inside(project, *flow_path);
}

}  // namespace flows
}  // namespace brelk::host
