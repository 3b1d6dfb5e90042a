// The flow hub's maps: breakpoints by flow key, views, pruning, closing.
#include <gtest/gtest.h>

#include <chrono>

#include "brelk/test_support/temp_dir.hpp"
#include "brelk/tov_host/flows/flows.hpp"
#include "flows/flow_logs.hpp"
#include "flows/flow_progress.hpp"
#include "verbs/flow_commands.hpp"

namespace brelk::host {
namespace {

using std::chrono::seconds;

// A run that started `age` seconds before a fixed moment.
std::shared_ptr<flows::FlowRun> run_at(std::string id, std::string flow, int age,
                                       std::string state = "succeeded",
                                       std::optional<std::string> trigger = std::nullopt) {
    // A fixed moment instead of the clock, so that the differences in age between runs are exact:
    // age 3 is always one second older than age 2.
    const auto base = std::chrono::system_clock::time_point(std::chrono::hours(24 * 365 * 50));
    auto run = std::make_shared<flows::FlowRun>(
        flows::FlowRunHeader{.run_id = std::move(id),
                             .project = "/p",
                             .flow_path = std::move(flow),
                             .trigger_id = std::move(trigger)},
        nullptr, flow::executor::RunStart{.started_at = base - seconds(age)});
    // Gives the run both kinds of output that pruning can release, so has_captured is true for it
    // at the start.
    run->with_state([&](flows::FlowRunState& s) {
        s.state = std::move(state);
        s.standard_output["n"] = "out";
        s.output_store->set("n", "out", 1);
    });
    return run;
}

// True only while both the text output and the port values are there. A true result therefore
// shows that neither was released.
bool has_captured(const flows::FlowRun& run) {
    return run.with_state([](const flows::FlowRunState& s) {
        return !s.standard_output.empty() && !s.output_store->empty();
    });
}

TEST(FlowHubPrune, KeepsTheSixteenNewestLastFinishedEntries) {
    // The two sides of the limit: 16 entries all stay, with 17 one has to go.
    for (const int count : {16, 17}) {
        SCOPED_TRACE(count);
        flows::FlowHubState state;
        for (int i = 0; i < count; ++i) {
            // Entry i started i seconds ago: the last one is the oldest.
            auto run = run_at("r" + std::to_string(i), "/p/a.brelkflow", i, "succeeded",
                              "t" + std::to_string(i));
            // The entry and the run table both refer to the run. Once pruning drops the entry,
            // nothing else in the hub needs the ended run.
            state.last_finished_by_trigger[{"/p/a.brelkflow", run->header().trigger_id}] = run;
            state.runs[run->run_id()] = run;
        }
        flows::prune_runs(state);
        EXPECT_EQ(state.last_finished_by_trigger.size(), 16u);
        // With 17 entries run r16 leaves this table too, as its trigger entry was the last
        // reference that kept it.
        EXPECT_EQ(state.runs.size(), 16u);
        EXPECT_TRUE(
            state.last_finished_by_trigger.contains({"/p/a.brelkflow", std::string("t15")}));
        // With 17 entries t16 is the oldest and is dropped. With 16 it was never added, so the
        // same check holds in both rounds.
        EXPECT_EQ(state.last_finished_by_trigger.contains({"/p/a.brelkflow", std::string("t16")}),
                  false);
    }
}

// Mixes latest, superseded, active and trigger-only runs in one state. The test keeps its own
// pointers, so it can still look at the output of runs the hub has forgotten.
TEST(FlowHubPrune, ForgetsUnreferencedEndedRunsAndReleasesOlderOutput) {
    flows::FlowHubState state;
    // Leaving `latest` false puts a run in the table without a reference from its flow, as if a
    // newer run had taken its place.
    const auto add = [&](std::shared_ptr<flows::FlowRun> run, bool latest) {
        if (latest) state.latest_by_flow[flows::flow_key(run->flow_path())] = run;
        state.runs[run->run_id()] = run;
        return run;
    };
    std::vector<std::shared_ptr<flows::FlowRun>> latest;
    for (int i = 0; i < 5; ++i)
        latest.push_back(add(
            run_at("l" + std::to_string(i), "/p/f" + std::to_string(i) + ".brelkflow", i), true));
    const auto superseded = add(run_at("old", "/p/f0.brelkflow", 100), false);
    // Older than the latest runs and not referenced by its flow, but "paused" counts as active.
    // Neither the run nor its output may go.
    const auto active = add(run_at("live", "/p/g.brelkflow", 200, "paused"), false);
    const auto finished = run_at("fin", "/p/h.brelkflow", 300, "failed", "t");
    // Held by the trigger entry alone and not by the run table, which checks that the release of
    // output reaches such runs too.
    state.last_finished_by_trigger[{"/p/h.brelkflow", std::string("t")}] = finished;

    flows::prune_runs(state);
    EXPECT_FALSE(state.runs.contains("old"));
    EXPECT_TRUE(state.runs.contains("live"));
    // The five latest runs and the active one.
    EXPECT_EQ(state.runs.size(), 6u);
    // Ended runs keep their output up to the four newest. Here l0 to l3 are 0 to 3 seconds old, so
    // l4 is the first to lose its own.
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(has_captured(*latest[i])) << i;
    EXPECT_FALSE(has_captured(*latest[4]));
    EXPECT_FALSE(has_captured(*superseded));
    EXPECT_FALSE(has_captured(*finished));
    EXPECT_TRUE(has_captured(*active));
    // The record itself stays.
    EXPECT_EQ(latest[4]->state(), "succeeded");
}

// An ended run whose lines are on their way to the store stays, so that its log is read
// from it until the store has every line; then it goes as any other.
TEST(FlowHubPrune, KeepsARunWhoseLinesAreBeingStored) {
    // Two runs of one flow, of which the older is superseded and ended. By the usual rule the
    // first pruning would already forget it.
    flows::FlowHubState state;
    const auto storing = run_at("storing", "/p/f.brelkflow", 100);
    const auto latest = run_at("latest", "/p/f.brelkflow", 1);
    storing->with_state(
        [](flows::FlowRunState& s) { flows::push_run_log(s, "info", std::nullopt, "line"); });
    state.runs[storing->run_id()] = storing;
    state.runs[latest->run_id()] = latest;
    state.latest_by_flow[flows::flow_key(latest->flow_path())] = latest;
    const auto handed = flows::hand_log_to_store(*storing);
    flows::prune_runs(state);
    EXPECT_TRUE(state.runs.contains("storing"));
    // The number of handed lines, here 1, tells the run that its whole log has been stored. That
    // ends the exception, and the next pruning removes the run.
    flows::mark_logs_saved(*storing, static_cast<std::uint32_t>(handed->size()));
    flows::prune_runs(state);
    EXPECT_FALSE(state.runs.contains("storing"));
    EXPECT_TRUE(state.runs.contains("latest"));
}

TEST(FlowHubRecords, FlowPathsDifferingInCaseShareBreakpointsAndLatestRun) {
    flows::FlowHub hub;
    hub.with_state([](flows::FlowHubState& s) {
        // Entries are filed under flow_key and not under the path as typed. Writing with the raw
        // path would miss the lookups made in another spelling.
        s.breakpoints[flows::flow_key("/p/Flows/A.brelkflow")] = {"z", "b", "a"};
    });
    EXPECT_EQ(hub.with_state([](const flows::FlowHubState& s) {
        return flows::breakpoints_of(s, "/p/flows/a.BRELKFLOW");
    }),
              (std::vector<std::string>{"a", "b", "z"}));
    // A flow without an entry gives an empty list, not an error.
    EXPECT_TRUE(hub.with_state([](const flows::FlowHubState& s) {
                       return flows::breakpoints_of(s, "/p/other.brelkflow");
                   })
                    .empty());
    auto first = std::make_shared<flows::FlowRun>("r1", "/p", "/p/Flows/A.brelkflow");
    auto second = std::make_shared<flows::FlowRun>("r2", "/p", "/p/flows/a.brelkflow");
    hub.start_run(first);
    hub.start_run(second);
    hub.with_state([&](const flows::FlowHubState& s) {
        EXPECT_EQ(s.latest_by_flow.size(), 1u);
        // The literal key is in lower case because flow_key folds it. The second start replaced
        // the first as the latest run, while the run table, which goes by run id, keeps both.
        EXPECT_EQ(s.latest_by_flow.at("/p/flows/a.brelkflow"), second);
        EXPECT_EQ(s.runs.size(), 2u);
    });
}

TEST(FlowHubRecords, TheViewCarriesTheFixedPartAndTheState) {
    auto run = std::make_shared<flows::FlowRun>(
        flows::FlowRunHeader{.run_id = "r1",
                             .project = "/p",
                             .flow_path = "/p/a.brelkflow",
                             .flow_name = "A",
                             .trigger_source = "timer",
                             .trigger_id = "t",
                             .triggered_by_session = "s"},
        nullptr, flow::executor::RunStart{.started_at = std::chrono::system_clock::now()});
    // Changes the run through an event, as an execution would, so the view below mixes fixed
    // header fields with state that came later.
    flows::apply_execution_event(*run, flow::events::NodeFailed{"n", 4, "bad"});
    // The breakpoints are passed in because the hub keeps them per flow; the view just carries
    // them.
    const auto view = flows::run_view(*run, {"n"});
    EXPECT_EQ(view.run_id, "r1");
    EXPECT_EQ(view.flow_name, "A");
    EXPECT_EQ(view.trigger_source, "timer");
    EXPECT_EQ(view.trigger_id, "t");
    EXPECT_EQ(view.triggered_by_session, "s");
    EXPECT_EQ(view.started_at, run->started_at());
    // A failed node does not end the run by itself: the state stays "running" and `finished` false
    // although the failed node is already recorded.
    EXPECT_EQ(view.state, "running");
    EXPECT_EQ(view.failed_node_id, "n");
    EXPECT_EQ(view.breakpoints, std::vector<std::string>{"n"});
    ASSERT_EQ(view.nodes.size(), 1u);
    EXPECT_EQ(view.nodes[0].error, "bad");
    // The one event left one log line and raised the output revision once.
    EXPECT_EQ(view.log_count, 1);
    EXPECT_EQ(view.output_revision, 1);
    EXPECT_FALSE(view.finished);
}

TEST(FlowHubRecords, ClearingOutcomesKeepsPausedItemsAndReportsAChange) {
    flows::FlowHub hub;
    auto failed = std::make_shared<flows::FlowRun>("f", "/p", "/p/a.brelkflow");
    flows::finish_run(*failed, "failed", std::nullopt, "x");
    hub.start_run(failed);
    EXPECT_EQ(flows::run_attentions(hub).at(0).reason, "flow_failed");
    // Project and flow are both given in another case than the run's own, and the outcome is still
    // found and cleared.
    EXPECT_TRUE(flows::clear_run_outcomes(hub, "/P", "/p/A.brelkflow"));
    EXPECT_TRUE(flows::run_attentions(hub).empty());
    // The same request finds nothing left to clear. The result tells whether something changed,
    // not whether the flow is known.
    EXPECT_FALSE(flows::clear_run_outcomes(hub, "/p", "/p/a.brelkflow"));

    auto paused = std::make_shared<flows::FlowRun>("q", "/p", "/p/a.brelkflow");
    paused->set_state("paused", "n");
    hub.start_run(paused);
    // A paused run still waits for the user, so clearing finished outcomes leaves its item alone
    // and reports no change.
    EXPECT_FALSE(flows::clear_run_outcomes(hub, "/p", "/p/a.brelkflow"));
    // The single item is the paused run; the cleared failure has not come back.
    ASSERT_EQ(flows::run_attentions(hub).size(), 1u);
    EXPECT_EQ(flows::run_attentions(hub).at(0).reason, "flow_paused");
}

// Puts one running, one paused and one ended run into the hub and closes it.
TEST(FlowHubClose, CancelsActiveRunsOnlyAndStaysClosed) {
    auto hub = std::make_shared<flows::FlowHub>();
    auto running = std::make_shared<flows::FlowRun>("r", "/p", "/p/a.brelkflow");
    auto paused = std::make_shared<flows::FlowRun>("q", "/p", "/p/b.brelkflow");
    paused->set_state("paused", "n");
    auto done = std::make_shared<flows::FlowRun>("d", "/p", "/p/c.brelkflow");
    done->set_state("succeeded");
    for (const auto& run : {running, paused, done}) hub->start_run(run);
    flows::close_hub(*hub);
    EXPECT_TRUE(hub->with_state([](const flows::FlowHubState& s) { return s.closed; }));
    EXPECT_TRUE(running->stop().is_cancelled());
    // The run's stop token and the stop signal of its control are separate, and closing has to set
    // both.
    EXPECT_TRUE(running->control()->stop_signal().is_cancelled());
    // A paused run counts as active. Without the cancel it would go on waiting for a resume.
    EXPECT_TRUE(paused->stop().is_cancelled());
    // An ended run keeps its own outcome and must not look cancelled afterwards.
    EXPECT_FALSE(done->stop().is_cancelled());
}

TEST(FlowHubCallbacks, NotifyCallsTheCallbackWithoutTheHubLock) {
    flows::FlowHub hub;
    // Must simply return: a hub may be told of a change before anyone listens.
    flows::notify_changed(hub);  // none registered
    int calls = 0;
    flows::set_change_callback(hub, [&] {
        ++calls;
        // Enters the hub again from inside the callback. The test gets past this line only if
        // notify_changed has let go of the lock before the call.
        hub.with_state(
            [](flows::FlowHubState& s) { s.closed = s.closed; });  // would deadlock under the lock
    });
    flows::notify_changed(hub);
    EXPECT_EQ(calls, 1);
    std::vector<std::string> logged;
    flows::FlowHub linked(
        flows::FlowHubLinks{.failure_log = [&](std::string_view op, std::string_view m) {
            // Copies both texts, since the views need not outlive the call.
            logged.push_back(std::string(op) + ":" + std::string(m));
        }});
    linked.log_failure("flow-journal", "disk full");
    EXPECT_EQ(logged, std::vector<std::string>{"flow-journal:disk full"});
}

// A real project folder, so that flow paths resolve on real paths.
struct ProjectFixture {
    // Has to be declared before `project`, which is initialised from it: members are initialised
    // in the order of their declaration.
    brelk::test_support::TempDir tmp{"tov-flow-hub"};
    std::string project = tmp.path().string();
    std::shared_ptr<flows::FlowHub> hub = std::make_shared<flows::FlowHub>();

