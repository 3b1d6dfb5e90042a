// A hosted run's record as execution events, node outcomes and run ends change it: node
// states, the capped log, captured output, the result and the attention item.
#include "flows/flow_progress.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brelk/flow_engine/execution_events.hpp"
#include "flows/flow_events.hpp"
#include "flows/flow_logs.hpp"

namespace brelk::host {
namespace {

namespace ev = flow::events;
using nlohmann::json;

// Fills only the header fields that a test left empty, so a test names just what it checks. The
// control is null, so tests that need breakpoints, a stop signal or the event sink build their run
// another way.
std::shared_ptr<flows::FlowRun> make_run(flows::FlowRunHeader header = {}) {
    if (header.run_id.empty()) header.run_id = "r1";
    if (header.project.empty()) header.project = "/p";
    if (header.flow_path.empty()) header.flow_path = "/p/a.brelkflow";
    return std::make_shared<flows::FlowRun>(
        std::move(header), nullptr,
        flow::executor::RunStart{.started_at = std::chrono::system_clock::now()});
}

// Flattens each line to "level|node|message", with "-" where a line belongs to no node. It reads
// through buffered_log_entries, so a log that dropped lines would also show its closing limit line
// here.
std::vector<std::string> messages(const flows::FlowRun& run) {
    std::vector<std::string> out;
    for (const auto& line : flows::buffered_log_entries(run))
        out.push_back(line.level + "|" + line.node_id.value_or("-") + "|" + line.message);
    return out;
}

// Returns a copy of the state taken inside with_state. A test has to call it again after further
// events to see what they changed.
flows::FlowRunState state_of(const flows::FlowRun& run) {
    return run.with_state([](const flows::FlowRunState& s) { return s; });
}

TEST(FlowRunLog, TheLineAfterTenThousandIsCountedAndSummedUpOnce) {
    auto run = make_run();
    // One more event than the log holds. The last one must still report a change, although its
    // line is only counted and not stored.
    for (int i = 0; i < 10001; ++i) {
        const bool changed = flows::apply_execution_event(*run, ev::NodeStarted{"n"});
        ASSERT_TRUE(changed);
    }
    const flows::FlowRunState s = state_of(*run);
    ASSERT_EQ(s.log_lines.size(), 10000u);
    EXPECT_EQ(s.log_lines.front().seq, 1);
    EXPECT_EQ(s.log_lines.back().seq, 10000);
    EXPECT_EQ(s.dropped_log_lines, 1u);

    // The closing line is not among the stored ones: it is made when the log is read and takes the
    // next number, 10000 + 1 = 10001.
    const auto lines = flows::buffered_log_entries(*run);
    ASSERT_EQ(lines.size(), 10001u);
    EXPECT_EQ(lines.back().seq, 10001);
    EXPECT_EQ(lines.back().level, "warn");
    EXPECT_FALSE(lines.back().node_id);
    EXPECT_EQ(lines.back().message, "Log limit reached (10000); 1 additional entries omitted.");
    EXPECT_EQ(flows::run_view(*run, {}).log_count, 10001);

    // The number passed is the count of saved lines with the limit line included. Saving empties
    // the buffer and resets the dropped count, so the view can no longer add these up and must
    // still answer 10001. The sequence stays at 10000, the last number given to a stored line.
    flows::mark_logs_saved(*run, 10001);
    const flows::FlowRunState saved = state_of(*run);
    EXPECT_TRUE(saved.log_lines.empty());
    EXPECT_TRUE(saved.logs_saved);
    EXPECT_EQ(saved.dropped_log_lines, 0u);
    EXPECT_EQ(saved.log_sequence, 10000u);
    EXPECT_EQ(flows::run_view(*run, {}).log_count, 10001);
}

TEST(FlowRunLog, CountWhileRunningIncludesTheLimitLine) {
    auto run = make_run();
    run->with_state([](flows::FlowRunState& s) {
        for (int i = 0; i < 10003; ++i) flows::push_run_log(s, "info", std::nullopt, "x");
        EXPECT_EQ(s.dropped_log_lines, 3u);
    });
    EXPECT_EQ(flows::run_view(*run, {}).log_count, 10001);
    EXPECT_EQ(flows::buffered_log_entries(*run).back().message,
              "Log limit reached (10000); 3 additional entries omitted.");
}

// A long message keeps its first bytes; the lines together stay within their budget.
TEST(FlowRunLog, LongMessagesAreCutAndTheirSumIsBounded) {
    auto run = make_run();
    run->with_state([](flows::FlowRunState& s) {
        // One single-byte letter and 5000 two-byte characters make 10001 bytes. The leading "a"
        // puts each accented character at an odd offset, so a cut at an even offset would fall in
        // the middle of one.
        std::string accented = "a";
        for (int i = 0; i < 5000; ++i) accented += "\xc3\xa9";
        flows::push_run_log(s, "info", "n", accented);
        const std::string& cut = s.log_lines.back().message;
        EXPECT_LE(cut.size(), flows::kLogMessageLimit);
        // The message must end in a whole accented character followed by the ellipsis. The
        // ellipsis takes three bytes in UTF-8, and the size limit checked above includes them.
        EXPECT_TRUE(cut.ends_with("\xc3\xa9\u2026")) << cut.substr(cut.size() - 8);
        for (std::size_t i = 0; i < flows::kLogLineLimit; ++i)
            flows::push_run_log(s, "info", "n", std::string(8000, 'x'));
        // The sum may pass the text budget by at most one message.
        EXPECT_LE(s.log_bytes, flows::kLogTextLimit + flows::kLogMessageLimit);
        // The text budget has to run out before the line limit does, otherwise this test would
        // only repeat the check on the number of lines.
        EXPECT_LT(s.log_lines.size(), flows::kLogLineLimit);
        // One accented line and kLogLineLimit long ones were pushed. Each is either stored or
        // counted as dropped, so none may vanish without a trace.
        EXPECT_EQ(s.log_lines.size() + s.dropped_log_lines, flows::kLogLineLimit + 1);
    });
}

// Lines as long as a node's sink hands over: what the cut messages hold in memory, not
// only their lengths, stays within the log's budget.
TEST(FlowRunLog, CutMessagesHoldNoMoreThanTheirText) {
    auto run = make_run();
    run->with_state([](flows::FlowRunState& s) {
        // 2000 messages of 64 KiB are 125 MiB before cutting. A string shortened in place usually
        // keeps its old buffer, so size alone would not show the memory still held; capacity does.
        for (int i = 0; i < 2000; ++i)
            flows::push_run_log(s, "info", "n", std::string(64 * 1024, 'x'));
        std::size_t held = 0;
        for (const auto& line : s.log_lines) held += line.message.capacity();
        // Guards the check below it, which would also pass if the log stored next to nothing.
        EXPECT_GT(s.log_lines.size(), 100u);
        EXPECT_LE(held, flows::kLogTextLimit + 2 * flows::kLogMessageLimit);
    });
}

TEST(FlowRunEvents, EachEventChangesTheRecordAsItsRowSays) {
    auto run = make_run();
    // The flag is the expected return value, whether the record changed. Progress changes the
    // node's status without writing a log line, and a finished node run counts only when it is
    // being retried: the same event with the status failed changes nothing.
    const std::vector<std::pair<flow::ExecutionEvent, bool>> events{
        {ev::NodeStarted{"a"}, true},
        {ev::NodeRunStarted{"a", 1, 1}, false},
        {ev::NodeProgress{"b", "2/5"}, true},
        {ev::NodeCompleted{"a", 12, {{"out", json("v")}}, {"first", "second"}}, true},
        {ev::NodeFailed{"c", 5, "boom"}, true},
        {ev::NodeFailed{"d", 6, "later"}, true},
        {ev::ScopeTeardownStarted{"s1", "x"}, false},
        {ev::ScopeTeardownFailed{"s1", "gone"}, true},
        {ev::ScopeTeardownCompleted{"s1"}, false},
        {ev::NodeRunFinished{"a", "why", 3, 1, ev::RunStatus::retrying}, true},
        {ev::NodeRunFinished{"a", std::nullopt, 3, 1, ev::RunStatus::failed}, false},
        {ev::ExecutionFinished{10, true}, false},
    };
    for (const auto& [event, changes] : events) {
        SCOPED_TRACE(event.index());
        EXPECT_EQ(flows::apply_execution_event(*run, event), changes);
    }
    // The order is that of the events. Each warning of a completed node becomes a line of its own
    // after the completion line, and a scope's failure carries no node, hence the "-".
    EXPECT_EQ(messages(*run), (std::vector<std::string>{
                                  "info|a|node a started",
                                  "info|a|node a completed (12ms)",
                                  "warn|a|first",
                                  "warn|a|second",
                                  "error|c|node c failed (5ms): boom",
                                  "error|d|node d failed (6ms): later",
                                  "warn|-|scope s1 teardown failed: gone",
                                  "warn|a|retrying node a: why",
                              }));
    const flows::FlowRunState s = state_of(*run);
    // Node d failed after c, and the first failure is the one that stays.
    EXPECT_EQ(s.failed_node_id, "c");
    // The retry event for a came after its completion and wrote a log line, but it does not move
    // the node's status back.
    EXPECT_EQ(s.node_states.at("a").status, "completed");
    EXPECT_EQ(s.node_states.at("a").elapsed_ms, 12);
    // The progress text itself becomes the status, and no time is recorded since the node has not
    // ended.
    EXPECT_EQ(s.node_states.at("b").status, "2/5");
    EXPECT_FALSE(s.node_states.at("b").elapsed_ms);
    EXPECT_EQ(s.node_states.at("c").error, "boom");
    EXPECT_EQ(s.output_store->find("a", "out"), json("v"));
    EXPECT_EQ(s.output_revision, 3u);
    EXPECT_EQ(s.state, "running");
}

// Each text is both captured and logged. Chunks of one stream are joined by a line break, the two
// streams are kept apart, and error output is logged as "warn". The output revision rises once for
// each text, so three events give 3.
TEST(FlowRunEvents, NodeTextIsCapturedPerStreamAndLogged) {
    auto run = make_run();
    flows::apply_execution_event(*run, ev::NodeLog{"n", "a", 1, false});
    flows::apply_execution_event(*run, ev::NodeLog{"n", "b", 1, false});
    flows::apply_execution_event(*run, ev::NodeLog{"n", "oops", 1, true});
    const flows::FlowRunState s = state_of(*run);
    EXPECT_EQ(s.standard_output.at("n"), "a\nb");
    EXPECT_EQ(s.standard_error.at("n"), "oops");
    EXPECT_EQ(s.output_revision, 3u);
    EXPECT_EQ(messages(*run), (std::vector<std::string>{"info|n|a", "info|n|b", "warn|n|oops"}));
}

TEST(FlowRunEvents, CapturedTextKeepsItsLastBytesOnACharacterBoundary) {
    struct Case {
        const char* name;
        std::string chunk;
        std::size_t kept;
    };
    // Longer than the kept tail, with a different last byte, so keeping the beginning instead of
    // the end would show in the comparison.
    std::string plain(300000, 'x');
    plain.back() = 'z';
    // A two-byte character that the cut would split starts 1 byte before the cut.
    std::string split(300000 - flows::kCapturedTailBytes - 1, 'x');
    // The character starts at 300000 - kCapturedTailBytes - 1, so its second byte is the first one
    // inside the tail. That stray byte has to go too, which leaves kCapturedTailBytes - 1 bytes,
    // all of them "y".
    split += "\xC3\xA4";
    split.resize(300000, 'y');
    for (const Case& c : {Case{"plain", plain, flows::kCapturedTailBytes},
                          Case{"split", split, flows::kCapturedTailBytes - 1}}) {
        SCOPED_TRACE(c.name);
        std::string captured;
        flows::append_captured(captured, c.chunk);
        EXPECT_EQ(captured.size(), c.kept);
        // The captured text must be an exact suffix of the chunk, with no mark added where it was
        // cut.
        EXPECT_EQ(captured, c.chunk.substr(c.chunk.size() - c.kept));
    }
}

TEST(FlowRunDebug, PausesShowTheInputsAsTextAndResumesClearThem) {
    auto hub = std::make_shared<flows::FlowHub>();
    int notified = 0;
    flows::set_change_callback(*hub, [&] { ++notified; });
    auto control = flow::executor::ExecutionControl::create();
    // Only b has a breakpoint. The log tells the two kinds of pause apart by this: b is "paused on
    // breakpoint", while d below is "paused after a step".
    control->set_breakpoint("b", true);
    auto run = std::make_shared<flows::FlowRun>(
        flows::FlowRunHeader{.run_id = "r1", .project = "/p", .flow_path = "/p/a.brelkflow"},
        control, flow::executor::RunStart{.started_at = std::chrono::system_clock::now()});
    flows::on_run_event(*hub, *run,
                        ev::Paused{"b", {{"t", json("text")}, {"n", json(3)}, {"z", nullptr}}});
    // A second pause at the same node replaces the inputs of the first instead of adding to them,
    // so "t", "n" and "z" are gone and only "only" is left. The array is shown as compact JSON
    // text.
    flows::on_run_event(*hub, *run, ev::Paused{"b", {{"only", json::array({1, "x"})}}});
    flows::FlowRunState s = state_of(*run);
    EXPECT_EQ(s.state, "paused");
    EXPECT_EQ(s.paused_node_id, "b");
    EXPECT_EQ(s.paused_inputs, (tov::codec::TextMap{{"only", "[1,\"x\"]"}}));
    EXPECT_EQ(s.node_states.size(), 1u);
    // The attention is asked of the run while it is paused, before the resume below clears the
    // pause.
    EXPECT_EQ(flows::run_attention(*run)->reason, "flow_paused");

    flows::on_run_event(*hub, *run, ev::Resumed{"b"});
    s = state_of(*run);
    EXPECT_EQ(s.state, "running");
    EXPECT_FALSE(s.paused_node_id);
    EXPECT_FALSE(s.paused_inputs);
    // Resuming clears the pause held by the run, but not the node's own status. That keeps saying
    // "paused" until some later event of the node changes it.
    EXPECT_EQ(s.node_states.at("b").status, "paused");

    flows::on_run_event(*hub, *run, ev::Stepped{"c"});
    flows::on_run_event(*hub, *run, ev::Paused{"d", {}});
    flows::on_run_event(*hub, *run, ev::Resumed{"d"});
    flows::on_run_event(*hub, *run, ev::Aborted{});
    flows::on_run_event(*hub, *run, ev::ExecutionFinished{1, false});  // changes nothing
    // Three pauses, two resumes, one step and one abort make 7. The final event changes nothing
    // and so must not notify.
    EXPECT_EQ(notified, 7);
    // The abort is logged but does not end the run. The state leaves "running" only when the run's
    // end is recorded, as finish_run does.
    EXPECT_EQ(state_of(*run).state, "running");
    EXPECT_EQ(messages(*run), (std::vector<std::string>{
                                  "info|b|paused on breakpoint at b",
                                  "info|b|paused on breakpoint at b",
                                  "info|b|resumed from b",
                                  "info|c|stepped over c",
                                  "info|d|paused after a step, at d",
                                  "info|d|resumed from d",
                                  "warn|-|debug session aborted",
                              }));
}

// Text is shown without quotes, a number as its JSON text and null as an empty string. The run has
// no control, so a pause must be recorded without one to ask about breakpoints.
TEST(FlowRunDebug, FirstPauseInputsRenderTextNumberAndNull) {
    auto hub = std::make_shared<flows::FlowHub>();
    auto run = make_run();
    flows::on_run_event(*hub, *run,
                        ev::Paused{"b", {{"t", json("a b")}, {"n", json(3)}, {"z", nullptr}}});
    EXPECT_EQ(state_of(*run).paused_inputs,
              (tov::codec::TextMap{{"t", "a b"}, {"n", "3"}, {"z", ""}}));
}

// The log is filled exactly to its limit, so nothing is dropped before the two debug events. Both
// then only raise the count, which shows that debug lines obey the same limit as the others.
TEST(FlowRunDebug, AFullLogOnlyCountsDebugLines) {
    auto hub = std::make_shared<flows::FlowHub>();
    auto run = make_run();
    run->with_state([](flows::FlowRunState& s) {
        for (std::size_t i = 0; i < flows::kLogLineLimit; ++i)
            flows::push_run_log(s, "info", std::nullopt, "x");
    });
    flows::on_run_event(*hub, *run, ev::Paused{"b", {}});
    flows::on_run_event(*hub, *run, ev::Aborted{});
    EXPECT_EQ(state_of(*run).dropped_log_lines, 2u);
}

TEST(FlowRunDebug, TheSinkKeepsNeitherRunNorHubAliveAndDropsLateEvents) {
    auto hub = std::make_shared<flows::FlowHub>();
    int notified = 0;
    flows::set_change_callback(*hub, [&] { ++notified; });
    auto control = flow::executor::ExecutionControl::create();
    // create_run also connects the control's events to the run and the hub, which the runs made
    // directly in other tests lack. That is why emit_event on the control is enough to change the
    // record and notify the hub.
    auto run = flows::create_run(
        hub, flows::FlowRunHeader{.run_id = "r", .project = "/p", .flow_path = "/p/a.brelkflow"},
        control);
    EXPECT_EQ(run->control(), control);
    EXPECT_EQ(run->state(), "running");
    flow::executor::emit_event(*control, ev::NodeStarted{"a"});
    EXPECT_EQ(notified, 1);
    EXPECT_EQ(state_of(*run).node_states.at("a").status, "running");
    // The run holds its control, so a sink that held the run strongly would close a cycle and
    // neither would be freed. Dropping the test's only reference must therefore destroy the run at
    // once.
    std::weak_ptr<flows::FlowRun> weak = run;
    run.reset();
    EXPECT_TRUE(weak.expired());
    // The control outlives the run here and can still emit. The event must be dropped without a
    // notification, although the hub is still alive.
    flow::executor::emit_event(*control, ev::NodeStarted{"b"});
    EXPECT_EQ(notified, 1);
}

TEST(FlowRunCancel, AbortsTheControlAndRaisesTheStopSignal) {
    auto hub = std::make_shared<flows::FlowHub>();
    auto control = flow::executor::ExecutionControl::create();
    auto run = flows::create_run(
        hub, flows::FlowRunHeader{.run_id = "r", .project = "/p", .flow_path = "/p/a.brelkflow"},
        control);
    // A pause is left pending so that the test can see the cancel clear it.
    control->set_pending_pause({"b", {}});
    flows::cancel_run(*run);
    // Both signals have to be raised, the run's own and the control's, since work may be waiting
    // on either of them.
    EXPECT_TRUE(run->stop().is_cancelled());
    EXPECT_TRUE(control->stop_signal().is_cancelled());
    EXPECT_FALSE(control->pending_pause());
    // The line comes from the abort, and there is just one, so cancelling must not log a second
    // line of its own.
    EXPECT_EQ(messages(*run), std::vector<std::string>{"warn|-|debug session aborted"});
}

TEST(FlowRunCancel, LeavesAnEndedRunAsItIs) {
    auto hub = std::make_shared<flows::FlowHub>();
    auto control = flow::executor::ExecutionControl::create();
    auto run = flows::create_run(
        hub, flows::FlowRunHeader{.run_id = "r", .project = "/p", .flow_path = "/p/a.brelkflow"},
        control);
    // The run is ended first. Cancelling afterwards must leave the log, the state and both stop
    // signals as they are, otherwise a finished run could look cancelled.
    flows::finish_run(*run, "succeeded", flows::ExecutionResult{.elapsed_ms = 5}, std::nullopt);
    const auto logged = messages(*run);
    flows::cancel_run(*run);
    EXPECT_EQ(messages(*run), logged);
    EXPECT_EQ(state_of(*run).state, "succeeded");
    EXPECT_FALSE(run->stop().is_cancelled());
    EXPECT_FALSE(control->stop_signal().is_cancelled());
}

// Takes the ports by value so that the JSON values can be moved out of them.
flow::NodeOutcome outcome_with(std::map<std::string, std::vector<json>> ports) {
    flow::NodeOutcome outcome;
    for (auto& [port, values] : ports) {
        // Looking up the port creates its entry even when it has no values. The test below needs
        // that for "none", which must be stored as null and not be absent.
        auto& list = outcome.outputs[port];
        for (auto& value : values) list.push_back(flow::PortValue{.value = std::move(value)});
    }
    return outcome;
}

TEST(FlowRunSingleNode, SuccessStoresNullOneValueOrAnArrayPerPort) {
    auto run = make_run();
    // Set by hand, because nothing here pauses the run; it lets the test see that the outcome
    // clears a leftover pause.
    run->with_state([](flows::FlowRunState& s) { s.paused_node_id = "x"; });
    flows::apply_node_outcome(
        *run, "b",
        outcome_with({{"none", {}}, {"one", {json(1)}}, {"many", {json(1), json("2"), nullptr}}}),
        std::nullopt, 42);
    const flows::FlowRunState s = state_of(*run);
    EXPECT_EQ(s.state, "succeeded");
    EXPECT_EQ(s.elapsed_ms, 42u);
    EXPECT_TRUE(s.finished_at);
    EXPECT_FALSE(s.paused_node_id);
    EXPECT_EQ(s.node_states.at("b").status, "completed");
    // The number of values decides the stored form: none gives null, one gives the bare value, and
    // three give an array in their order, where a null among them stays an element.
    EXPECT_EQ(s.output_store->find("b", "none"), json(nullptr));
    EXPECT_EQ(s.output_store->find("b", "one"), json(1));
    EXPECT_EQ(s.output_store->find("b", "many"), json::array({1, "2", nullptr}));
    // Three ports are stored, yet the revision rises once, for the outcome as a whole.
    EXPECT_EQ(s.output_revision, 1u);
    // Running one node by itself leaves neither an attention item nor a result, even when it
    // succeeds. Its end still shows in the completion signal.
    EXPECT_FALSE(s.finished_attention);
    EXPECT_FALSE(s.result_json);
    EXPECT_TRUE(run->completion().is_cancelled());
    EXPECT_EQ(messages(*run), std::vector<std::string>{"info|b|node b completed (42ms)"});
}

TEST(FlowRunSingleNode, FailuresEndCancelledOrFailed) {
    struct Case {
        const char* name;
        std::optional<flow::NodeOutcome> outcome;
        std::optional<std::string> error;
        const char* state;
        const char* status;
        std::optional<std::string> recorded;
        const char* line;
    };
    // Without an outcome the error text decides: exactly "cancelled" ends the run cancelled and
    // the node "skipped", while other text ends both "failed". With a failed outcome the text
    // comes from the node. When neither gives a text, the recorded error stays empty and the log
    // line simply ends after the colon.
    const std::vector<Case> cases{
        {"runner cancelled", std::nullopt, "cancelled", "cancelled", "skipped", "cancelled",
         "error|b|node b cancelled: cancelled"},
        {"runner failed", std::nullopt, "no such program", "failed", "failed", "no such program",
         "error|b|node b failed: no such program"},
        {"node failed", flow::NodeOutcome::failed("bad input"), std::nullopt, "failed", "failed",
         "bad input", "error|b|node b failed: bad input"},
        {"failed without text", std::nullopt, std::nullopt, "failed", "failed", std::nullopt,
         "error|b|node b failed: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto run = make_run();
        flows::apply_node_outcome(*run, "b", c.outcome, c.error, 7);
        const flows::FlowRunState s = state_of(*run);
        EXPECT_EQ(s.state, c.state);
        EXPECT_EQ(s.error, c.recorded);
        // The failed node is named in the cancelled case as well, although its own status is then
        // "skipped".
        EXPECT_EQ(s.failed_node_id, "b");
        EXPECT_EQ(s.node_states.at("b").status, c.status);
        EXPECT_EQ(s.node_states.at("b").error, c.recorded);
        EXPECT_EQ(messages(*run), std::vector<std::string>{c.line});
        EXPECT_TRUE(run->completion().is_cancelled());
    }
}

TEST(FlowRunFinish, TheAttentionDependsOnStateAndWhoStartedTheRun) {
    struct Case {
        const char* name;
        const char* state;
        std::string source;
        std::optional<std::string> trigger;
        std::optional<std::string> reason;
    };
    // Success raises an item only when the source is "manual" and there is no trigger id; either
    // sign of a routine is enough to keep it quiet. Failure raises one for a routine too, and a
    // cancelled run raises none.
    const std::vector<Case> cases{
        {"manual success", "succeeded", "manual", std::nullopt, "flow_finished"},
        {"routine success", "succeeded", "timer", "t1", std::nullopt},
        {"manual with trigger id", "succeeded", "manual", "t1", std::nullopt},
        {"hook success", "succeeded", "hook", std::nullopt, std::nullopt},
        {"routine failure", "failed", "timer", "t1", "flow_failed"},
        {"cancelled", "cancelled", "manual", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto run = make_run({.trigger_source = c.source, .trigger_id = c.trigger});
        // An older item is put in place first. The cases without a reason thus prove that
        // finishing clears it, not merely that none was added.
        run->set_finished(tov::Attention{.reason = "old"});
        // The same result, with a failed node, goes into all cases, so the successful ones show
        // that the state passed to finish_run decides and not the failed flag.
        flows::ExecutionResult result{
            .elapsed_ms = 9, .failed_node_id = std::string("x"), .failed = true};
        flows::finish_run(*run, c.state, result, std::nullopt);
        const flows::FlowRunState s = state_of(*run);
        EXPECT_EQ(s.state, c.state);
        ASSERT_EQ(s.finished_attention.has_value(), c.reason.has_value());
        if (!c.reason) continue;
        EXPECT_EQ(s.finished_attention->reason, *c.reason);
        EXPECT_EQ(s.finished_attention->project, "/p");
        EXPECT_EQ(s.finished_attention->flow_path, "/p/a.brelkflow");
        // The node is named only for a failure; a finished flow leaves it out even though the
        // result carries "x".
        EXPECT_EQ(s.finished_attention->node_id,
                  *c.reason == "flow_failed" ? std::optional<std::string>("x") : std::nullopt);
    }
}

TEST(FlowRunFinish, AnExecutionErrorWithoutResultTimesFromTheStart) {
    auto run = make_run({.result_node_ids = {"a"}});
    flows::apply_execution_event(*run, ev::NodeStarted{"a"});
    flows::finish_run(*run, "failed", std::nullopt, "Contract/graph defect (BRELK001): x");
    const flows::FlowRunState s = state_of(*run);
    EXPECT_EQ(s.state, "failed");
    // There is no result to take the time from, so it must come from the run's start. The bound is
    // loose on purpose of being stable: it only rules out a wildly wrong value.
    EXPECT_TRUE(s.elapsed_ms);
    EXPECT_LT(*s.elapsed_ms, 60000u);
    EXPECT_EQ(s.error, "Contract/graph defect (BRELK001): x");
    // Only a had an event. With no result there are no further node ids to mark as skipped.
    EXPECT_EQ(s.node_states.size(), 1u);
    EXPECT_FALSE(s.has_result);
    EXPECT_EQ(s.finished_attention->reason, "flow_failed");
    EXPECT_TRUE(run->completion().is_cancelled());
}

TEST(FlowRunFinish, TheResultComesFromTheValueOrTheCompletedTerminalNodes) {
    struct Case {
        const char* name;
        std::vector<std::string> completed;
        std::optional<json> value;
        bool produced;
        bool failed;
        std::optional<std::string> result_json;
        bool has_result;
    };
    // With two completed terminal nodes the keys carry the node, "a.out1" and "b.out2"; with one
    // the port name alone is enough. A produced result value takes the place of the nodes'
    // outputs, even when it is missing, as the last row shows. A blank value is still written as
    // JSON but does not count as a result.
    const std::vector<Case> cases{
        {"both terminal nodes",
         {"a", "b"},
         std::nullopt,
         false,
         false,
         R"({"a.out1":1,"b.out2":"two"})",
         true},
        {"only a", {"a"}, std::nullopt, false, false, R"({"out1":1})", true},
        {"none completed", {}, std::nullopt, false, false, std::nullopt, false},
        {"failed execution", {"a"}, std::nullopt, false, true, std::nullopt, false},
        {"result value", {"a"}, json{{"k", 1}}, true, false, R"({"k":1})", true},
        {"blank result value", {"a"}, json("  "), true, false, R"("  ")", false},
        {"result port without value", {"a"}, std::nullopt, true, false, std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto run = make_run({.result_node_ids = {"a", "b"}});
        // The completion events carry no outputs, so the values can only come from the execution
        // result. The events merely settle which terminal nodes count as completed.
        for (const auto& node : c.completed)
            flows::apply_execution_event(*run, ev::NodeCompleted{node, 1, {}, {}});
        // The blank output of a is left out of the result text, and c's output is too, because c
        // is not among the run's result nodes.
        flows::ExecutionResult result{.elapsed_ms = 5,
                                      .node_outputs = {{{"a", "out1"}, json(1)},
                                                       {{"a", "blank"}, json(" ")},
                                                       {{"b", "out2"}, json("two")},
                                                       {{"c", "out"}, json(3)}},
                                      .node_ids = {"a", "b", "c"},
                                      .result_value = c.value,
                                      .failed = c.failed,
                                      .result_produced = c.produced};
        flows::finish_run(*run, c.failed ? "failed" : "succeeded", std::move(result), std::nullopt);
        const flows::FlowRunState s = state_of(*run);
        EXPECT_EQ(s.result_json, c.result_json);
        EXPECT_EQ(s.has_result, c.has_result);
        EXPECT_EQ(s.elapsed_ms, 5u);
        // Outputs are stored for a node without a completion event as well, while its status still
        // becomes "skipped": storing values and marking nodes are separate steps.
        EXPECT_EQ(s.output_store->find("c", "out"), json(3));
        EXPECT_EQ(s.node_states.at("c").status, "skipped");
        // Only the first case completes both nodes. In the others b had no event and is skipped.
        EXPECT_EQ(s.node_states.at("b").status, c.completed.size() == 2 ? "completed" : "skipped");
    }
}

// The nodes the execution knew and no event reached end "skipped", whatever the order of the
// ids, and the states the events left stay as they were.
TEST(FlowRunFinish, UnreachedNodesAreSkippedInAnyOrder) {
    // The first two rows hold the same ids in sorted and mixed order. The third names only nodes
    // that already have a state, and the empty one must add nothing.
    const std::vector<std::vector<std::string>> orders{
        {"a", "b", "c", "d", "e"}, {"e", "c", "a", "d", "b"}, {"b", "d"}, {}};
    for (const auto& ids : orders) {
        auto run = make_run();
        flows::apply_execution_event(*run, ev::NodeCompleted{"b", 1, {}, {}});
        flows::apply_execution_event(*run, ev::NodeFailed{"d", 2, "boom"});
        // This node is in none of the id lists, so it must neither be dropped nor change from
        // "running".
        flows::apply_execution_event(*run, ev::NodeStarted{"x"});
        flows::finish_run(*run, "failed", flows::ExecutionResult{.node_ids = ids, .failed = true},
                          std::nullopt);
        const flows::FlowRunState s = state_of(*run);
        std::map<std::string, tov::FlowNodeSnapshot> expected{
            {"b", {.node_id = "b", .status = "completed", .elapsed_ms = 1}},
            {"d", {.node_id = "d", .status = "failed", .elapsed_ms = 2, .error = "boom"}},
            {"x", {.node_id = "x", .status = "running"}}};
        for (const auto& id : ids) {
            // Only ids without a state are added. For the first row these are a, c and e, while b
            // and d keep what their events recorded.
            if (!expected.contains(id)) expected[id] = {.node_id = id, .status = "skipped"};
        }
        EXPECT_EQ(s.node_states, expected) << ids.size();
    }
}

// A result that names the flow's own nodes skips the same nodes as one that lists their ids.
TEST(FlowRunFinish, TheFlowsOwnNodesAreSkippedAsTheirIdsAre) {
    flow::GraphModel graph;
    // Some ids are the beginning of others, so "a", "a1" and "a10" stand next to each other in
    // sorted order. Matching nodes against recorded states must compare whole ids, or a10 could be
    // taken for a1.
    for (const char* id : {"a", "a1", "a10", "b", "d", "x", "z"}) {
        ASSERT_TRUE(graph.add_node(id, "input.value", std::nullopt, std::nullopt));
    }
    std::vector<std::string> ids;
    for (const auto& [id, node] : graph.nodes()) ids.push_back(id);
    const auto finished = [&](bool by_nodes) {
        auto run = make_run();
        flows::apply_execution_event(*run, ev::NodeCompleted{"a1", 1, {}, {}});
        flows::apply_execution_event(*run, ev::NodeFailed{"d", 2, "boom"});
        // Not a node of the graph, and it sorts between d and x, so a walk over both sorted lists
        // meets it in the middle.
        flows::apply_execution_event(*run, ev::NodeStarted{"outside"});
        flows::ExecutionResult result{.failed = true};
        if (by_nodes) {
            // The result only points at the graph's nodes and does not own them. The graph has to
            // outlive the call to finish_run, as it does here.
            result.flow_nodes = &graph.nodes();
        } else {
            result.node_ids = ids;
        }
        flows::finish_run(*run, "failed", std::move(result), std::nullopt);
        return state_of(*run).node_states;
    };
    const auto by_nodes = finished(true);
    EXPECT_EQ(by_nodes, finished(false));
    // Seven graph nodes and the one outside it make 8.
    EXPECT_EQ(by_nodes.size(), 8u);
    EXPECT_EQ(by_nodes.at("a10").status, "skipped");
    EXPECT_EQ(by_nodes.at("a1").status, "completed");
    EXPECT_EQ(by_nodes.at("outside").status, "running");
}

TEST(FlowRunFinish, TheGivenErrorWinsOverTheResultsAndTheFirstFailedNodeStays) {
    auto run = make_run();
    flows::apply_execution_event(*run, ev::NodeFailed{"a", 1, "first"});
    flows::apply_execution_event(*run, ev::Paused{"b", {}});  // not a progress event: ignored here
    // The event above leaves no pause behind on this path, so the pause is set by hand for
    // finish_run to clear.
    run->with_state([](flows::FlowRunState& s) { s.paused_node_id = "b"; });
    flows::finish_run(
        *run, "cancelled",
        flows::ExecutionResult{
            .error = std::string("node error"), .failed_node_id = std::string("a"), .failed = true},
        "Execution cancelled.");
    const flows::FlowRunState s = state_of(*run);
    // The text passed as the last argument replaces the result's "node error".
    EXPECT_EQ(s.error, "Execution cancelled.");
    EXPECT_EQ(s.failed_node_id, "a");
    EXPECT_FALSE(s.paused_node_id);
    // The result says failed, but the run ends "cancelled", and that state raises no item.
    EXPECT_FALSE(s.finished_attention);
}

TEST(FlowRunValues, EmptinessAndTextOfJsonValues) {
    // Emptiness is judged all the way down: an object is empty when its values are, so blanks,
    // nulls and nested empty arrays do not count as content. Zero and false are real values, and a
    // single one inside makes the whole container non-empty.
    const std::vector<std::pair<json, bool>> empty{
        {nullptr, true},
        {json(" \t"), true},
        {json::array(), true},
        {json::object(), true},
        {json{{"a", "  "}, {"b", json::array({nullptr, json::array()})}}, true},
        {json{{"a", 0}}, false},
        {json(false), false},
        {json("x"), false},
        {json::array({json::object(), 1}), false},
    };
    for (const auto& [value, expected] : empty)
        EXPECT_EQ(flows::json_value_is_empty(value), expected) << value.dump();
    // A string is given as it is, without quotes or escapes, and other values as compact JSON.
    // Null becomes an empty text only at the top; inside an object it stays "null".
    const std::vector<std::pair<json, std::string>> texts{
        {json("a \"b\""), "a \"b\""},
        {nullptr, ""},
        {json(3), "3"},
        {json(1.5), "1.5"},
        {json(true), "true"},
        {json::array({1, "x"}), "[1,\"x\"]"},
        {json{{"k", nullptr}}, "{\"k\":null}"},
    };
    for (const auto& [value, expected] : texts) EXPECT_EQ(flows::json_value_text(value), expected);
}

}  // namespace
}  // namespace brelk::host
