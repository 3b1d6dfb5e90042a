// Flow runs of the hub on temp projects with real nodes: start, final states, saving into
// automation.sqlite, single-node runs and replays, cancelling, and the saving thresholds.
#include "flows/flow_run_task.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>

#include "brelk/test_support/io_thread.hpp"
#include "brelk/test_support/run_coroutine.hpp"
#include "brelk/test_support/temp_dir.hpp"
#include "brelk/tov_host/stores/automation_db.hpp"
#include "db_test_support.hpp"
#include "flows/flow_events.hpp"
#include "flows/flow_logs.hpp"
#include "flows/flow_progress.hpp"
#include "flows/flow_saving.hpp"
#include "flows/flow_start.hpp"
#include "verbs/flow_commands.hpp"

namespace brelk::host {
namespace {

using flow::executor::ExecutionReport;
using nlohmann::json;
using namespace std::chrono_literals;

// The stop flag counts only for a run that did not succeed: a run that finished its work before
// the stop took hold stays "succeeded", while a failed one with the flag set turns into
// "cancelled" and loses its own error text.
TEST(WholeFlowEnd, FollowsTheErrorTheFailureAndTheStop) {
    ExecutionReport ok;
    ExecutionReport failed;
    failed.failed = true;
    failed.error = "boom";
    // Builds the other way a run can go wrong. An ExecutionReport with failed set is a run that
    // was carried out and failed; an unexpected Error means there is no report at all. The two
    // lead to different ends below.
    const auto error = [](std::string text) -> Result<ExecutionReport> {
        return std::unexpected(Error::input(std::move(text)));
    };
    // One row of the decision table: the executor's outcome and the stop flag go in, the rest is
    // the expected end. The report field tells whether the error also belongs in the hub's failure
    // log.
    struct Case {
        Result<ExecutionReport> outcome;
        bool stop;
        std::string state;
        std::optional<std::string> error;
        bool report;
    };
    // The third row shows that "boom" is not passed on: a failed report gives no error of its own
    // here. An Error without a stop keeps its text and is to be reported. The last row has no stop
    // flag, yet its text contains "CanCelled", so the match ignores case and the end is a plain
    // cancellation that is not reported.
    const std::vector<Case> cases{
        {ok, false, "succeeded", std::nullopt, false},
        {ok, true, "succeeded", std::nullopt, false},
        {failed, false, "failed", std::nullopt, false},
        {failed, true, "cancelled", "Execution cancelled.", false},
        {error("Contract/graph defect (BRELK001): x"), false, "failed",
         "Contract/graph defect (BRELK001): x", true},
        {error("Contract/graph defect (BRELK001): x"), true, "cancelled", "Execution cancelled.",
         false},
        {error("Node was CanCelled early"), false, "cancelled", "Execution cancelled.", false},
    };
    for (const auto& c : cases) {
        const auto end = flows::whole_flow_end(c.outcome, c.stop);
        EXPECT_EQ(end.state, c.state);
        EXPECT_EQ(end.error, c.error);
        EXPECT_EQ(end.report, c.report);
    }
}

// ---- Saving thresholds, with a journal that counts ------------------------------------------

struct CountingJournal {
    // Counted before the fail check in journal(), so a refused save counts as an attempt too.
    int saves = 0;
    int shrinks = 0;
    bool fail = false;