    // Joins the parts without resolving them, so a run keeps the spelling, case included, that the
    // test gave it.
    std::string path(std::string_view relative) const {
        return project + "/" + std::string(relative);
    }

    // The state is set before the run is registered. A run added later becomes the latest of its
    // flow, even if it has already ended, so the order of the calls matters.
    std::shared_ptr<flows::FlowRun> add(std::string id, std::string_view relative,
                                        std::string state,
                                        std::optional<std::string> trigger = std::nullopt) {
        auto run = std::make_shared<flows::FlowRun>(
            flows::FlowRunHeader{.run_id = std::move(id),
                                 .project = project,
                                 .flow_path = path(relative),
                                 .trigger_id = std::move(trigger)},
            nullptr, flow::executor::RunStart{.started_at = std::chrono::system_clock::now()});
        run->set_state(std::move(state));
        hub->start_run(run);
        return run;
    }
};

TEST(FlowHubRequests, FindsTheRunARequestAddresses) {
    ProjectFixture f;
    // Started before r2 on the same flow, so r1 is no longer the latest and can be reached by its
    // id alone.
    const auto routine = f.add("r1", "flows/a.brelkflow", "succeeded", "t1");
    const auto latest = f.add("r2", "flows/a.brelkflow", "running");
    struct Case {
        const char* name;
        std::optional<std::string> run_id;
        std::optional<std::string> flow_path;
        std::optional<std::string> trigger_id;
        std::string project;
        std::shared_ptr<flows::FlowRun> expected;
    };
    // With an id, the project, flow and trigger act as further conditions, and one mismatch gives
    // no run. An unknown id does not fall back to the latest run of the flow, while an empty id
    // counts as none. Without an id the flow path picks the latest run, here r2.
    const std::vector<Case> cases{
        {"by id", "r1", std::nullopt, std::nullopt, f.project, routine},
        {"by id, path and trigger", "r1", "flows/A.brelkflow", "t1", f.project, routine},
        {"by id, other trigger", "r1", std::nullopt, "t2", f.project, nullptr},
        {"by id, other flow", "r1", "flows/b.brelkflow", std::nullopt, f.project, nullptr},
        {"by id, path outside", "r1", "../x.brelkflow", std::nullopt, f.project, nullptr},
        {"by id, other project", "r1", std::nullopt, std::nullopt, "/elsewhere", nullptr},
        {"unknown id", "r9", "flows/a.brelkflow", std::nullopt, f.project, nullptr},
        {"empty id takes the latest", "", "flows/a.brelkflow", std::nullopt, f.project, latest},
        {"latest, path differing in case", std::nullopt, "flows/A.BRELKFLOW", std::nullopt,
         f.project, latest},
        {"latest of a flow without runs", std::nullopt, "flows/b.brelkflow", std::nullopt,
         f.project, nullptr},
        {"neither", std::nullopt, std::nullopt, std::nullopt, f.project, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tov::TovCommand command;
        command.project = c.project;
        command.run_id = c.run_id;
        command.flow_path = c.flow_path;
        command.trigger_id = c.trigger_id;
        // Compares pointers: the very run object has to be found, and null stands for no match.
        EXPECT_EQ(verbs::find_run_for_request(*f.hub, c.project, command), c.expected);
    }
}

TEST(FlowHubRequests, CancelResolvesThePathAndStopsOnlyActiveRunsOfTheFlow) {
    ProjectFixture f;
    const auto running = f.add("r", "flows/a.brelkflow", "running");
    const auto paused = f.add("p", "flows/A.brelkflow", "paused");
    const auto done = f.add("d", "flows/a.brelkflow", "failed");
    const auto other = f.add("o", "flows/b.brelkflow", "running");
    // Folds to flows/a.brelkflow as text. Neither "x" nor the flow file exists on disk, so the
    // dots cannot be followed through real folders.
    flows::cancel_flow_runs(*f.hub, f.project, "flows/../x/../flows/a.brelkflow/../a.brelkflow");
    EXPECT_TRUE(running->stop().is_cancelled());
    // Stored as flows/A.brelkflow, so the flow is matched regardless of case, and a paused run is
    // stopped like a running one.
    EXPECT_TRUE(paused->stop().is_cancelled());
    EXPECT_FALSE(done->stop().is_cancelled());
    EXPECT_FALSE(other->stop().is_cancelled());
    flows::cancel_flow_runs(*f.hub, f.project, "../b.brelkflow");  // does not resolve: nothing
    EXPECT_FALSE(other->stop().is_cancelled());
}

// Counts change notices to see when a dismissal publishes something.
TEST(FlowHubRequests, DismissingClearsFinishedItemsAndRepublishesOnce) {
    ProjectFixture f;
    int changes = 0;
    flows::set_change_callback(*f.hub, [&] { ++changes; });
    const auto failed = f.add("f", "a.brelkflow", "running");
    flows::finish_run(*failed, "failed", std::nullopt, "x");
    const auto paused = f.add("p", "b.brelkflow", "paused");
    flows::dismiss_run_attention(*f.hub, f.project, "b.brelkflow");
    // Still 0 after two runs were added and one was finished, so the count reflects dismissals
    // alone. Dismissing a paused item clears nothing and therefore announces nothing.
    EXPECT_EQ(changes, 0);
    EXPECT_TRUE(paused->attention());
    flows::dismiss_run_attention(*f.hub, f.project, "A.brelkflow");
    EXPECT_EQ(changes, 1);
    EXPECT_FALSE(failed->attention());
    // The item is already gone, so the count stays at 1 and listeners are not called for nothing.
    flows::dismiss_run_attention(*f.hub, f.project, "a.brelkflow");
    EXPECT_EQ(changes, 1);
}

}  // namespace
}  // namespace brelk::host
