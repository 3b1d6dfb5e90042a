#include "flows/active_runs.hpp"

#include <algorithm>
#include <set>

#include "brelk/common/text.hpp"

namespace brelk::host::flows {

namespace {

bool belongs(const FlowRun& run, std::string_view project) {
    return common::text::iequals_ascii(run.project(), project);
}

// The next active run at or after the cursor, which then stands after it.
std::shared_ptr<FlowRun> next_active(RunCursor& cursor) {
    while (cursor.position != cursor.end) {
        const auto& run = cursor.position->second;
        ++cursor.position;
        if (run_is_active(*run)) return run;
    }
    return nullptr;
}

}  // namespace

std::optional<std::string> describe_active_run(RunCursor& cursor) {
    const auto run = next_active(cursor);
    if (!run) return std::nullopt;
    return run->project() + " / " + run->header().flow_name;
}

std::shared_ptr<FlowRun> next_active_run_in_project(RunCursor& cursor, std::string_view project) {
    while (auto run = next_active(cursor)) {
        if (belongs(*run, project)) return run;
    }
    return nullptr;
}

std::optional<tov::FlowRunView> next_active_run_view(RunCursor& cursor, std::string_view project,
                                                     std::string_view flow_path,
                                                     const std::vector<std::string>& breakpoints) {
    while (auto run = next_active_run_in_project(cursor, project)) {
        if (common::text::iequals_ascii(run->flow_path(), flow_path))
            return run_view(*run, breakpoints);
    }
    return std::nullopt;
}

std::vector<tov::FlowRunView> project_runs(FlowHub& hub, std::string_view project) {
    // The runs and their flows' breakpoints under the hub's lock; each view then under its
    // run's lock alone, so that large runs do not hold up the hub.
    struct Listed {
        std::shared_ptr<FlowRun> run;
        std::vector<std::string> breakpoints;
    };
    auto listed = hub.with_state([project](const FlowHubState& state) {
        std::vector<std::shared_ptr<FlowRun>> runs;
        std::set<std::string, std::less<>> ids;
        std::set<std::string, std::less<>> keys;
        RunCursor cursor{state.runs.begin(), state.runs.end(), &state.latest_by_flow};
        while (auto run = next_active_run_in_project(cursor, project)) {
            ids.insert(run->run_id());
            keys.insert(flow_key(run->flow_path()));
            runs.push_back(std::move(run));
        }
        for (const auto& [key, run] : state.latest_by_flow) {
            if (belongs(*run, project) && !keys.contains(key) && ids.insert(run->run_id()).second)
                runs.push_back(run);
        }
        for (const auto& [key, run] : state.last_finished_by_trigger) {
            if (belongs(*run, project) && ids.insert(run->run_id()).second) runs.push_back(run);
        }
        std::ranges::stable_sort(
            runs, [](const auto& a, const auto& b) { return a->started_at() > b->started_at(); });
        std::vector<Listed> out;
        out.reserve(runs.size());
        for (auto& run : runs) {
            auto breakpoints = breakpoints_of(state, run->flow_path());
            out.push_back({std::move(run), std::move(breakpoints)});
        }
        return out;
    });
    std::vector<tov::FlowRunView> views;
    views.reserve(listed.size());
    for (auto& entry : listed) views.push_back(run_view(*entry.run, std::move(entry.breakpoints)));
    return views;
}

}  // namespace brelk::host::flows
