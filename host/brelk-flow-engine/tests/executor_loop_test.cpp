#include "brelk/flow_engine/executor_loop.hpp"

#include <gtest/gtest.h>

#include <sys/types.h>

#include "brelk/flow_engine/runtime.hpp"
#include "brelk/test_support/processes.hpp"
#include "graph_builder.hpp"
#include "loop_driver.hpp"

namespace brelk::flow {
namespace {

using test::GraphBuilder;
using test::LoopDriver;
using Strings = std::vector<std::string>;

GraphModel chain_of_three() {
    return GraphBuilder()
        .node("a", "input.value", {{"value", "v"}})
        .node("b", "json.text")
        .node("c", "json.text")
        .link("a", "value", "b", "in")
        .link("b", "result", "c", "in")
        .graph;
}

// entry (x required, y optional) -> result; y -> after
GraphModel contracted(const char* artifacts = "x\ny?") {
    return GraphBuilder()
        .node("entry", "flow.input", {{"artifacts", artifacts}})
        .node("result", "flow.result", {{"fields", "value"}})
        .node("after", "json.text")
        .link("entry", "x", "result", "value")
        .link("entry", "y", "after", "in")
        .graph;
}

NodeOutcome answer_result(const executor::NodeStart& start) {
    if (start.node->typeId == "flow.result") return NodeOutcome::with_outputs({{"result", start.inputs.at("value").value}});
    return test::echo(start);
}

TEST(ExecutorLoop, AnErrorDiagnosticRefusesTheFlowBeforeAnythingRuns) {
    LoopDriver d;
    auto graph = GraphBuilder().node("entry", "flow.input").node("a", "input.value").graph;
    EXPECT_FALSE(d.start(std::move(graph), d.answering(test::echo)));
    EXPECT_EQ(d.start_error,
              "Contract/graph defect (BRELK020): A contracted flow requires exactly one flow entry and one flow "
              "result (found 1 entry, 0 result).");
    EXPECT_TRUE(d.events.empty());
}

TEST(ExecutorLoop, AThreeNodeChainReportsEveryStepThenFinishes) {
    LoopDriver d;
    ASSERT_TRUE(d.start(chain_of_three(), d.answering(test::echo)));
    auto report = d.finish();
    ASSERT_TRUE(report) << report.error().message;
    EXPECT_FALSE(report->failed);
    EXPECT_TRUE(report->errors.empty());
    EXPECT_FALSE(report->has_result);
    EXPECT_EQ(d.trace(), (Strings{"Started a", "RunStarted a 1", "RunFinished a 0", "Completed a",
                                  "Started b", "RunStarted b 1", "RunFinished b 0", "Completed b",
                                  "Started c", "RunStarted c 1", "RunFinished c 0", "Completed c", "Finished ok"}));
    EXPECT_EQ(d.events_of<events::NodeCompleted>().at(2).outputs, (PortValues{{"result", "a"}}));
    EXPECT_EQ(report->captured_values.at({"c", "result"}), "a");
    // The execution let go of the control block.
    EXPECT_FALSE(d.control->resume_channel());
}

TEST(ExecutorLoop, FlowInputsAreSeededOnceAndMissingOptionalOnesAreAnnouncedEmpty) {
    LoopDriver d;
    auto setup = d.setup(contracted(), d.answering(answer_result));
    setup.inputs = {{"x", nlohmann::json{{"k", 1}}}, {"y", std::nullopt}};
    ASSERT_TRUE(d.start(std::move(setup)));
    auto report = d.finish();
    ASSERT_TRUE(report) << report.error().message;
    EXPECT_FALSE(report->failed);
    ASSERT_TRUE(report->has_result);
    EXPECT_EQ(report->result_value, (nlohmann::json{{"k", 1}}));
    EXPECT_EQ(report->skipped_nodes, (std::set<std::string, std::less<>>{"after"}));
    // The entry node never runs; the result node runs once.
    EXPECT_EQ(d.trace().front(), "Started result");
    EXPECT_EQ(d.events_of<events::NodeStarted>().size(), 1u);
}

TEST(ExecutorLoop, ARequiredFlowInputWithoutValueEndsTheStart) {
    for (const auto& inputs : {std::map<std::string, std::optional<nlohmann::json>, std::less<>>{},
                               std::map<std::string, std::optional<nlohmann::json>, std::less<>>{{"x", std::nullopt}}}) {
        LoopDriver d;
        auto setup = d.setup(contracted(), d.answering(answer_result));
        setup.inputs = inputs;
        ASSERT_TRUE(d.start(std::move(setup)));
        auto report = d.finish();
        ASSERT_FALSE(report);
        EXPECT_EQ(report.error().message, "Missing required flow input 'x'.");
        EXPECT_TRUE(d.events.empty());
    }
}

TEST(ExecutorLoop, OnlyTheProducedBranchOfAnIfRunsAndTheOtherIsSkipped) {
    auto graph = GraphBuilder()
                     .node("a", "input.value", {{"value", "v"}})
                     .node("if", "control.if")
                     .node("yes", "json.text")
                     .node("no", "json.text")
                     .node("no2", "json.text")
                     .link("a", "value", "if", "in")
                     .link("if", "true", "yes", "in")
                     .link("if", "false", "no", "in")
                     .link("no", "result", "no2", "in")
                     .graph;
    LoopDriver d;
    ASSERT_TRUE(d.start(std::move(graph), d.answering([](const executor::NodeStart& start) {
        if (start.node->typeId == "control.if") return NodeOutcome::with_outputs({{"true", "v"}});
        return test::echo(start);
    })));
    auto report = d.finish();
    ASSERT_TRUE(report);
    EXPECT_EQ(report->skipped_nodes, (std::set<std::string, std::less<>>{"no", "no2"}));
    Strings started;
    for (const auto& e : d.events_of<events::NodeStarted>()) started.push_back(e.node_id);
    EXPECT_EQ(started, (Strings{"a", "if", "yes"}));
}

TEST(ExecutorLoop, AValueOnAnUndeclaredPortIsNeitherDeliveredNorShown) {
    LoopDriver d;
    ASSERT_TRUE(d.start(GraphBuilder().node("a", "input.value").graph, d.answering([](const executor::NodeStart&) {
        return NodeOutcome::with_outputs({{"value", "v"}, {"bogus", 1}});
    })));
    auto report = d.finish();
    ASSERT_TRUE(report);
    EXPECT_EQ(d.events_of<events::NodeCompleted>().at(0).outputs, (PortValues{{"value", "v"}}));
    EXPECT_FALSE(report->captured_values.contains({"a", "bogus"}));
}

TEST(ExecutorLoop, AFailureHaltsTheExecutionAndLateCompletionsAreOnlyTraced) {
    // a fails at once; b and c are still running and finish after it, one failing too.
    auto graph = GraphBuilder()
                     .node("a", "input.value")
                     .node("b", "input.value")
                     .node("c", "input.value")
                     .node("d", "json.text")
                     .link("b", "value", "d", "in")
                     .graph;
    LoopDriver d;
    d.gate("b");
    d.gate("c");
    ASSERT_TRUE(d.start(std::move(graph), d.answering([](const executor::NodeStart& start) {
        if (start.node->id == "a") return NodeOutcome{.failed_flag = true};
        if (start.node->id == "c") return NodeOutcome::failed("second");
        return test::echo(start);
    })));
    d.settle();
    d.gate("b").cancel();
    d.settle();
    d.gate("c").cancel();
    auto report = d.finish();
    ASSERT_TRUE(report);
    EXPECT_TRUE(report->failed);
    EXPECT_EQ(report->error_node_id, "a");
    EXPECT_EQ(report->error, "Node reported failure.");
    EXPECT_EQ(report->errors.size(), 1u);
    EXPECT_EQ(d.trace(), (Strings{"Started a", "RunStarted a 1", "Started b", "RunStarted b 1", "Started c",
                                  "RunStarted c 1", "RunFinished a 1", "Failed a Node reported failure.",
                                  "RunFinished b 3", "RunFinished c 3", "Finished failed"}));
}

TEST(ExecutorLoop, ACompletionWhilePausedIsAppliedBeforeTheNextStart) {
    // a -> b (breakpoint); s runs beside them and finishes while the execution is paused.
    auto graph = GraphBuilder()
                     .node("a", "input.value")
                     .node("b", "json.text")
                     .node("s", "input.value")
                     .link("a", "value", "b", "in")
                     .graph;
    LoopDriver d;
    executor::set_breakpoint(*d.control, "b", true);
    d.gate("s");
    ASSERT_TRUE(d.start(std::move(graph), d.answering(test::echo)));
    d.settle();
    ASSERT_EQ(d.events_of<events::Paused>().size(), 1u);
    d.gate("s").cancel();
    d.settle();
    EXPECT_TRUE(d.events_of<events::NodeCompleted>().size() == 1u) << "s is held back during the pause";
    d.resume(false);
    auto report = d.finish();
    ASSERT_TRUE(report);
    const auto trace = d.trace();
    const auto s_done = std::find(trace.begin(), trace.end(), "Completed s");
    const auto b_started = std::find(trace.begin(), trace.end(), "Started b");
    ASSERT_NE(s_done, trace.end());
    ASSERT_NE(b_started, trace.end());
    EXPECT_LT(s_done, b_started);
    EXPECT_EQ(d.events_of<events::Paused>().size(), 1u);
}

TEST(ExecutorLoop, AContinueWhileNotPausedDoesNothing) {
    LoopDriver d;
    d.gate("b");
    ASSERT_TRUE(d.start(chain_of_three(), d.answering(test::echo)));
    d.settle();
    ASSERT_TRUE(d.control->resume_channel());
    (void)d.control->resume_channel()->try_send(true);  // a step that finds no pause
    d.settle();
    d.gate("b").cancel();
    auto report = d.finish();
    ASSERT_TRUE(report);
    EXPECT_TRUE(d.events_of<events::Paused>().empty());
    EXPECT_EQ(d.events_of<events::NodeCompleted>().size(), 3u);
}

TEST(ExecutorLoop, CancelWhilePausedEndsTheExecution) {
    LoopDriver d;
    executor::set_breakpoint(*d.control, "b", true);
    ASSERT_TRUE(d.start(chain_of_three(), d.answering(test::echo)));
    d.settle();
    ASSERT_EQ(d.events_of<events::Paused>().size(), 1u);
    d.cancel.cancel();
    auto report = d.finish();
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error().kind, ErrorKind::Cancelled);
    EXPECT_EQ(report.error().message, "Execution cancelled.");
    EXPECT_TRUE(d.events_of<events::ExecutionFinished>().empty());
    EXPECT_FALSE(d.control->resume_channel());
    EXPECT_FALSE(d.control->pending_pause());
}

TEST(ExecutorLoop, AbortThroughTheControlCancelsRunningNodes) {
    LoopDriver d;
    d.gate("a");
    ASSERT_TRUE(d.start(chain_of_three(), d.answering(test::echo)));
    d.settle();
    executor::abort(*d.control);
    auto report = d.finish();
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error().message, "Execution cancelled.");
    // The gated node saw the stop, reported, and was traced as cancelled.
    EXPECT_EQ(d.events_of<events::NodeRunFinished>().at(0).status, events::RunStatus::cancelled);
}