    // The returned lambdas hold this object's address, so it has to outlive the journal and stay
    // where it is. The journal has no save_lines, so a log of any length goes to save in one
    // piece, and no after_save, so there is no upkeep step.
    flows::RunJournal journal() {
        return {.save = [this](const tov::FlowRunView&,
                               const std::vector<stores::FlowLogRow>&) -> Status {
                    ++saves;
                    if (fail) return fail_with();
                    return {};
                },
                .shrink_memory = [this] { ++shrinks; }};
    }
    // Static so that journals written out in other tests can fail the same way. The text comes
    // back in the failure log as "flow-journal: disk full".
    static Status fail_with() { return std::unexpected(Error::io("disk full")); }
};

// Makes a run that looks finished without executing anything, so that the saving code can be
// tested with an exact number of log lines and result bytes. The run id is fixed to "r", so each
// test gives such a run a hub of its own.
std::shared_ptr<flows::FlowRun> run_with(std::shared_ptr<flows::FlowHub> hub, std::size_t lines,
                                         std::size_t result_bytes) {
    auto run = flows::create_run(
        hub, flows::FlowRunHeader{.run_id = "r", .project = "/p", .flow_path = "/p/a.brelkflow"},
        flow::executor::ExecutionControl::create());
    // Lines, result and final state are set in one with_state call, before the hub gets to know
    // the run.
    run->with_state([&](flows::FlowRunState& s) {
        for (std::size_t i = 0; i < lines; ++i)
            flows::push_run_log(s, "info", std::nullopt, "line");
        // Zero bytes means no result at all, not an empty one: result_json is left as it was.
        if (result_bytes > 0) s.result_json = std::string(result_bytes, 'x');
        s.state = "succeeded";
    });
    hub->start_run(run);
    return run;
}

// Saves one made-up run of the given size and returns how often the store was told to shrink. A
// fresh hub and journal for each call keep the counts of one case out of the next.
int shrinks_after(std::size_t lines, std::size_t result_bytes, flows::RunKind kind) {
    auto hub = std::make_shared<flows::FlowHub>();
    CountingJournal counting;
    auto run = run_with(hub, lines, result_bytes);
    test_support::run_coroutine(
        flows::save_finished_run(*hub, run, kind, counting.journal(), nullptr));
    // Checked here for all callers: whatever the size or kind, the row and its lines are written
    // in a single save.
    EXPECT_EQ(counting.saves, 1);
    return counting.shrinks;
}

TEST(RunSaving, ShrinksAfterMoreThan500LinesOrAWholeFlowsLargeResult) {
    using flows::RunKind;
    // Both limits are exclusive: 500 lines or 65536 bytes (64 KiB) do not shrink, one more does.
    // The line limit holds for both kinds of run, while the result's size counts for whole flows
    // alone, so 65537 bytes from a single node give 0.
    EXPECT_EQ(shrinks_after(501, 0, RunKind::whole_flow), 1);
    EXPECT_EQ(shrinks_after(500, 0, RunKind::whole_flow), 0);
    EXPECT_EQ(shrinks_after(0, 65537, RunKind::whole_flow), 1);
    EXPECT_EQ(shrinks_after(0, 65536, RunKind::whole_flow), 0);
    EXPECT_EQ(shrinks_after(501, 0, RunKind::single_node), 1);
    EXPECT_EQ(shrinks_after(0, 65537, RunKind::single_node), 0);
}

// A caller waiting for the run to be recorded goes on before the store gives back its cache
// memory.
TEST(RunSaving, TheRunIsRecordedBeforeTheStoreShrinks) {
    auto hub = std::make_shared<flows::FlowHub>();
    auto run = run_with(hub, 501, 0);
    // A list rather than a flag, so that the final comparison also fails when shrink_memory is not
    // called or is called twice.
    std::vector<bool> recorded_at_shrink;
    flows::RunJournal journal{
        .save = [](const tov::FlowRunView&, const std::vector<stores::FlowLogRow>&) -> Status {
            return {};
        },
        .shrink_memory = [&] { recorded_at_shrink.push_back(run->recorded().is_cancelled()); }};
    // recorded() is a one-shot signal in the form of a cancellation: is_cancelled() turning true
    // means the run is recorded, not that someone stopped it. This check shows the signal is still
    // off before the save, so the true seen at the shrink comes from the save itself.
    EXPECT_FALSE(run->recorded().is_cancelled());
    test_support::run_coroutine(
        flows::save_finished_run(*hub, run, flows::RunKind::whole_flow, journal, nullptr));
    EXPECT_EQ(recorded_at_shrink, std::vector<bool>{true});
}

// The store's upkeep after a save (its log's checkpoint) comes once the run is recorded,
// for a small run as for a large one, and before the store shrinks.
TEST(RunSaving, TheStoresUpkeepComesAfterTheRunIsRecorded) {
    // 1 line stays below the shrink limit of 500 and 501 lines pass it, so the upkeep is seen both
    // with and without a shrink after it.
    for (const std::size_t lines : {std::size_t{1}, std::size_t{501}}) {
        auto hub = std::make_shared<flows::FlowHub>();
        auto run = run_with(hub, lines, 0);
        std::vector<std::string> steps;
        flows::RunJournal journal{
            .save = [&](const tov::FlowRunView&, const std::vector<stores::FlowLogRow>&) -> Status {
                // The step's name carries the state of the recorded signal at that moment. A save
                // made too late would show up as "save after" and fail the comparison of steps,
                // with no separate check needed.
                steps.push_back(run->recorded().is_cancelled() ? "save after" : "save");
                return {};
            },
            .shrink_memory = [&] { steps.push_back("shrink"); },
            .after_save =
                [&] {
                    steps.push_back(run->recorded().is_cancelled() ? "upkeep" : "upkeep before");
                }};
        test_support::run_coroutine(
            flows::save_finished_run(*hub, run, flows::RunKind::whole_flow, journal, nullptr));
        // With 501 lines the list ends in "shrink"; with 1 line it must stop at "upkeep", so an
        // unwanted shrink fails the test as well.
        const std::vector<std::string> expected =
            lines > 500 ? std::vector<std::string>{"save", "upkeep", "shrink"}
                        : std::vector<std::string>{"save", "upkeep"};
        EXPECT_EQ(steps, expected) << lines;
    }
}

// A journal that stores a longer log apart: the row with the first lines, the waiter told, then
// the rest, which the run serves in the meantime; the store's upkeep and shrinking come after
// them. A log no longer than those first lines goes with the row alone.
TEST(RunSaving, ALongerLogsRestFollowsTheRecordedRowAndServesTheLogMeanwhile) {
    // The expected steps name the calls in order with the number of lines each one got; rest_fails
    // makes save_lines refuse the rest after the row has gone through.
    struct Case {
        std::size_t lines;
        bool rest_fails;
        std::vector<std::string> steps;
    };
    // The expected steps hold only while this constant is at least 3 and below 500: the case of 3
    // lines must fit in the row, and the case of first + 1 lines must not reach the shrink limit
    // of 500.
    constexpr std::size_t first = flows::kLinesWithTheRow;
    const std::string row = "row " + std::to_string(first);
    // The size of the whole log decides about shrinking, not the size of either part: 501 lines
    // shrink although both parts are smaller. When the rest fails, the upkeep still runs but the
    // shrink is left out, as the second row shows. One line over the constant is enough for a
    // separate "rest 1".
    const std::vector<Case> cases{
        {1200, false, {row, "rest " + std::to_string(1200 - first), "upkeep", "shrink"}},
        {1200, true, {row, "rest " + std::to_string(1200 - first), "upkeep"}},
        {501, false, {row, "rest " + std::to_string(501 - first), "upkeep", "shrink"}},
        {first + 1, false, {row, "rest 1", "upkeep"}},
        {first, false, {row, "upkeep"}},
        {3, false, {"row 3", "upkeep"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.lines) + (c.rest_fails ? " failing" : ""));
        std::vector<std::string> failures;
        auto hub = std::make_shared<flows::FlowHub>(flows::FlowHubLinks{
            .failure_log = [&](std::string_view operation, std::string_view message) {
                failures.push_back(std::string(operation) + ": " + std::string(message));
            }});
        auto run = run_with(hub, c.lines, 0);
        // Taken before the save, because a successful save empties the run's buffer. Everything
        // stored or read later is compared with this copy.
        const auto buffered = flows::buffered_log_entries(*run);
        const auto count = static_cast<std::int32_t>(c.lines);
        std::vector<std::string> steps;
        flows::RunJournal journal{
            .save = [&](const tov::FlowRunView& view,
                        const std::vector<stores::FlowLogRow>& lines) -> Status {
                // "late row" would mean that the waiter was told before the row was stored. In
                // save_lines the order is reversed: there the signal has to be on already, or the
                // step reads "early rest".
                steps.push_back((run->recorded().is_cancelled() ? "late row " : "row ") +
                                std::to_string(lines.size()));
                // This form of std::equal compares as many entries as the row received, so it
                // proves that they are the start of the log. How many there are is checked through
                // the step's text.
                EXPECT_TRUE(std::equal(lines.begin(), lines.end(), buffered.begin()));
                // The row already states the full count, for example 1200, although it brings only
                // the first lines with it.
                EXPECT_EQ(view.log_count, count);
                return {};
            },
            .save_lines = [&](const std::string& run_id,
                              std::span<const stores::FlowLogRow> lines) -> Status {
                steps.push_back((run->recorded().is_cancelled() ? "rest " : "early rest ") +
                                std::to_string(lines.size()));
                EXPECT_EQ(run_id, "r");
                // The rest starts exactly where the row's lines ended, so together the two calls
                // cover the log without a gap or a double line.
                EXPECT_TRUE(std::equal(lines.begin(), lines.end(),
                                       buffered.begin() + flows::kLinesWithTheRow));
                // line_saves counts the saves of remaining lines that are under way. It is 1
                // inside this call and has to be back at 0 once save_finished_run returns, also
                // when the rest failed.
                EXPECT_EQ(
                    hub->with_state([](const flows::FlowHubState& s) { return s.line_saves; }), 1u);
                // A reader of the log meanwhile gets every line.
                run->with_state([&](const flows::FlowRunState& s) {
                    // Part of the log is stored at this point, yet the flag stays false, so a
                    // reader is still served from the run's buffer and does not get a cut-off log
                    // from the store.
                    EXPECT_FALSE(s.logs_saved);
                    std::vector<stores::FlowLogRow> read;
                    // Reads in pages of 500 and goes one page past the end. For 1200 lines the
                    // offsets are 0, 500, 1000 and 1500; the last page must come back empty, or
                    // the comparison below fails.
                    for (std::int32_t offset = 0; offset < count + 500; offset += 500) {
                        const auto page = verbs::page_buffered_log(s, offset, 500);
                        read.insert(read.end(), page.begin(), page.end());
                    }
                    EXPECT_EQ(read, buffered);
                });
                EXPECT_EQ(flows::run_view(*run, {}).log_count, count);
                // Failing only after the checks above means that the failing case also proves what
                // a reader sees while the rest is being stored.
                if (c.rest_fails) return CountingJournal::fail_with();
                return {};
            },
            .shrink_memory = [&] { steps.push_back("shrink"); },
            .after_save = [&] { steps.push_back("upkeep"); }};
        const auto view = test_support::run_coroutine(
            flows::save_finished_run(*hub, run, flows::RunKind::whole_flow, journal, nullptr));
        EXPECT_EQ(view.log_count, count);
        // Compared right after save_finished_run returns, so the rest, the upkeep and the shrink
        // are part of that coroutine and not left to run later.
        EXPECT_EQ(steps, c.steps);
        EXPECT_EQ(hub->with_state([](const flows::FlowHubState& s) { return s.line_saves; }), 0u);
        // With nothing under way this wait has to end by itself. If a failed rest were still
        // counted as pending, the test would hang here.
        test_support::run_coroutine(flows::lines_stored(*hub));
        run->with_state([&](const flows::FlowRunState& s) {
            EXPECT_FALSE(s.storing_log);
            // A failed rest leaves the whole log in the run, all 1200 lines and not just the
            // missing ones, so it can still be read in full. After a success the buffer is empty.
            EXPECT_EQ(s.logs_saved, !c.rest_fails);
            EXPECT_EQ(s.log_lines.size(), c.rest_fails ? c.lines : 0u);
        });
        // The count must not be taken from the buffer's size, which is 0 after a successful save;
        // it remains the number of lines the run wrote.
        EXPECT_EQ(flows::run_view(*run, {}).log_count, count);
        EXPECT_EQ(failures, c.rest_fails ? std::vector<std::string>{"flow-journal: disk full"}
                                         : std::vector<std::string>{});
    }
}

// A close that begins while a longer log's row is being written waits for the rest of its
// lines too; a row that cannot be stored holds the close up no longer.
TEST(RunSaving, AWaitForStoredLinesBegunDuringTheRowWaitsForTheRest) {
    // Both ways out of the row's save have to release the waiter: a stored row once the rest has
    // followed, a failed row without any rest to wait for.
    for (const bool row_fails : {false, true}) {
        SCOPED_TRACE(row_fails ? "row fails" : "row stored");
        auto hub = std::make_shared<flows::FlowHub>();
        auto run = run_with(hub, 600, 0);
        // The waiter gets an io_context of its own, which this test drives by hand. That lets it
        // move on inside the journal's callbacks, while save_finished_run is held up in them.
        boost::asio::io_context closing;
        bool stored = false;
        std::vector<std::string> steps;
        const auto wait_status = [&] { return std::string(stored ? "done" : "waiting"); };
        flows::RunJournal journal{
            .save = [&](const tov::FlowRunView&, const std::vector<stores::FlowLogRow>&) -> Status {
                // Begins the wait from inside the row's save, the moment when the rest is still to
                // come but its own save has not started. A wait that looked only at line saves
                // already running would end too early here.
                boost::asio::co_spawn(
                    closing,
                    [&]() -> boost::asio::awaitable<void> {
                        co_await flows::lines_stored(*hub);
                        stored = true;
                    },
                    boost::asio::detached);
                // poll() runs what is ready and returns without blocking, so the waiter gets as
                // far as it can. If lines_stored had nothing to wait for, stored would be true by
                // the next line.
                closing.poll();
                steps.push_back("row: " + wait_status());
                if (row_fails) return CountingJournal::fail_with();
                return {};
            },
            .save_lines = [&](const std::string&, std::span<const stores::FlowLogRow>) -> Status {
                // Gives the waiter another chance to finish, now with the row stored and the rest
                // still being written. It has to stay waiting.
                closing.poll();
                steps.push_back("rest: " + wait_status());
                return {};
            }};
        test_support::run_coroutine(
            flows::save_finished_run(*hub, run, flows::RunKind::whole_flow, journal, nullptr));
        // Drives the waiter to its end. A step of "after: waiting" would mean that nothing woke
        // it. The references it holds are to locals of this loop pass, so it has to be finished
        // before the pass ends.
        closing.run();
        steps.push_back("after: " + wait_status());
        // A failed row has no "rest" step, since save_lines is not called at all, and the waiter
        // is released all the same.
        const std::vector<std::string> expected =
            row_fails ? std::vector<std::string>{"row: waiting", "after: done"}
                      : std::vector<std::string>{"row: waiting", "rest: waiting", "after: done"};
        EXPECT_EQ(steps, expected);
    }
}

// A row that cannot be stored leaves every line unsaved and in the run, as a save of both does.
TEST(RunSaving, ARowThatCannotBeStoredKeepsTheRestOfItsLogToo) {
    // 600 lines are more than fit in the row, so there is a rest that could be stored wrongly
    // without its row.
    auto hub = std::make_shared<flows::FlowHub>();
    auto run = run_with(hub, 600, 0);
    int line_saves = 0;
    flows::RunJournal journal{
        .save = [](const tov::FlowRunView&,
                   const std::vector<stores::FlowLogRow>&) { return CountingJournal::fail_with(); },
        .save_lines = [&](const std::string&, std::span<const stores::FlowLogRow>) -> Status {
            ++line_saves;
            return {};
        }};
    test_support::run_coroutine(
        flows::save_finished_run(*hub, run, flows::RunKind::whole_flow, journal, nullptr));
    EXPECT_EQ(line_saves, 0);
    // All 600 lines are still there, including the first ones that were offered to the failed
    // save.
    EXPECT_EQ(flows::buffered_log_entries(*run).size(), 600U);
    // Both flags must be off: the log is not stored, and nothing is storing it any more either.
    EXPECT_FALSE(run->with_state(
        [](const flows::FlowRunState& s) { return s.logs_saved || s.storing_log; }));
}

// The save hands its final node list to a caller waiting to answer with the run's view, and
// the view made with it is the view made from the run; without a waiter the run keeps none.
TEST(RunSaving, AWaitingCallerGetsTheFinalNodeList) {
    // The two passes differ only in view_awaited, which has to be set before the save, as the save
    // decides by it what to do with the node list.
    for (const bool awaited : {false, true}) {
        SCOPED_TRACE(awaited);
        auto hub = std::make_shared<flows::FlowHub>();
        auto run = run_with(hub, 2, 0);
        run->with_state([&](flows::FlowRunState& s) {
            s.node_states["b"] = {.node_id = "b", .status = "completed", .elapsed_ms = 3};
            s.node_states["a"] = {.node_id = "a", .status = "failed", .error = "boom"};
            s.view_awaited = awaited;
        });
        CountingJournal counting;
        const auto saved = test_support::run_coroutine(flows::save_finished_run(
            *hub, run, flows::RunKind::whole_flow, counting.journal(), nullptr));
        // The list ends up in one place: with a waiter it is kept in the run as final_nodes and
        // the returned view has no nodes; without one it stays in the returned view and
        // final_nodes is unset.
        EXPECT_EQ(saved.nodes.empty(), awaited);
        EXPECT_EQ(
            run->with_state([](const flows::FlowRunState& s) { return s.final_nodes.has_value(); }),
            awaited);
        // Built from the run's node states, which still hold both nodes after the list was handed
        // over. It serves as the measure for the two calls of ended_run_view.
        const auto copied = flows::run_view(*run, {"x"});
        ASSERT_EQ(copied.nodes.size(), 2u);
        EXPECT_EQ(flows::ended_run_view(*run, {"x"}), copied);
        // The first call uses up the kept list, so it can serve one caller. The second call below
        // finds none and must build an equal view from the run.
        EXPECT_FALSE(run->with_state(
            [](const flows::FlowRunState& s) { return s.final_nodes.has_value(); }));
        EXPECT_EQ(flows::ended_run_view(*run, {"x"}), copied);
    }
}

TEST(RunSaving, AFailedWriteKeepsTheLinesAndStillNotifies) {
    std::vector<std::string> failures;
    auto logged = std::make_shared<flows::FlowHub>(flows::FlowHubLinks{
        .failure_log = [&](std::string_view operation, std::string_view message) {
            failures.push_back(std::string(operation) + ": " + std::string(message));
        }});
    int changes = 0;
    std::vector<tov::FlowRunView> finished;
    // Set before the save, as both callbacks are expected during it: one change and one finished
    // view, in spite of the failed write.
    flows::set_change_callback(*logged, [&] { ++changes; });
    flows::set_run_finished_callback(
        *logged, [&](const tov::FlowRunView& view) { finished.push_back(view); });
    CountingJournal counting{.fail = true};
    auto run = run_with(logged, 3, 0);
    const auto view = test_support::run_coroutine(flows::save_finished_run(
        *logged, run, flows::RunKind::whole_flow, counting.journal(), nullptr));
    // The failed write is a matter for the failure log alone. The run's own outcome remains what
    // the execution gave.
    EXPECT_EQ(view.state, "succeeded");
    EXPECT_EQ(failures, std::vector<std::string>{"flow-journal: disk full"});
    EXPECT_EQ(changes, 1);
    ASSERT_EQ(finished.size(), 1U);
    EXPECT_EQ(finished[0].log_count, 3);
    // The lines exist nowhere else now, so the run has to keep them for later readers.
    EXPECT_EQ(flows::buffered_log_entries(*run).size(), 3U);
    EXPECT_EQ(flows::run_view(*run, {}).log_count, 3);
    // The whole flow is the last finished of its (flow, routine) pair.
    EXPECT_EQ(logged->with_state(
                  [](const flows::FlowHubState& s) { return s.last_finished_by_trigger.size(); }),
              1U);
}

// ---- Runs through the hub, on a temp project with real nodes ---------------------------------

std::string node(std::string_view id, std::string_view type,
                 const json& parameters = json::object()) {
    return json{{"id", id}, {"typeId", type}, {"parameters", parameters}}.dump();
}

std::string shell(std::string_view id, std::string_view script) {
    // Passes -c and the script to sh as separate lines of the args text. The scripts used in this
    // file are one line each.
    return node(id, "shell.run", {{"command", "sh"}, {"args", "-c\n" + std::string(script)}});
}

// Takes the nodes as finished JSON texts, as node() and shell() return them, and joins them with
// commas. The flow's id is "f" for all flows made here, so tests tell flows apart by their file
// names.
std::string flow_text(const std::vector<std::string>& nodes,
                      const std::vector<json>& connections = {}) {
    std::string text = R"({"schemaVersion": "0.1", "id": "f", "nodes": [)";
    for (std::size_t i = 0; i < nodes.size(); ++i) text += (i ? "," : "") + nodes[i];
    return text + "], \"connections\": " + json(connections).dump() + "}";
}

// One connection from an output port to an input port. The node ids must match those given to
// node() or shell() in the same flow.
json link(std::string_view id, std::string_view from, std::string_view from_port,
          std::string_view to, std::string_view to_port) {
    return {{"id", id},
            {"fromNode", from},
            {"fromPort", from_port},
            {"toNode", to},
            {"toPort", to_port}};
}

// A chain of `nodes` nodes: an input.value, then json.text nodes each taking the one before.
std::string chain_text(int nodes) {
    // chain_text(3) gives n0, n1 and n2 with the links n0.value to n1.in and n1.result to n2.in.
    // The first link differs because input.value names its output "value" and json.text names it
    // "result". Each node writes two log lines, so the node count sets the length of the log.
    std::vector<std::string> chain{node("n0", "input.value", {{"value", "1"}})};
    std::vector<json> links;
    for (int i = 1; i < nodes; ++i) {
        chain.push_back(node("n" + std::to_string(i), "json.text"));
        links.push_back(link("c" + std::to_string(i), "n" + std::to_string(i - 1),
                             i == 1 ? "value" : "result", "n" + std::to_string(i), "in"));
    }
    return flow_text(chain, links);
}

// Runs flows through a real hub, store and executor. The flows run on io_'s thread, while the
// test's own thread waits for them: the hub's callbacks note what happened under mutex_ and wake
// changed_, and the wait functions look at those notes.
class HubRuns : public ::testing::Test {
  protected:
    void SetUp() override {
        auto db = stores::AutomationDb::open(data_.path(), {});
        ASSERT_TRUE(db) << db.error().message;
        db_ = *db;
        // Saving has to be on before a run starts, since the tests look for its rows in the store.
        db_->store().set_enabled(true);
        auto runtime = std::make_shared<flows::FlowTaskRuntime>();
        // io_ is the last member but is already running here, as SetUp is called after the whole
        // fixture has been constructed.
        runtime->executor = io_.executor();
        hub_ = std::make_shared<flows::FlowHub>(flows::FlowHubLinks{
            .store = db_,
            .failure_log =
                [this](std::string_view operation, std::string_view message) {
                    const std::lock_guard lock(mutex_);
                    failures_.push_back(std::string(operation) + ": " + std::string(message));
                },
            .tasks = runtime});
        // The callbacks are set before a test can start a run, so no change or finished run is
        // missed.
        flows::set_change_callback(*hub_, [this] {
            const std::lock_guard lock(mutex_);
            ++changes_;
            changed_.notify_all();
        });
        flows::set_run_finished_callback(*hub_, [this](const tov::FlowRunView& view) {
            const std::lock_guard lock(mutex_);
            finished_.push_back(view);
            changed_.notify_all();
        });
    }

