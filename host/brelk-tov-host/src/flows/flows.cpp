#include "brelk/tov_host/flows/flows.hpp"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "brelk/common/text.hpp"
#include "brelk/tov_contracts/states.hpp"
#include "flows/flow_progress.hpp"

namespace brelk::host::flows {

namespace {

using common::text::iequals_ascii;

template <class Callback>
std::shared_ptr<const Callback> shared_callback(Callback callback) {
    if (!callback) return nullptr;
    return std::make_shared<const Callback>(std::move(callback));
}

}  // namespace

void FlowHub::log_failure(std::string_view operation, std::string_view message) const {
    if (links_.failure_log) links_.failure_log(operation, message);
}

void FlowHub::start_run(std::shared_ptr<FlowRun> run) {
    with_state([&](FlowHubState& state) { flows::register_run(state, std::move(run)); });
}

void register_run(FlowHubState& state, std::shared_ptr<FlowRun> run) {
    state.latest_by_flow.insert_or_assign(flow_key(run->flow_path()), run);
    state.runs.insert_or_assign(run->run_id(), std::move(run));
}

void set_change_callback(FlowHub& hub, FlowChangeCallback callback) {
    auto shared = shared_callback(std::move(callback));
    hub.with_state([&](FlowHubState& state) { state.change_callback = std::move(shared); });
}

void set_run_finished_callback(FlowHub& hub, FlowRunFinishedCallback callback) {
    auto shared = shared_callback(std::move(callback));
    hub.with_state([&](FlowHubState& state) { state.run_finished_callback = std::move(shared); });
}

void notify_changed(FlowHub& hub) {
    const auto callback =
        hub.with_state([](const FlowHubState& state) { return state.change_callback; });
    if (callback) (*callback)();
}

std::vector<std::string> breakpoints_of(const FlowHubState& state, std::string_view flow_path) {
    const auto found = state.breakpoints.find(flow_key(flow_path));
    if (found == state.breakpoints.end()) return {};
    return {found->second.begin(), found->second.end()};
}

std::optional<tov::Attention> next_run_attention(RunCursor& cursor) {
    while (cursor.position != cursor.end) {
        const FlowRun& run = *cursor.position->second;
        ++cursor.position;
        if (!run_is_active(run)) {
            const auto latest = cursor.latest->find(flow_key(run.flow_path()));
            if (latest == cursor.latest->end() || latest->second.get() != &run) continue;
        }
        if (auto item = run_attention(run)) return item;
    }
    return std::nullopt;
}

std::shared_ptr<FlowRun> next_active_run_for_flow(RunCursor& cursor, std::string_view project,
                                                  std::string_view flow_path) {
    while (cursor.position != cursor.end) {
        const auto& run = cursor.position->second;
        ++cursor.position;
        if (!run_is_active(*run)) continue;
        if (!iequals_ascii(run->project(), project)) continue;
        if (!iequals_ascii(run->flow_path(), flow_path)) continue;
        return run;
    }
    return nullptr;
}

std::vector<tov::Attention> run_attentions(FlowHub& hub) {
    return hub.with_table([](const FlowHub::RunTable& runs, const FlowHub::RunTable& latest) {
        RunCursor cursor{runs.begin(), runs.end(), &latest};
        std::vector<tov::Attention> items;
        while (auto item = next_run_attention(cursor)) items.push_back(std::move(*item));
        return items;
    });
}

void cancel_active_runs(FlowHub& hub, std::string_view project, std::string_view flow_path) {
    auto matching =
        hub.with_table([&](const FlowHub::RunTable& runs, const FlowHub::RunTable& latest) {
            RunCursor cursor{runs.begin(), runs.end(), &latest};
            std::vector<std::shared_ptr<FlowRun>> found;
            while (auto run = next_active_run_for_flow(cursor, project, flow_path))
                found.push_back(std::move(run));
            return found;
        });
    for (const auto& run : matching) cancel_run(*run);
}

bool clear_run_outcomes(FlowHub& hub, std::string_view project, std::string_view flow_path) {
    return hub.with_state([&](FlowHubState& state) {
        bool cleared = false;
        for (const auto& [id, run] : state.runs) {
            if (!iequals_ascii(run->project(), project) ||
                !iequals_ascii(run->flow_path(), flow_path))
                continue;
            run->with_state([&](FlowRunState& s) {
                const auto item = run_attention(*run, s);
                if (!item || item->reason == "flow_paused") return;
                s.finished_attention.reset();
                cleared = true;
            });
        }
        return cleared;
    });
}

void cancel_flow_runs(FlowHub& hub, std::string_view project, std::string_view flow_path) {
    const auto resolved = resolve_flow_path(project, flow_path);
    if (resolved) cancel_active_runs(hub, project, *resolved);
}

void dismiss_run_attention(FlowHub& hub, std::string_view project, std::string_view flow_path) {
    const auto resolved = resolve_flow_path(project, flow_path);
    if (resolved && clear_run_outcomes(hub, project, *resolved)) notify_changed(hub);
}

void close_hub(FlowHub& hub) {
    const auto runs = hub.with_state([](FlowHubState& state) {
        state.closed = true;
        std::vector<std::shared_ptr<FlowRun>> all;
        all.reserve(state.runs.size());
        for (const auto& [id, run] : state.runs) all.push_back(run);
        return all;
    });
    for (const auto& run : runs) {
        if (run_is_active(*run)) cancel_run(*run);
    }
}

void prune_runs(FlowHubState& state) {
    PrunedRunData pruned;
    prune_runs(state, pruned);
}

void prune_runs(FlowHubState& state, PrunedRunData& pruned) {
    // 1. At most 16 last-finished entries: the oldest started go first.
    if (state.last_finished_by_trigger.size() > kLastFinishedLimit) {
        std::vector<std::pair<tov::codec::UtcTime, FlowTriggerKey>> entries;
        for (const auto& [key, run] : state.last_finished_by_trigger)
            entries.emplace_back(run->started_at(), key);
        std::stable_sort(entries.begin(), entries.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        const std::size_t excess = entries.size() - kLastFinishedLimit;
        for (std::size_t i = 0; i < excess; ++i)
            state.last_finished_by_trigger.erase(entries[i].second);
    }

    // 2. The latest runs of the four most recently started flows keep what they captured.
    std::vector<std::pair<tov::codec::UtcTime, std::string>> latest;
    for (const auto& [key, run] : state.latest_by_flow)
        latest.emplace_back(run->started_at(), run->run_id());
    std::stable_sort(latest.begin(), latest.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    std::unordered_set<std::string> kept;
    for (std::size_t i = 0; i < latest.size() && i < kKeptOutputRuns; ++i)
        kept.insert(latest[i].second);

    // 3. Every other ended run lets its captured output and node outputs go.
    std::unordered_set<const FlowRun*> visited;
    const auto release = [&](const std::shared_ptr<FlowRun>& run) {
        if (!visited.insert(run.get()).second || kept.contains(run->run_id())) return;
        run->with_state([&pruned](FlowRunState& s) {
            if (s.state == tov::run_state::running || s.state == tov::run_state::paused) return;
            if (!s.standard_output.empty())
                pruned.captured.push_back(std::exchange(s.standard_output, {}));
            if (!s.standard_error.empty())
                pruned.captured.push_back(std::exchange(s.standard_error, {}));
            pruned.output_stores.push_back(
                std::exchange(s.output_store, std::make_shared<FlowOutputStore>()));
        });
    };
    for (const auto& [id, run] : state.runs) release(run);
    for (const auto& [key, run] : state.latest_by_flow) release(run);
    for (const auto& [key, run] : state.last_finished_by_trigger) release(run);

    // 4. Ended runs that neither map names leave the runs map, once their lines are stored:
    // until then the log is read from the run.
    std::unordered_set<std::string> referenced;
    for (const auto& [key, run] : state.latest_by_flow) referenced.insert(run->run_id());
    for (const auto& [key, run] : state.last_finished_by_trigger) referenced.insert(run->run_id());
    const auto storing = [](const FlowRun& run) {
        return run.with_state([](const FlowRunState& s) { return s.storing_log != nullptr; });
    };
    std::erase_if(state.runs, [&](const auto& entry) {
        if (referenced.contains(entry.first) || run_is_active(*entry.second) ||
            storing(*entry.second))
            return false;
        pruned.runs.push_back(entry.second);
        return true;
    });
}

Result<std::string> resolve_flow_target(std::string_view project,
                                        const std::optional<std::string>& flow_path) {
    if (!flow_path) return fail(ErrorKind::Input, "Flow path is required.");
    return resolve_path_inside(project, *flow_path);
}

}  // namespace brelk::host::flows
