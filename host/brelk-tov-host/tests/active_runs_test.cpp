// The flow hub's runs as the project snapshot and the routines see them.
#include "flows/active_runs.hpp"

#include <gtest/gtest.h>

#include "brelk/tov_host/flows/flow_paths.hpp"
#include "hub_fakes.hpp"

namespace brelk::host {
namespace {

using namespace std::chrono_literals;
using testing::add_session;
using testing::FakeServices;
using testing::make_hub;
using testing::session_view;

// A fixed instant, 50 years of 365 days after the clock's epoch, so start times depend only on the
// offset given to each run and never on when the test runs.
const auto kT0 = std::chrono::system_clock::time_point{} + std::chrono::hours(24 * 365 * 50);

// The started offset is added to kT0, so a larger value means a newer run. A run left at "running"
// keeps the state it was built with; set_state is called only for other states. The trigger is
// empty unless given, and that empty value is later part of the key for the last finished run.
std::shared_ptr<flows::FlowRun> make_run(std::string id, std::string project, std::string flow,
                                         std::string name, std::chrono::seconds started,
                                         std::string state = "running",
                                         std::optional<std::string> trigger = std::nullopt) {
    flows::FlowRunHeader header;
    header.run_id = std::move(id);
    header.project = std::move(project);
    header.flow_path = std::move(flow);
    header.flow_name = std::move(name);
    header.trigger_id = std::move(trigger);
    auto run = std::make_shared<flows::FlowRun>(
        std::move(header), flow::executor::ExecutionControl::create(),
        flow::executor::RunStart{.cancel = {}, .started_at = kT0 + started});
    if (state != "running") run->set_state(state);
    return run;
}

std::vector<std::string> ids_of(const std::vector<tov::FlowRunView>& views) {
    std::vector<std::string> out;
    for (const auto& view : views) out.push_back(view.run_id);
    return out;
}

// The start offsets 30s, 20s and 10s give the expected order active, other, finished. The foreign
// run is the newest at 40s and must still be missing, because its project is /q.
TEST(ProjectRuns, ActiveLatestAndLastFinishedRunsOnceNewestFirst) {
    flows::FlowHub hub;
    const auto active = make_run("active", "/p", "/p/a.brelkflow", "A", 30s);
    const auto other_flow = make_run("other", "/P", "/p/b.brelkflow", "B", 20s, "succeeded");
    const auto finished = make_run("finished", "/p", "/p/A.brelkflow", "A", 10s, "failed", "t1");
    const auto foreign = make_run("foreign", "/q", "/q/a.brelkflow", "A", 40s);
    hub.with_state([&](flows::FlowHubState& state) {
        // Registered oldest first, the reverse of the order expected from project_runs, so the
        // result cannot simply echo the order of registration.
        for (const auto& run : {finished, other_flow, active, foreign})
            flows::register_run(state, run);
        // Finished runs are kept per pair of flow key and trigger, with nullopt for a run that no
        // trigger started. The run other_flow is both registered and stored here, yet may appear
        // only once in the result.
        state.last_finished_by_trigger[{flows::flow_key(finished->flow_path()), "t1"}] = finished;
        state.last_finished_by_trigger[{flows::flow_key(other_flow->flow_path()), std::nullopt}] =
            other_flow;
        // Breakpoints belong to the flow key and not to a run. They are given here as n2, n1 and
        // expected as n1, n2 on the active run, while the run of b.brelkflow gets none.
        state.breakpoints[flows::flow_key("/p/a.brelkflow")] = {"n2", "n1"};
    });

    const auto views = flows::project_runs(hub, "/p");
    // The run "other" was made with project /P and is still listed for /p, so the project
    // comparison ignores case.
    EXPECT_EQ(ids_of(views), (std::vector<std::string>{"active", "other", "finished"}));
    EXPECT_EQ(views[0].breakpoints, (std::vector<std::string>{"n1", "n2"}));
    EXPECT_TRUE(views[1].breakpoints.empty());
}

// A paused run counts as active just as a running one does, so r1 and r3 are found and the
// succeeded r2 is skipped.
TEST(ProjectRuns, ActiveRunsAreDescribedAndFoundByProjectAndFlow) {
    flows::FlowHub hub;
    hub.with_state([&](flows::FlowHubState& state) {
        flows::register_run(state, make_run("r1", "/p", "/p/a.brelkflow", "Build", 1s));
        flows::register_run(state, make_run("r2", "/p", "/p/b.brelkflow", "Done", 2s, "succeeded"));
        flows::register_run(state, make_run("r3", "/q", "/q/a.brelkflow", "Other", 3s, "paused"));
    });
    hub.with_state([](const flows::FlowHubState& state) {
        // A cursor is consumed as it is read: each call continues after the last match and returns
        // nothing at the end. That is why each of the three lookups below starts with a fresh
        // cursor. The texts go into a set so that the test does not depend on the order of the
        // runs.
        flows::RunCursor cursor{state.runs.begin(), state.runs.end(), &state.latest_by_flow};
        std::set<std::string> texts;
        while (auto text = flows::describe_active_run(cursor)) texts.insert(*text);
        EXPECT_EQ(texts, (std::set<std::string>{"/p / Build", "/q / Other"}));

        flows::RunCursor in_project{state.runs.begin(), state.runs.end(), &state.latest_by_flow};
        // /Q finds the run of project /q. The second call on the same cursor finds nothing, since
        // r3 was the only match and has been passed.
        const auto found = flows::next_active_run_in_project(in_project, "/Q");
        ASSERT_TRUE(found);
        EXPECT_EQ(found->run_id(), "r3");
        EXPECT_FALSE(flows::next_active_run_in_project(in_project, "/Q"));

        flows::RunCursor views{state.runs.begin(), state.runs.end(), &state.latest_by_flow};
        // Project and flow path both match regardless of case. The breakpoints in the view are
        // those the caller passes in, here x, and are not looked up in the hub's state.
        const auto view = flows::next_active_run_view(views, "/P", "/P/A.brelkflow", {"x"});
        ASSERT_TRUE(view);
        EXPECT_EQ(view->run_id, "r1");
        EXPECT_EQ(view->breakpoints, (std::vector<std::string>{"x"}));
        EXPECT_FALSE(flows::next_active_run_view(views, "/P", "/P/A.brelkflow", {}));
    });
}

TEST(ProjectRuns, TheSnapshotCarriesRunsAndActiveRoundsAfterSessions) {
    const FakeServices fakes;
    auto hub = make_hub(fakes);
    // The run is registered in the flow hub of the fakes after the session hub was made from them;
    // the snapshot still sees it because both use the same flow hub.
    fakes.flows->with_state([](flows::FlowHubState& state) {
        flows::register_run(state, make_run("r1", "/p", "/p/a.brelkflow", "Build", 1s));
    });
    tov::SessionView queued = session_view("s", "/p", "Queued");
    // One pending entry is enough for the session to be listed among the active rounds. Its line
    // comes before the one of the flow run.
    queued.pending.emplace_back();
    add_session(*hub, queued);

    const auto view = hub->project_view("/p");
    EXPECT_EQ(view.active_rounds, (std::vector<std::string>{"/p / Queued", "/p / Build"}));
    EXPECT_EQ(ids_of(view.flows), (std::vector<std::string>{"r1"}));
    EXPECT_TRUE(hub->project_view("/q").flows.empty());
}

}  // namespace
}  // namespace brelk::host