    // Closes the hub while the members its callbacks use still exist. StartErrorsLeaveNoRun has
    // closed it before, so closing twice has to work.
    void TearDown() override { flows::close_hub(*hub_); }

    std::string write_flow(std::string_view name, const std::string& text) {
        const auto path = project_.path() / name;
        // The temporary stream is closed at the end of this statement, so the text is in the file
        // before a run can read it. An existing file of that name is replaced.
        std::ofstream(path) << text;
        return path.string();
    }

    // Gives the file name as it stands, relative to the project; the run's view later shows the
    // full path. The action and further fields are left to the caller.
    tov::TovCommand command(std::string_view flow_path) const {
        tov::TovCommand c;
        c.project = project();
        c.flow_path = std::string(flow_path);
        return c;
    }

    std::string project() const { return project_.path().string(); }

    // The reply to a waited "flow-run" of the flow.
    auto run_waited(std::string_view flow_path) {
        auto ask = command(flow_path);
        ask.action = "flow-run";
        // Makes the command reply only once the run has ended, so callers can check a final state
        // without wait_finished.
        ask.wait = true;
        return test_support::run_coroutine(verbs::handle_flow_command(ask, hub_));
    }

    std::shared_ptr<flows::FlowRun> find(const std::string& run_id) {
        // Copies the shared pointer while the hub's state is held, so the run stays valid for the
        // test whatever happens to the hub's map. An unknown id gives null.
        return hub_->with_state(
            [&](const flows::FlowHubState& s) -> std::shared_ptr<flows::FlowRun> {
                const auto found = s.runs.find(run_id);
                return found == s.runs.end() ? nullptr : found->second;
            });
    }

