#include "brelk/flow_engine/loops.hpp"

#include <gtest/gtest.h>

#include "brelk/flow_engine/executor.hpp"
#include "graph_builder.hpp"
#include "stub_runner.hpp"

namespace brelk::flow {
namespace {

using namespace std::chrono_literals;
using test::GraphBuilder;
using test::Harness;

// src -> loop.in; loop.loop -> body -> loop.feedback; loop.done -> after.
GraphModel loop_graph(std::optional<std::string> n) {
    return GraphBuilder()
        .node("src", "input.value")
        .node("loop", "control.loop", {{"n", n}})
        .node("body", "json.text")
        .node("after", "json.text")
        .link("src", "value", "loop", "in")
        .link("loop", "loop", "body", "in")
        .link("body", "result", "loop", "feedback")
        .link("loop", "done", "after", "in")
        .graph;
}

// The body answers with its run number, so each feedback value names its iteration.
NodeOutcome numbered_body(const executor::NodeStart& start) {
    if (start.node->id == "body") return NodeOutcome::with_outputs({{"result", start.run_number}});
    return test::echo(start);
}

std::vector<std::string> progress_texts(const Harness& h) {
    std::vector<std::string> out;
    for (const auto& e : h.events_of<events::NodeProgress>()) out.push_back(e.status);
    return out;
}

TEST(Loops, ThreeIterationsThenTheThirdFeedbackGoesOnDone) {
    Harness h(loop_graph("3"));
    h.run(numbered_body);
    EXPECT_FALSE(h.state.has_errors);
    EXPECT_EQ(progress_texts(h), (std::vector<std::string>{"1/3", "2/3", "3/3"}));
    EXPECT_EQ(h.started_ids(), (std::vector<std::string>{"src", "body", "body", "body", "after"}));
    const auto finished = h.events_of<events::NodeCompleted>();
    ASSERT_FALSE(finished.empty());
    EXPECT_EQ(finished.back(), (events::NodeCompleted{"after", 0, {{"result", 3}}, {}}));
    EXPECT_TRUE(h.state.frames.empty());
    EXPECT_EQ(h.state.frame_counter, 1u);
}

TEST(Loops, BodyContextsCarryFrameAndIteration) {
    Harness h(loop_graph("2"));
    h.pass();
    h.complete_next(numbered_body);  // src
    ASSERT_EQ(h.runner.started.size(), 1u);
    EXPECT_EQ(h.runner.started.front().context, FrameContext{}.with_frame("loop", "L1", 0));
    h.complete_next(numbered_body);
    ASSERT_EQ(h.runner.started.size(), 1u);
    EXPECT_EQ(h.runner.started.front().context, FrameContext{}.with_frame("loop", "L1", 1));
    EXPECT_EQ(h.runner.started.front().run_number, 2u);
}

TEST(Loops, ZeroIterationsGoStraightToDone) {
    Harness h(loop_graph("0"));
    h.run(numbered_body);
    EXPECT_TRUE(progress_texts(h).empty());
    EXPECT_EQ(h.started_ids(), (std::vector<std::string>{"src", "after"}));
    EXPECT_EQ(executor::final_outputs(h.state).at({"loop", "done"}), "src");
}

TEST(Loops, AbsentCountMeansTen) {
    Harness h(loop_graph(std::nullopt));
    h.run(numbered_body);
    EXPECT_FALSE(h.state.has_errors);
    ASSERT_EQ(progress_texts(h).size(), 10u);
    EXPECT_EQ(progress_texts(h).back(), "10/10");
}

TEST(Loops, CountThatIsNotANumberFails) {
    for (const std::string n : {"-1", "x", " 1.5"}) {
        Harness h(loop_graph(n));
        h.run(numbered_body);
        ASSERT_EQ(h.state.errors.size(), 1u) << n;
        EXPECT_EQ(h.state.errors[0].first, "loop");
        EXPECT_EQ(h.state.errors[0].second,
                  "Looper 'loop': parameter 'n' must be a non-negative integer (was '" + n + "').");
        EXPECT_EQ(h.started_ids(), (std::vector<std::string>{"src"}));
    }
}

TEST(Loops, BreakEndsTheFrameAtOnce) {
    // The body is a control.if: true goes back as feedback, false breaks the loop.
    auto g = GraphBuilder()
                 .node("src", "input.value")
                 .node("loop", "control.loop", {{"n", "5"}})
                 .node("body", "control.if")
                 .node("after", "json.text")
                 .link("src", "value", "loop", "in")
                 .link("loop", "loop", "body", "in")
                 .link("body", "true", "loop", "feedback")
                 .link("body", "false", "loop", "break")
                 .link("loop", "done", "after", "in")
                 .graph;
    Harness h(g);
    h.run([](const executor::NodeStart& start) {
        if (start.node->id != "body") return test::echo(start);
        // Iteration 1 (the second run) breaks.
        return NodeOutcome::with_outputs(
            {{start.run_number == 2 ? "false" : "true", start.run_number}});
    });
    EXPECT_FALSE(h.state.has_errors);
    EXPECT_EQ(progress_texts(h), (std::vector<std::string>{"1/5", "2/5"}));
    EXPECT_EQ(h.started_ids(), (std::vector<std::string>{"src", "body", "body", "after"}));
    EXPECT_EQ(h.events_of<events::NodeCompleted>().back().outputs.at("result"), 2);
    EXPECT_TRUE(h.state.frames.empty());
}

TEST(Loops, FeedbackWithoutFrameFails) {
    auto g = GraphBuilder()
                 .node("src", "input.value")
                 .node("loop", "control.loop", {{"n", "2"}})
                 .link("src", "value", "loop", "feedback")
                 .graph;
    Harness h(g);
    h.run(test::echo);
    ASSERT_EQ(h.state.errors.size(), 1u);
    EXPECT_EQ(h.state.errors[0],
              (std::pair<std::string, std::string>{
                  "loop", "Looper 'loop' received 'feedback' without loop frame."}));
}

TEST(Loops, TwoValuesRunTwoFramesSideBySide) {
    auto g = GraphBuilder()
                 .node("a", "input.value")
                 .node("b", "input.value")
                 .node("merge", "merge.join", {{"policy", "nonBlocking"}})
                 .node("loop", "control.loop", {{"n", "1"}})
                 .node("body", "json.text")
                 .link("a", "value", "merge", "in1")
                 .link("b", "value", "merge", "in2")
                 .link("merge", "out", "loop", "in")
                 .link("loop", "loop", "body", "in")
                 .link("body", "result", "loop", "feedback")
                 .graph;
    Harness h(g);
    h.pass();
    h.complete_next(test::echo);  // a
    h.complete_next(test::echo);  // b
    ASSERT_EQ(h.runner.started.size(), 2u);
    EXPECT_EQ(h.runner.started[0].context, FrameContext{}.with_frame("loop", "L1", 0));
    EXPECT_EQ(h.runner.started[1].context, FrameContext{}.with_frame("loop", "L2", 0));
    EXPECT_EQ(h.runner.started[0].inputs.at("in").value, "a");
    EXPECT_EQ(h.runner.started[1].inputs.at("in").value, "b");
    EXPECT_EQ(h.state.frames.size(), 2u);
    while (h.complete_next(test::echo)) {
    }
    EXPECT_FALSE(h.state.has_errors);
    EXPECT_TRUE(h.state.frames.empty());
    // Both frames ended and were reset: nothing of them is left.
    std::size_t framed = 0;
    h.state.claimed.for_each(
        [&](const auto& key, bool) { framed += key.context.frames.empty() ? 0 : 1; });
    EXPECT_EQ(framed, 0u);
}

TEST(Loops, ProgressEventsCanBeTurnedOff) {
    auto limits = ExecutionLimits::defaults();
    limits.progress_events = false;
    Harness h(loop_graph("2"), limits);
    h.run(numbered_body);
    EXPECT_TRUE(progress_texts(h).empty());
    EXPECT_EQ(h.started_ids().size(), 4u);
}

TEST(Delays, DurationGrammar) {
    struct Case {
        std::string text;
        std::optional<std::chrono::nanoseconds> expected;
    };
    const Case cases[] = {
        {"1.5s", 1500ms},
        {"250ms", 250ms},
        {"2m", 120'000ms},
        {"1h", 3'600'000ms},
        {"3", 3000ms},
        {" 2 S ", 2000ms},
        {"0", 0ms},
        {"0.5ms", 500us},
        {"2147483647ms", 2'147'483'647ms},
        {"-1s", std::nullopt},
        {"abc", std::nullopt},
        {"", std::nullopt},
        {"600h", std::nullopt},
        {"s", std::nullopt},
        {"nan", std::nullopt},
        {"inf", std::nullopt},
        {"1 0s", std::nullopt},
        {"2147483648ms", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(executor::parse_delay_duration(c.text), c.expected) << c.text;
}

GraphModel delay_graph(std::optional<std::string> duration) {
    return GraphBuilder()
        .node("src", "input.value")
        .node("d", "delay", {{"duration", duration}})
        .node("after", "json.text")
        .link("src", "value", "d", "in")
        .link("d", "out", "after", "in")
        .graph;
}

TEST(Delays, HoldTheValueUntilTheTimerFires) {
    Harness h(delay_graph("250ms"));
    h.pass();
    h.complete_next(test::echo);
    ASSERT_EQ(h.runner.timers.size(), 1u);
    EXPECT_EQ(h.runner.timers.front().duration, 250ms);
    EXPECT_EQ(h.runner.timers.front().item.value, "src");
    EXPECT_EQ(h.runner.timers.front().run_number, 1u);
    EXPECT_EQ(h.started_ids(), (std::vector<std::string>{"src", "d"}));
    EXPECT_EQ(h.events_of<events::NodeRunStarted>().back(), (events::NodeRunStarted{"d", 1, 1}));
    EXPECT_TRUE(h.runner.started.empty());
    h.fire_next_timer();
    ASSERT_EQ(h.runner.started.size(), 1u);
    EXPECT_EQ(h.runner.started.front().inputs.at("in").value, "src");
    EXPECT_TRUE(h.state.timers.empty());
}

TEST(Delays, InvalidDurationsFailTheDelay) {
    for (const std::string text : {"-1s", "abc", "", "600h"}) {
        Harness h(delay_graph(text));
        h.run(test::echo);
        ASSERT_EQ(h.state.errors.size(), 1u) << text;
        EXPECT_EQ(h.state.errors[0].second, "Delay 'd': invalid duration '" + text + "'.");
        EXPECT_TRUE(h.runner.timers.empty());
    }
}

TEST(Delays, UnresolvedDurationTemplateFails) {
    Harness h(delay_graph("{{var.nope}}"));
    h.run(test::echo);
    ASSERT_EQ(h.state.errors.size(), 1u);
    EXPECT_TRUE(
        h.state.errors[0].second.starts_with("Delay 'd': could not resolve duration \u2014 "))
        << h.state.errors[0].second;
}

}  // namespace
}  // namespace brelk::flow
