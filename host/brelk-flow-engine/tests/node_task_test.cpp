/*
 * Checks that a node gives the same outcome whether run_at_once answers it directly or its
 * coroutine is awaited, and that the execution loop reports the same events either way. The
 * smaller tests call node_task, run_at_once and the runner by hand, most inputs coming from
 * start_of. The larger ones give whole graphs to a LoopDriver. To compare the two ways there, a
 * graph runs once with the node kinds' runner and once with that runner wrapped by as_tasks, and
 * timeless zeroes the durations before the event lists are compared.
 */
#include "brelk/flow_engine/node_task.hpp"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <chrono>
#include <set>
#include <type_traits>

#include "brelk/common/channel.hpp"
#include "brelk/test_support/run_coroutine.hpp"
#include "graph_builder.hpp"
#include "loop_driver.hpp"

namespace brelk::flow {
namespace {

using namespace std::chrono_literals;

// The inputs with a fraction are those where rounding to nearest would give another number:
// 999,999 ns would read 1 instead of 0, and 3 s plus 7.5 ms would read 3008 instead of 3007.
TEST(NodeTask, ElapsedMillisecondsTruncate) {
    EXPECT_EQ(executor::elapsed_ms(0ns), 0u);
    EXPECT_EQ(executor::elapsed_ms(999'999ns), 0u);
    EXPECT_EQ(executor::elapsed_ms(1'999'999ns), 1u);
    EXPECT_EQ(executor::elapsed_ms(3s + 7'500'000ns), 3'007u);
}

TEST(NodeTask, SendsOneNodeDoneWithTheOutcome) {
    auto [completions, received] = common::make_unbounded_channel<executor::CompletionMessage>();
    FrameContext scope = FrameContext{}.with_frame("loop", "L1", 2);
    NodeInvocation invocation{.parameters = {{"separator", "-"}}};
    invocation.inputs.emplace("a", PortValue{.value = "x"});
    executor::NodeTask task{.node_id = "join",
                            .scope = scope,
                            .type_id = "text.concat",
                            .invocation = std::move(invocation),
                            .context = std::make_shared<const FlowRuntimeContext>(),
                            .run_number = 4};
    // The task runs to its end before anything receives. That needs the unbounded channel, which
    // can hold the completion with no reader waiting.
    test_support::run_coroutine(executor::node_task(std::move(task), std::move(completions)));

    auto message = test_support::run_coroutine(received.receive());
    ASSERT_TRUE(message.has_value());
    auto* done = std::get_if<executor::NodeDone>(&*message);
    ASSERT_NE(done, nullptr);
    EXPECT_EQ(done->node_id, "join");
    EXPECT_EQ(done->scope, scope);
    EXPECT_EQ(done->run_number, 4u);
    // Only port a has a value, yet the separator is still written after it, which gives "x-" and
    // not "x".
    EXPECT_EQ(done->outcome, NodeOutcome::with_text("result", "x-"));
    // The time comes from a real run, so only a generous upper bound can be checked.
    EXPECT_LT(done->elapsed_ms, 10'000u);
    // The task's sender is gone: the channel is closed and drained.
    EXPECT_FALSE(test_support::run_coroutine(received.receive()).has_value());
}

// A start of a node of that kind, as the scheduling pass builds it.
executor::NodeStart start_of(std::string type_id, ParameterMap parameters,
                             std::map<std::string, nlohmann::json> inputs) {
    auto model = std::make_shared<NodeModel>();
    model->id = "n";
    model->typeId = std::move(type_id);
    executor::NodeStart start;
    start.node = std::move(model);
    start.parameters = std::move(parameters);
    // inputs is this function's own copy, so its values can be moved out through the non-const
    // reference.
    for (auto& [port, value] : inputs)
        start.inputs.emplace(port, InputItem{.value = std::move(value)});
    // The frame and run number are checked again by a caller after the run, so a change here must
    // be repeated there.
    start.context = FrameContext{}.with_frame("loop", "L1", 3);
    start.run_number = 2;
    return start;
}

// Both ways must agree on the entire outcome, for failures as much as for successes. A kind that
// stops answering at once fails here on the has_value check, even if its outcome is still right.
TEST(NodeTask, KindsThatAnswerAtOnceGiveTheTaskOutcomeWithoutATask) {
    struct Case {
        std::string type_id;
        ParameterMap parameters;
        std::map<std::string, nlohmann::json> inputs;
    };
    const Case cases[] = {
        {"input.value", {{"value", "1"}}, {}},
        {"input.value", {{"value", "not json {"}}, {}},
        {"json.text", {}, {{"in", 1}}},
        {"json.text", {}, {{"in", "{\"a\": [1, 2]}"}}},
        {"text.concat", {{"separator", "-"}}, {{"a", "x"}, {"b", 2}}},
        {"control.if", {{"operator", "equals"}, {"compareTo", "7"}}, {{"in", 7}}},
        {"logic.assert", {{"operator", "isEmpty"}, {"message", "empty: '{value}'"}}, {{"in", "x"}}},
        {"flow.input", {}, {}},
        {"process.kill", {{"scopeId", "s1"}}, {}},
    };
    const auto context = std::make_shared<const FlowRuntimeContext>();
    const auto runner = executor::node_runner(context, "/tmp");
    for (const auto& c : cases) {
        // This start is named because it is inspected after the run. The task gets a fresh start
        // built from the same case, so whatever the first run moved out of its start cannot change
        // the second result.
        auto at_once_start = start_of(c.type_id, c.parameters, c.inputs);
        const auto at_once = executor::run_at_once(runner, at_once_start);
        ASSERT_TRUE(at_once.has_value()) << c.type_id;
        const auto by_task =
            test_support::run_coroutine(runner(start_of(c.type_id, c.parameters, c.inputs)));
        EXPECT_EQ(*at_once, by_task) << c.type_id;
        // What the completion is built from stays with the start.
        EXPECT_EQ(at_once_start.node->id, "n");
        EXPECT_EQ(at_once_start.context, FrameContext{}.with_frame("loop", "L1", 3));
        EXPECT_EQ(at_once_start.run_number, 2u);
    }
}

// An empty answer means the same start must still run as a task. Its parameters and inputs
// therefore have to be intact: if they were moved out before the decision, the task would run
// without them.
TEST(NodeTask, WaitingKindsAndOtherRunnersAreLeftToTheirTask) {
    const auto kinds =
        executor::node_runner(std::make_shared<const FlowRuntimeContext>(), std::nullopt);
    auto waiting = start_of("file.read", {{"path", "x"}}, {{"in", 1}});
    EXPECT_FALSE(executor::run_at_once(kinds, waiting).has_value());
    EXPECT_EQ(waiting.parameters.at("path"), "x");
    EXPECT_EQ(waiting.inputs.at("in").value, 1);

    // Another runner decides for itself, even over a kind that answers at once.
    const executor::NodeRunner other =
        [](executor::NodeStart) -> boost::asio::awaitable<NodeOutcome> {
        co_return NodeOutcome::failed("other");
    };
    auto plain = start_of("input.value", {{"value", "1"}}, {});
    EXPECT_FALSE(executor::run_at_once(other, plain).has_value());
    EXPECT_EQ(plain.parameters.at("value"), "1");
}

// The events of a run with the times taken out, which differ from run to run.
std::vector<ExecutionEvent> timeless(std::vector<ExecutionEvent> events) {
    for (auto& event : events) {
        std::visit(
            [](auto& e) {
                // The member test is settled at compile time for each event type, so events
                // without elapsed_ms pass through unchanged. A duration kept under another name
                // would not be zeroed and would make the comparisons unstable.
                if constexpr (requires { e.elapsed_ms; }) e.elapsed_ms = 0;
            },
            event);
    }
    return events;
}

// The node kinds' runner behind a runner of another kind, so that every node runs as a task.
executor::NodeRunner as_tasks(executor::NodeRunner kinds) {
    // The lambda hides the inner runner, so run_at_once gives no answer and the node is awaited
    // instead. It is a plain function that hands back the inner awaitable and adds no coroutine of
    // its own.
    return
        [kinds = std::move(kinds)](executor::NodeStart start) { return kinds(std::move(start)); };
}

TEST(NodeTask, NodesThatAnswerAtOnceRunAsTheirTasksWould) {
    const auto fan = [](test::GraphBuilder builder, int width) {
        builder.node("src", "input.value", {{"value", "1"}});
        for (int i = 0; i < width; ++i) {
            // Counting from 10 keeps the ids at two digits, t10 to t21 for a width of 12, so their
            // text order matches the order in which they were added.
            const std::string id = "t" + std::to_string(10 + i);
            builder.node(id, "json.text").link("src", "value", id, "in");
        }
        return builder;
    };
    struct Case {
        std::string name;
        GraphModel graph;
        bool failed = false;
        std::set<std::string, std::less<>> skipped;
    };
    const Case cases[] = {
        // More receivers than may run at once.
        {"fan-out", fan(test::GraphBuilder(), 12).graph},
        // A branch that is not produced is skipped; a template reads an earlier output.
        {"branches",
         fan(test::GraphBuilder(), 2)
             .node("if", "control.if", {{"operator", "equals"}, {"compareTo", "1"}})
             .node("yes", "text.format", {{"template", "{in1} and {{src.value}}"}})
             .node("no", "json.text")
             .link("t10", "result", "if", "in")
             .link("if", "true", "yes", "in1")
             .link("if", "false", "no", "in")
             .graph,
         false,
         {"no"}},
        // A failure among running nodes halts the run; the others finish as cancelled.
        {"failure",
         fan(test::GraphBuilder(), 9)
             .node("bad", "logic.assert", {{"operator", "isNotEmpty"}})
             .link("src", "value", "bad", "in")
             .node("after", "json.text")
             .link("t18", "result", "after", "in")
             .graph,
         true,
         {}},
    };
    for (const auto& c : cases) {
        const auto kinds =
            executor::node_runner(std::make_shared<const FlowRuntimeContext>(), std::nullopt);
        // Each way gets its own driver, because a driver collects the events of its run.
        test::LoopDriver at_once;
        ASSERT_TRUE(at_once.start(c.graph, kinds)) << c.name;
        auto report = at_once.finish();
        test::LoopDriver by_task;
        ASSERT_TRUE(by_task.start(c.graph, as_tasks(kinds))) << c.name;
        auto task_report = by_task.finish();
        ASSERT_TRUE(report && task_report) << c.name;
        // The lists are compared element by element, so the order of events must match too, not
        // just their content.
        EXPECT_EQ(timeless(at_once.events), timeless(by_task.events)) << c.name;
        // Both reports are also held against the expected values, since two equal reports could be
        // wrong in the same way.
        EXPECT_EQ(report->failed, c.failed) << c.name;
        EXPECT_EQ(task_report->failed, c.failed) << c.name;
        EXPECT_EQ(report->errors, task_report->errors) << c.name;
        EXPECT_EQ(report->captured_values, task_report->captured_values) << c.name;
        // A node counts as skipped when its branch was not produced, as with "no" behind the false
        // port. The failure graph expects an empty set, although its run is halted.
        EXPECT_EQ(report->skipped_nodes, c.skipped) << c.name;
        EXPECT_EQ(task_report->skipped_nodes, c.skipped) << c.name;
    }
}

TEST(NodeTask, ALongRunOfNodesThatAnswerAtOnceLetsOtherWorkRun) {
    constexpr int length = 400;
    test::GraphBuilder builder;
    builder.node("n0", "input.value", {{"value", "1"}});
    // The first node gives its output on port value and the json.text nodes give theirs on result,
    // so only the link into n1 starts from value.
    for (int i = 1; i < length; ++i) {
        builder.node("n" + std::to_string(i), "json.text")
            .link("n" + std::to_string(i - 1), i == 1 ? "value" : "result", "n" + std::to_string(i),
                  "in");
    }
    test::LoopDriver d;
    std::size_t completed = 0;
    std::optional<std::size_t> completed_when_other_work_ran;
    d.on_event = [&](const ExecutionEvent& e) {
        if (!std::holds_alternative<events::NodeCompleted>(e)) return;
        if (++completed == 1) {
            // Posted at the first completion, this handler runs only when the loop gives the io
            // context a turn. If all 400 nodes ran without a pause, it would record 400 and the
            // last check would fail.
            boost::asio::post(d.io, [&] { completed_when_other_work_ran = completed; });
        }
    };
    ASSERT_TRUE(
        d.start(std::move(builder.graph),
                executor::node_runner(std::make_shared<const FlowRuntimeContext>(), std::nullopt)));
    auto report = d.finish();
    ASSERT_TRUE(report);
    EXPECT_FALSE(report->failed);
    EXPECT_EQ(completed, static_cast<std::size_t>(length));
    ASSERT_TRUE(completed_when_other_work_ran.has_value());
    EXPECT_LT(*completed_when_other_work_ran, static_cast<std::size_t>(length));
}

TEST(NodeTask, TheExecutionLoopRunsTheNodeKinds) {
    // entry.x -> fmt.in1; fmt.result -> check (requireThat contains "!") -> result.value
    auto graph =
        test::GraphBuilder()
            .node("entry", "flow.input", {{"artifacts", "x"}})
            .node("fmt", "text.format", {{"template", "{in1}!{in2}"}, {"optionalInputs", "true"}})
            .node("check", "logic.assert",
                  {{"sense", "requireThat"}, {"operator", "contains"}, {"compareTo", "!"}})
            .node("result", "flow.result", {{"fields", "value"}})
            .link("entry", "x", "fmt", "in1")
            .link("fmt", "result", "check", "in")
            .link("check", "out", "result", "value")
            .graph;
    test::LoopDriver d;
    auto setup =
        d.setup(std::move(graph),
                executor::node_runner(std::make_shared<const FlowRuntimeContext>(), "/tmp"));
    // Run inputs must be in the setup before it is started, which is why this test does not use
    // the shorter start call. The keys are given as b, a and come out sorted, because
    // nlohmann::json keeps object keys in order.
    setup.inputs = {{"x", nlohmann::json{{"b", 1}, {"a", 1.0}}}};
    ASSERT_TRUE(d.start(std::move(setup)));
    auto report = d.finish();
    ASSERT_TRUE(report) << report.error().message;
    EXPECT_FALSE(report->failed) << report->error.value_or("");
    ASSERT_TRUE(report->has_result);
    // The object becomes text in fmt, which adds "!" and leaves out the unlinked in2 since
    // optionalInputs is true. The check passes on the "!", and the result holds a JSON string,
    // hence the escaped quotes.
    EXPECT_EQ(report->result_value->dump(), R"({"value":"{\"a\":1.0,\"b\":1}!"})");

    // A failing kind's text reaches the report.
    auto failing =
        test::GraphBuilder()
            .node("a", "logic.assert", {{"operator", "isEmpty"}, {"message", "empty: '{value}'"}})
            .graph;
    test::LoopDriver f;
    ASSERT_TRUE(
        f.start(std::move(failing),
                executor::node_runner(std::make_shared<const FlowRuntimeContext>(), std::nullopt)));
    auto failed = f.finish();
    ASSERT_TRUE(failed);
    EXPECT_TRUE(failed->failed);
    // No sense is given here, and then the check fails when its condition holds: nothing is linked
    // to the node, isEmpty is true, and the message becomes the error.
    EXPECT_EQ(failed->error, "empty: ''");
}

}  // namespace
}  // namespace brelk::flow