    // Waits (at most 30 s) for a change after which the predicate holds.
    template <class Predicate>
    void wait_for(Predicate done) {
        std::unique_lock lock(mutex_);
        // The predicate runs with mutex_ held, so it may read changes_ and finished_ directly but
        // must not call failures(), which would lock the same mutex again. It is tested again when
        // a callback wakes changed_; a change without a callback may go unnoticed until the time
        // is up. A timeout fails the test, but the calling function goes on.
        ASSERT_TRUE(changed_.wait_for(lock, 30s, [&] { return done(); }));
    }

    tov::FlowRunView wait_finished(const std::string& run_id) {
        tov::FlowRunView view;
        // Also works for a run that ended before the call, because finished_ keeps every view it
        // was given. After a timeout the caller gets a default view, whose state then fails the
        // next check.
        wait_for([&] {
            for (const auto& seen : finished_) {
                if (seen.run_id == run_id) view = seen;
            }
            return view.run_id == run_id;
        });
        return view;
    }

    // A single-node run ends with its change callback after saving.
    void wait_saved(const std::shared_ptr<flows::FlowRun>& run) {
        // Needed because single-node runs do not reach finished_. It demands a stored log, so it
        // suits only runs whose save succeeds: after a failed one logs_saved stays false and the
        // wait times out.
        wait_for([&] {
            return run->completion().is_cancelled() &&
                   run->with_state([](const flows::FlowRunState& s) { return s.logs_saved; });
        });
    }