TEST(ExecutorLoop, TheLastCompletionRacingACancelEndsByQuiescence) {
    LoopDriver d;
    d.on_event = [&](const ExecutionEvent& e) {
        if (auto* done = std::get_if<events::NodeCompleted>(&e); done && done->node_id == "c") d.cancel.cancel();
    };
    ASSERT_TRUE(d.start(chain_of_three(), d.answering(test::echo)));
    auto report = d.finish();
    ASSERT_TRUE(report) << report.error().message;
    EXPECT_FALSE(report->failed);
}

TEST(ExecutorLoop, CancellingARunStopsTheChildOfARunningNode) {
    LoopDriver d;
    std::optional<pid_t> child;
    const executor::NodeRunner runner = [&](executor::NodeStart start) -> boost::asio::awaitable<NodeOutcome> {
        ProcessSpec spec{.program = "sh", .args = {"-c", "echo $$; exec sleep 30"}};
        spec.line_sink = [&](bool, std::string_view line) {
            if (!child) child = static_cast<pid_t>(std::stoi(std::string(line)));
        };
        auto stop = start.stop;
        auto outcome = co_await runtime::run_process(std::move(spec), std::move(stop));
        co_return outcome && outcome->cancelled ? NodeOutcome::failed("cancelled") : NodeOutcome{};
    };
    ASSERT_TRUE(d.start(GraphBuilder().node("sleeper", "shell.run", {{"command", "sleep 30"}}).graph, runner));
    for (int i = 0; i < 10'000 && !child; ++i) d.io.run_one_for(std::chrono::seconds(10));
    ASSERT_TRUE(child);
    d.cancel.cancel();
    auto report = d.finish();
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error().message, "Execution cancelled.");
    // The run waited for the node to stop: the child is gone, not merely told to go.
    EXPECT_TRUE(test_support::process_gone(*child));
    EXPECT_EQ(d.events_of<events::NodeRunFinished>().at(0).status, events::RunStatus::cancelled);
}

}  // namespace
}  // namespace brelk::flow