    std::vector<std::string> failures() {
        const std::lock_guard lock(mutex_);
        return failures_;
    }

    std::vector<tov::FlowRunView> stored_runs() {
        // Looks at this project's first 50 rows, which is plenty for the few runs a test makes. A
        // failed query is noted as a test failure and gives an empty list.
        auto rows = db_->query_flow_runs(stores::FlowRunFilter{.project = project()}, 50, 0);
        EXPECT_TRUE(rows) << rows.error().message;
        return rows ? *rows : std::vector<tov::FlowRunView>{};
    }

    // The directories come first so that they outlive the database and the hub below them: members
    // are destroyed from the last to the first.
    test_support::TempDir data_{"brelk-flow-data"};
    test_support::TempDir project_{"brelk-flow-project"};
    std::shared_ptr<stores::AutomationDb> db_;
    std::shared_ptr<flows::FlowHub> hub_;
    // Guards changes_, failures_ and finished_, which io_'s thread writes through the callbacks
    // and the test reads.
    std::mutex mutex_;
    std::condition_variable changed_;
    int changes_ = 0;
    std::vector<std::string> failures_;
    std::vector<tov::FlowRunView> finished_;
    test_support::IoThread io_;  // stopped first: its tasks use everything above
};

TEST_F(HubRuns, AFinishedRunIsSavedOnceWithItsLogAndResult) {
    const auto path = write_flow("ok.brelkflow", flow_text({shell("a", "printf hi")}));
    const auto started = flows::start_triggered_run(hub_, project(), command("ok.brelkflow"));
    ASSERT_TRUE(started) << started.error().message;
    EXPECT_EQ(started->state, "running");
    EXPECT_EQ(started->flow_path, path);
    // The name comes from the file, ok.brelkflow, and not from the flow's id, which is "f".
    EXPECT_EQ(started->flow_name, "ok");
    EXPECT_EQ(started->trigger_source, "manual");

    const auto view = wait_finished(started->run_id);
    EXPECT_EQ(view.state, "succeeded");
    // The result is the shell node's output, with the exit code as text rather than a number.
    EXPECT_EQ(view.result_json, R"({"exitCode":"0","stdout":"hi"})");
    ASSERT_TRUE(view.finished);
    EXPECT_EQ(view.finished->reason, "flow_finished");

    const auto rows = stored_runs();
    ASSERT_EQ(rows.size(), 1U);
    EXPECT_EQ(rows[0].run_id, started->run_id);
    EXPECT_EQ(rows[0].state, "succeeded");
    const auto lines = db_->query_flow_logs(started->run_id, 0, 500, std::nullopt);
    ASSERT_GE(lines.size(), 3U);
    EXPECT_EQ(lines.front().message, "node Run Shell Command started");
    // The count in the row has to match the lines really stored, or a reader paging by it would
    // stop too early or ask for too much.
    EXPECT_EQ(static_cast<std::size_t>(rows[0].log_count), lines.size());
    // Counts directly in the table, past the project filter of stored_runs(), so a second row
    // saved under another project would be noticed.
    EXPECT_EQ(db_test::number(data_.path() / "automation.sqlite", "SELECT count(*) FROM flow_runs"),
              1);
    EXPECT_TRUE(failures().empty());

    const auto run = find(started->run_id);
    ASSERT_TRUE(run);
    EXPECT_TRUE(run->with_state(
        [](const flows::FlowRunState& s) { return s.logs_saved && s.log_lines.empty(); }));
}

// A caller told that a run has ended (a waited "flow-run") lists it in the history at once.
TEST_F(HubRuns, ARunIsRecordedOnlyOnceItsHistoryRowIsStored) {
    write_flow("ok.brelkflow", flow_text({shell("a", "printf hi")}));
    // Several rounds, because a signal given too early would be a race that a single run could win
    // by luck. After round i the history must hold i + 1 rows.
    for (int i = 0; i < 5; ++i) {
        const auto started = flows::start_triggered_run(hub_, project(), command("ok.brelkflow"));
        ASSERT_TRUE(started) << started.error().message;
        const auto run = find(started->run_id);
        ASSERT_TRUE(run);
        // Waits for the recorded signal alone and not for the finished callback, so the query
        // below can rely on nothing but that signal.
        test_support::run_coroutine(run->recorded().wait());
        const auto rows = stored_runs();
        EXPECT_EQ(rows.size(), static_cast<std::size_t>(i + 1));
        EXPECT_TRUE(std::ranges::any_of(
            rows, [&](const auto& row) { return row.run_id == started->run_id; }));
    }
}

// The node events of a run that are handled in one go move the hub's revision once, and every
// event is applied to the run: each node shows completed.
TEST_F(HubRuns, NodeEventsHandledInOneGoAreToldOnce) {
    // 200 nodes make 400 events, a start and a completion each, which is enough for many of them
    // to be handled together.
    constexpr int nodes = 200;
    write_flow("chain.brelkflow", chain_text(nodes));
    const auto started = flows::start_triggered_run(hub_, project(), command("chain.brelkflow"));
    ASSERT_TRUE(started) << started.error().message;
    const auto run = find(started->run_id);
    ASSERT_TRUE(run);
    test_support::run_coroutine(run->recorded().wait());
    EXPECT_EQ(wait_finished(started->run_id).state, "succeeded");
    const auto completed = run->with_state([](const flows::FlowRunState& s) {
        return std::count_if(s.node_states.begin(), s.node_states.end(),
                             [](const auto& entry) { return entry.second.status == "completed"; });
    });
    EXPECT_EQ(completed, nodes);
    // Locked because io_'s thread writes changes_ in the change callback.
    const std::lock_guard lock(mutex_);
    // Each node starts and completes: one change for each of those would be 2 * nodes.
    EXPECT_LT(changes_, nodes);
    // Fewer than 200 changes for 400 events proves the grouping; at least 2 proves that the
    // changes are told at all.
    EXPECT_GE(changes_, 2);
}

// A waited run's log, asked for as soon as the run is recorded, has every line: from the run
// while its lines are being stored, then from the store, the same.
TEST_F(HubRuns, TheLogOfARecordedRunHasEveryLineAtOnce) {
    // 300 nodes write 600 lines: more than one page of 500, and more than go with the row, so the
    // rest is stored after the run is recorded.
    constexpr int nodes = 300;
    write_flow("chain.brelkflow", chain_text(nodes));
    // Repeated because the log may be read before, while or after the rest is stored, depending on
    // timing. The answer has to be the same in each case.
    for (int round = 0; round < 3; ++round) {
        const auto started =
            flows::start_triggered_run(hub_, project(), command("chain.brelkflow"));
        ASSERT_TRUE(started) << started.error().message;
        const auto run = find(started->run_id);
        ASSERT_TRUE(run);
        test_support::run_coroutine(run->recorded().wait());
        auto ask = command("chain.brelkflow");
        ask.action = "flow-logs";
        ask.run_id = started->run_id;
        ask.limit = 500;
        std::vector<tov::FlowLogRow> seen;
        // The request's own offset is the loop variable: the pages start at 0 and 500 and bring
        // 500 and 100 lines.
        for (ask.offset = 0; ask.offset < 2 * nodes; ask.offset += 500) {
            const auto reply = test_support::run_coroutine(verbs::handle_flow_command(ask, hub_));
            ASSERT_TRUE(reply && reply->flow_logs);
            seen.insert(seen.end(), reply->flow_logs->begin(), reply->flow_logs->end());
        }
        ASSERT_EQ(seen.size(), 2U * nodes);
        EXPECT_EQ(seen.front().message, "node Value started");
        // With 600 lines the last number is 600.
        EXPECT_EQ(seen.back().seq, 2 * nodes);
        // From here on the lines are expected in the store, so the rest has to be finished before
        // the query.
        test_support::run_coroutine(flows::lines_stored(*hub_));
        EXPECT_TRUE(run->with_state([](const flows::FlowRunState& s) { return s.logs_saved; }));
        const auto stored = db_->query_flow_logs(started->run_id, 0, 500, std::nullopt);
        const auto more = db_->query_flow_logs(started->run_id, 500, 500, std::nullopt);
        ASSERT_EQ(stored.size() + more.size(), seen.size());
        for (std::size_t i = 0; i < seen.size(); ++i) {
            const stores::FlowLogRow& row = i < stored.size() ? stored[i] : more[i - stored.size()];
            EXPECT_EQ(row.seq, seen[i].seq);
            EXPECT_EQ(row.message, seen[i].message);
            EXPECT_EQ(row.timestamp, seen[i].timestamp);
        }
    }
}

// A waited "flow-run" answers with the run's whole final view, its node list included.
TEST_F(HubRuns, AWaitedRunAnswersWithItsFinalView) {
    write_flow("two.brelkflow",
               flow_text({node("a", "input.value", {{"value", "1"}}), node("b", "json.text")},
                         {link("c1", "a", "value", "b", "in")}));
    const auto reply = run_waited("two.brelkflow");
    ASSERT_TRUE(reply && reply->flow_run) << (reply ? "" : reply.error().message);
    const tov::FlowRunView& answered = *reply->flow_run;
    EXPECT_EQ(answered.state, "succeeded");
    ASSERT_EQ(answered.nodes.size(), 2u);
    EXPECT_EQ(answered.nodes[1].node_id, "b");
    EXPECT_EQ(answered.nodes[1].status, "completed");
    const auto run = find(answered.run_id);
    ASSERT_TRUE(run);
    // The reply was made when the run ended and this view is made afterwards from the run. Being
    // equal, they show that handing the node list to the waiting caller lost nothing.
    EXPECT_EQ(answered, flows::run_view(*run, {}));
    EXPECT_EQ(stored_runs().at(0).nodes, answered.nodes);
}

// A value shown by a preview: the preview's output holds it, the run's record holds it as its
// result (also once stored), and the log names the nodes as the editor does.
TEST_F(HubRuns, APreviewKeepsWhatItShowedAndTheLogNamesNodesByTitle) {
    write_flow("hello.brelkflow",
               flow_text({node("a", "input.value", {{"value", "Hello flow on Linux"}}),
                          node("b", "output.preview")},
                         {link("c1", "a", "value", "b", "value")}));
    const auto reply = run_waited("hello.brelkflow");
    ASSERT_TRUE(reply && reply->flow_run) << (reply ? "" : reply.error().message);
    const tov::FlowRunView& view = *reply->flow_run;
    EXPECT_EQ(view.state, "succeeded");
    EXPECT_TRUE(view.has_result);
    // The result is an object with the preview's port name as its key, while the node output below
    // gives the bare value for the port "value".
    EXPECT_EQ(view.result_json, R"({"value":"Hello flow on Linux"})");
    const auto stored = stored_runs();
    ASSERT_EQ(stored.size(), 1U);
    EXPECT_TRUE(stored[0].has_result);
    EXPECT_EQ(stored[0].result_json, view.result_json);

    auto output = command("hello.brelkflow");
    output.action = "flow-node-output";
    output.run_id = view.run_id;
    output.node_id = "b";
    const auto shown = test_support::run_coroutine(verbs::handle_flow_command(output, hub_));
    ASSERT_TRUE(shown && shown->node_output);
    ASSERT_EQ(shown->node_output->ports.size(), 1U);
    EXPECT_EQ(shown->node_output->ports[0].port, "value");
    EXPECT_EQ(shown->node_output->ports[0].value, "Hello flow on Linux");

    std::vector<std::string> lines;
    // Puts the node id before each message, with "-" for a line without a node, so one comparison
    // covers both.
    for (const auto& line : db_->query_flow_logs(view.run_id, 0, 500, std::nullopt))
        lines.push_back(line.node_id.value_or("-") + "|" + line.message);
    ASSERT_EQ(lines.size(), 4U);
    EXPECT_EQ(lines[0], "a|node Value started");
    // Compared only up to the opening bracket, as what follows is not fixed; the whole line is
    // printed if the check fails.
    EXPECT_TRUE(lines[1].starts_with("a|node Value completed (")) << lines[1];
    EXPECT_EQ(lines[2], "b|node Preview started");
    EXPECT_TRUE(lines[3].starts_with("b|node Preview completed (")) << lines[3];
}

TEST_F(HubRuns, AFailingNodeFailsTheRunWithoutAFlowRunReport) {
    write_flow("bad.brelkflow", flow_text({shell("a", "echo oops >&2; exit 3")}));
    const auto started = flows::start_triggered_run(hub_, project(), command("bad.brelkflow"));
    ASSERT_TRUE(started) << started.error().message;
    const auto view = wait_finished(started->run_id);
    EXPECT_EQ(view.state, "failed");
    EXPECT_EQ(view.failed_node_id, "a");
    ASSERT_TRUE(view.error);
    // The message is found in the run's view although whole_flow_end gives no error for a failed
    // report, so it must reach the run by another way, and that end must not wipe it out.
    EXPECT_NE(view.error->find("exited with code 3"), std::string::npos) << *view.error;
    ASSERT_TRUE(view.finished);
    EXPECT_EQ(view.finished->reason, "flow_failed");
    // A node that fails is an ordinary outcome of a run. It is shown in the run and not written to
    // the hub's failure log, unlike the defect in the next test.
    EXPECT_TRUE(failures().empty());
    EXPECT_EQ(stored_runs().at(0).state, "failed");
}

TEST_F(HubRuns, AValidationErrorFailsTheRunAndIsReported) {
    // A flow entry without a flow result breaks the contract: 1 entry, 0 results. The file itself
    // can be read, so the start succeeds and the defect appears as the end of the run.
    write_flow("contract.brelkflow", flow_text({node("in", "flow.input")}));
    const auto started = flows::start_triggered_run(hub_, project(), command("contract.brelkflow"));
    ASSERT_TRUE(started) << started.error().message;
    const auto view = wait_finished(started->run_id);
    const std::string text =
        "Contract/graph defect (BRELK020): A contracted flow requires exactly one flow entry and "
        "one flow result "
        "(found 1 entry, 0 result).";
    EXPECT_EQ(view.state, "failed");
    EXPECT_EQ(view.error, text);
    // The same text as in the view, with the operation in front. Exactly one entry is expected.
    EXPECT_EQ(failures(), std::vector<std::string>{"flow-run: " + text});
}

TEST_F(HubRuns, ACancelledRunEndsCancelledAndIsNotReported) {
    // exec replaces the shell with sleep, so the process that is cancelled is the sleeping one
    // itself and not a shell with a child left behind.
    write_flow("slow.brelkflow", flow_text({shell("a", "exec sleep 30")}));
    auto c = command("slow.brelkflow");
    c.trigger_source = "timer";
    c.trigger_id = "t1";
    const auto started = flows::start_triggered_run(hub_, project(), c);
    ASSERT_TRUE(started) << started.error().message;
    EXPECT_EQ(started->trigger_source, "timer");
    const auto run = find(started->run_id);
    ASSERT_TRUE(run);
    // Waits until the node is running, so that the cancel meets a live process and not a run that
    // has yet to begin.
    wait_for([&] {
        return run->with_state([](const flows::FlowRunState& s) {
            const auto found = s.node_states.find("a");
            return found != s.node_states.end() && found->second.status == "running";
        });
    });
    flows::cancel_run(*run);
    const auto view = wait_finished(started->run_id);
    EXPECT_EQ(view.state, "cancelled");
    EXPECT_EQ(view.error, "Execution cancelled.");
    // A cancelled run has no finished record, whereas a succeeded or failed one carries a reason.
    // It is still stored in the history.
    EXPECT_FALSE(view.finished);
    EXPECT_TRUE(failures().empty());
    EXPECT_EQ(stored_runs().at(0).state, "cancelled");
}

TEST_F(HubRuns, AStoreThatCannotBeWrittenStillEndsTheRun) {
    // Done after SetUp has opened the store, so the table is gone only when the run's log is to be
    // saved.
    db_test::exec(data_.path() / "automation.sqlite", "DROP TABLE flow_logs");
    write_flow("ok.brelkflow", flow_text({shell("a", "printf hi")}));
    const auto started = flows::start_triggered_run(hub_, project(), command("ok.brelkflow"));
    ASSERT_TRUE(started) << started.error().message;
    const auto view = wait_finished(started->run_id);
    EXPECT_EQ(view.state, "succeeded");
    const auto logged = failures();
    ASSERT_EQ(logged.size(), 1U);
    // rfind with position 0 tests for a prefix. The rest of the text is the store's own message
    // and is left open.
    EXPECT_EQ(logged[0].rfind("flow-journal: ", 0), 0U) << logged[0];
    EXPECT_FALSE(find(started->run_id)->with_state([](const flows::FlowRunState& s) {
        return s.logs_saved;
    }));
}

// Lines the store refuses after the run's row was stored take the row with them: the history
// holds the run with all its lines or not at all.
TEST_F(HubRuns, LinesThatCannotBeStoredLeaveNoRow) {
    // Lines up to number 500 are accepted, so the row and its first lines go in and the refusal
    // hits the rest. 600 lines are needed for that, hence the 300 nodes below.
    db_test::exec(data_.path() / "automation.sqlite",
                  "CREATE TRIGGER refuse BEFORE INSERT ON flow_logs WHEN NEW.seq > 500 "
                  "BEGIN SELECT RAISE(ABORT, 'no room'); END;");
    write_flow("chain.brelkflow", chain_text(300));
    const auto started = flows::start_triggered_run(hub_, project(), command("chain.brelkflow"));
    ASSERT_TRUE(started) << started.error().message;
    EXPECT_EQ(wait_finished(started->run_id).state, "succeeded");
    // The run is told as finished before its remaining lines are tried. Without this wait the row
    // could still be there when the history is read.
    test_support::run_coroutine(flows::lines_stored(*hub_));
    EXPECT_TRUE(stored_runs().empty());
    EXPECT_EQ(db_test::number(data_.path() / "automation.sqlite", "SELECT count(*) FROM flow_logs"),
              0);
    const auto run = find(started->run_id);
    ASSERT_TRUE(run);
    // All 600 lines are back to being held by the run alone, including those the store had
    // accepted and then gave up with the row.
    EXPECT_EQ(flows::buffered_log_entries(*run).size(), 600U);
    EXPECT_EQ(flows::run_view(*run, {}).log_count, 600);
    EXPECT_FALSE(run->with_state([](const flows::FlowRunState& s) { return s.logs_saved; }));
    const auto logged = failures();
    ASSERT_EQ(logged.size(), 1U);
    EXPECT_NE(logged[0].find("no room"), std::string::npos) << logged[0];
}

TEST_F(HubRuns, BreakpointsStopOnlyManualRunsWithoutARoutine) {
    // The two nodes are not connected, and the breakpoint on b is the only thing that can hold the
    // flow up.
    write_flow("bp.brelkflow", flow_text({shell("a", "printf a"), shell("b", "printf b")}));
    auto manual = command("bp.brelkflow");
    manual.breakpoints = std::vector<std::string>{"b"};
    const auto paused = flows::start_triggered_run(hub_, project(), manual);
    ASSERT_TRUE(paused) << paused.error().message;
    EXPECT_EQ(paused->breakpoints, std::vector<std::string>{"b"});
    const auto run = find(paused->run_id);
    EXPECT_TRUE(run->control()->has_breakpoint("b"));
    // The run stays paused until it is cancelled at the end of the test, so the second run is
    // started while the first still waits at b.
    wait_for([&] { return run->state() == "paused"; });
    EXPECT_EQ(run->with_state([](const flows::FlowRunState& s) { return s.paused_node_id; }), "b");

    auto routine = command("bp.brelkflow");
    routine.trigger_source = "timer";
    routine.trigger_id = "t1";
    const auto through = flows::start_triggered_run(hub_, project(), routine);
    ASSERT_TRUE(through) << through.error().message;
    // The second run lists the breakpoint as well but does not stop there: what counts is its
    // timer trigger, not a missing breakpoint.
    EXPECT_EQ(through->breakpoints, std::vector<std::string>{"b"});
    EXPECT_EQ(wait_finished(through->run_id).state, "succeeded");

    // Cancelling has to work on a paused run too, without it being resumed first.
    flows::cancel_run(*run);
    EXPECT_EQ(wait_finished(paused->run_id).state, "cancelled");
}

TEST_F(HubRuns, StartErrorsLeaveNoRun) {
    write_flow("ok.brelkflow", flow_text({shell("a", "printf hi")}));
    write_flow("broken.brelkflow", "nodes: [");
    struct Case {
        std::optional<std::string> flow_path;
        std::optional<std::string> node_id;
        std::string error;
    };
    // Each case breaks one thing and has the rest in order. An empty node id is treated like a
    // missing one, and the path is checked even though a node is given.
    const std::vector<Case> cases{
        {std::nullopt, "a", "Flow path is required."},
        {"none.brelkflow", "a", "No such file or directory"},
        {"ok.brelkflow", std::nullopt, "Missing nodeId."},
        {"ok.brelkflow", "", "Missing nodeId."},
    };
    for (const auto& c : cases) {
        auto request = command("");
        request.flow_path = c.flow_path;
        request.node_id = c.node_id;
        const auto started = flows::start_run(hub_, project(), request, false);
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error().message, c.error);
    }
    // Text that cannot be read as a flow is refused at the start, so no run is made, unlike the
    // contract defect above, which fails a run that has started.
    EXPECT_FALSE(flows::start_triggered_run(hub_, project(), command("broken.brelkflow")));

    flows::close_hub(*hub_);
    auto request = command("ok.brelkflow");
    request.node_id = "a";
    // Given so that the check of the hub's state below can show that a refused start does not
    // leave its breakpoints behind.
    request.breakpoints = std::vector<std::string>{"a"};
    // Both ways of starting, a whole flow and a node's replay, have to refuse with the same
    // message once the hub is closed.
    for (const auto& started : {flows::start_triggered_run(hub_, project(), request),
                                flows::start_run(hub_, project(), request, true)}) {
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error().message, "FlowHub is closed.");
    }
    hub_->with_state([](const flows::FlowHubState& s) {
        EXPECT_TRUE(s.runs.empty());
        EXPECT_TRUE(s.latest_by_flow.empty());
        EXPECT_TRUE(s.breakpoints.empty());
    });
    const std::lock_guard lock(mutex_);
    // Neither the refused starts nor closing the hub may tell of a change, since nothing in it has
    // changed.
    EXPECT_EQ(changes_, 0);
}

TEST_F(HubRuns, OneNodeRunsAloneAndReplaysWithTheLatestRunsValues) {
    // a prints a text that b (a shell reading its standard input) echoes.
    write_flow("pair.brelkflow",
               flow_text({shell("a", "printf from-a"), shell("b", "cat; printf ' {{var.WHO}}'")},
                         {link("c1", "a", "stdout", "b", "stdin")}));
    auto whole = command("pair.brelkflow");
    whole.variables = tov::codec::TextMap{{"WHO", "whole"}};
    const auto first = flows::start_triggered_run(hub_, project(), whole);
    ASSERT_TRUE(first) << first.error().message;
    // The replay takes its input from this run's outputs, so the run has to be finished first.
    EXPECT_EQ(wait_finished(first->run_id).state, "succeeded");

    auto replay = command("pair.brelkflow");
    replay.node_id = "b";
    replay.variables = tov::codec::TextMap{{"WHO", "replay"}};
    // The last argument asks for a replay with the latest run's values. The call further down
    // passes false and brings its own inputs.
    const auto replayed = flows::start_run(hub_, project(), replay, true);
    ASSERT_TRUE(replayed) << replayed.error().message;
    EXPECT_EQ(replayed->trigger_source, "manual");
    const auto run = find(replayed->run_id);
    wait_saved(run);
    EXPECT_EQ(run->state(), "succeeded");
    const auto store = run->with_state([](const flows::FlowRunState& s) { return s.output_store; });
    // b prints its input and then the variable: "from-a" comes from the whole run, " replay" from
    // this request, so the variables are not taken over from the earlier run.
    EXPECT_EQ(store->find("b", "stdout"), json("from-a replay"));
    EXPECT_EQ(store->find("a", "stdout"), json("from-a"));  // shared with the whole run

    // Run alone, b gets its input from the request and a fresh store.
    auto alone = command("pair.brelkflow");
    alone.node_id = "b";
    alone.inputs = tov::codec::TextMap{{"stdin", "given"}};
    alone.variables = tov::codec::TextMap{{"WHO", "alone"}};
    const auto single = flows::start_run(hub_, project(), alone, false);
    ASSERT_TRUE(single) << single.error().message;
    const auto single_run = find(single->run_id);
    wait_saved(single_run);
    EXPECT_EQ(single_run->state(), "succeeded");
    const auto own =
        single_run->with_state([](const flows::FlowRunState& s) { return s.output_store; });
    // The same script gives "given" from the request's inputs and " alone" from its variables.
    // Nothing from a is found in this store, so the run did not touch the shared one.
    EXPECT_EQ(own->find("b", "stdout"), json("given alone"));
    EXPECT_FALSE(own->find("a", "stdout"));

    // Saved once each, without a run-finished callback for single-node runs.
    EXPECT_EQ(stored_runs().size(), 3U);
    EXPECT_EQ(finished_.size(), 1U);
    EXPECT_TRUE(failures().empty());
}

TEST_F(HubRuns, ARefusedNodeFailsItsRunAndIsReported) {
    write_flow("p.brelkflow", flow_text({node("p", "process.start", {{"command", "sleep"}})}));
    auto request = command("p.brelkflow");
    request.node_id = "p";
    // The start succeeds because the node exists; the refusal comes from the run itself, so it
    // ends as "failed" and gets its row in the history like others.
    const auto started = flows::start_run(hub_, project(), request, false);
    ASSERT_TRUE(started) << started.error().message;
    const auto run = find(started->run_id);
    wait_saved(run);
    const std::string text =
        "Node 'p' (process.start) is non-replayable: it cannot be run or replayed in single-node "
        "debug (its "
        "lifecycle side effects require the scheduler).";
    const auto view = flows::run_view(*run, {});
    EXPECT_EQ(view.state, "failed");
    EXPECT_EQ(view.error, text);
    // Single-node errors are logged under "flow-run-node", those of whole flows under "flow-run".
    EXPECT_EQ(failures(), std::vector<std::string>{"flow-run-node: " + text});
    EXPECT_EQ(stored_runs().at(0).state, "failed");
}

TEST_F(HubRuns, ACancelledNodeRunEndsCancelled) {
    write_flow("slow.brelkflow", flow_text({shell("a", "exec sleep 30")}));
    auto request = command("slow.brelkflow");
    request.node_id = "a";
    const auto started = flows::start_run(hub_, project(), request, false);
    ASSERT_TRUE(started) << started.error().message;
    const auto run = find(started->run_id);
    // Cancelled right after the start, without waiting for the node to run, so the expected end
    // must not depend on how far the node has come.
    flows::cancel_run(*run);
    wait_saved(run);
    const auto view = flows::run_view(*run, {});
    EXPECT_EQ(view.state, "cancelled");
    ASSERT_EQ(view.nodes.size(), 1U);
    // The node itself is shown as skipped, while the run is shown as cancelled.
    EXPECT_EQ(view.nodes[0].status, "skipped");
    EXPECT_TRUE(failures().empty());
}

}  // namespace
}  // namespace brelk::host
