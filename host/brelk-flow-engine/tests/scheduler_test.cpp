/*
 * Drives the flow scheduler step by step and checks which nodes it starts, skips, pauses before,
 * fails or cancels, and in what order. A graph goes into a Harness; pass() lets ready nodes start,
 * and complete_next() hands back one node's outcome, after which newly ready nodes start without
 * another pass(). run() carries a graph to its end with one outcome function. The last part runs
 * random graphs twice to compare two ways of finding ready nodes.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "brelk/flow_engine/executor.hpp"
#include "brelk/flow_engine/routing.hpp"
#include "graph_builder.hpp"
#include "stub_runner.hpp"

namespace brelk::flow {
namespace {

using test::GraphBuilder;
using test::Harness;

// Padding to five digits makes string order equal number order: 7 with prefix "n" gives "n00007",
// which sorts before "n00010". The std::min keeps the unsigned subtraction from wrapping for
// longer numbers.
std::string numbered(const char* prefix, int i) {
    std::string digits = std::to_string(i);
    return prefix + std::string(5 - std::min<std::size_t>(5, digits.size()), '0') + digits;
}

// No node has a link, so all twelve are ready at once and only the default limit holds four back.
// They start in id order, and each completion frees one place, so n00008 follows the first.
TEST(Scheduler, AtMostEightRunAtOnceAndTheRestFollowCompletions) {
    GraphBuilder b;
    for (int i = 0; i < 12; ++i) b.node(numbered("n", i), "input.value");
    Harness h(b.graph);
    h.pass();
    EXPECT_EQ(h.started_ids().size(), 8u);
    EXPECT_EQ(h.state.running.size(), 8u);
    EXPECT_EQ(h.started_ids().front(), "n00000");
    EXPECT_EQ(h.started_ids().back(), "n00007");
    h.pass();  // nothing changed: nothing more starts
    EXPECT_EQ(h.started_ids().size(), 8u);
    ASSERT_TRUE(h.complete_next(test::echo));
    EXPECT_EQ(h.started_ids().size(), 9u);
    EXPECT_EQ(h.started_ids().back(), "n00008");
    while (h.complete_next(test::echo)) {
    }
    EXPECT_EQ(h.started_ids().size(), 12u);
    EXPECT_FALSE(h.state.has_errors);
    EXPECT_EQ(h.events_of<events::NodeCompleted>().size(), 12u);
    EXPECT_EQ(h.events_of<events::NodeRunFinished>().size(), 12u);
}

// src -> if; if.true -> a, if.false -> b; a and b -> join (blocking) and coalesce;
// t refers to b's output through a template.
GraphModel branch_graph() {
    return GraphBuilder()
        .node("src", "input.value")
        .node("if", "control.if")
        .node("a", "json.text")
        .node("b", "json.text")
        .node("join", "merge.join")
        .node("coal", "logic.coalesce")
        .node("t", "json.text", {{"extractPointer", "{{b.result}}"}})
        .link("src", "value", "if", "in")
        .link("if", "true", "a", "in")
        .link("if", "false", "b", "in")
        .link("a", "result", "join", "in1")
        .link("b", "result", "join", "in2")
        .link("a", "result", "coal", "in1")
        .link("b", "result", "coal", "in2")
        .graph;
}

// Leaves "false" out of the control.if outputs, so that side has nothing to deliver. The coalesce
// case returns null when in1 is absent.
NodeOutcome true_branch(const executor::NodeStart& start) {
    if (start.node->typeId == "control.if") return NodeOutcome::with_outputs({{"true", "v"}});
    if (start.node->typeId == "logic.coalesce") {
        const auto in = start.inputs.find("in1");
        return NodeOutcome::with_outputs(
            {{"out", in == start.inputs.end() ? nlohmann::json() : in->second.value}});
    }
    return test::echo(start);
}

// b is skipped because if.false delivers nothing, join because its in2 comes from b, and t because
// its template names b although no link joins them. coal needs just one value: "v" travels from
// if.true through a into coal.in1.
TEST(Scheduler, SkipsTravelDownstreamWhileCoalesceRuns) {
    Harness h(branch_graph());
    h.run(true_branch);
    EXPECT_FALSE(h.state.has_errors);
    EXPECT_EQ(h.state.skipped, (std::set<std::string, std::less<>>{"b", "join", "t"}));
    auto started = h.started_ids();
    std::sort(started.begin(), started.end());
    EXPECT_EQ(started, (std::vector<std::string>{"a", "coal", "if", "src"}));
    EXPECT_EQ(executor::final_outputs(h.state).at({"coal", "out"}), "v");
    // The skipped node's outputs are closed, never delivered.
    EXPECT_FALSE(executor::final_outputs(h.state).contains({"b", "result"}));
}

// Completing a makes b ready, and the breakpoint holds it back with its inputs on show: port "in"
// has "a", the value node a produced. The breakpoint is never cleared, so resuming itself must let
// b through.
TEST(Scheduler, BreakpointPausesWithWaitingInputsAndContinueDoesNotPauseAgain) {
    auto g = GraphBuilder()
                 .node("a", "input.value")
                 .node("b", "json.text")
                 .node("c", "json.text")
                 .link("a", "value", "b", "in")
                 .link("b", "result", "c", "in")
                 .graph;
    Harness h(g);
    executor::set_breakpoint(*h.control, "b", true);
    h.pass();
    ASSERT_TRUE(h.complete_next(test::echo));
    ASSERT_TRUE(h.state.paused);
    EXPECT_EQ(h.state.paused_node, "b");
    const auto paused = h.events_of<events::Paused>();
    ASSERT_EQ(paused.size(), 1u);
    EXPECT_EQ(paused[0], (events::Paused{"b", {{"in", "a"}}}));
    EXPECT_EQ(h.control->pending_pause(), (executor::PendingPause{"b", {{"in", "a"}}}));
    // runner.started holds only starts that await completion, so it is empty although a has run;
    // started_ids() keeps the whole history.
    EXPECT_TRUE(h.runner.started.empty());

    // Resuming takes three steps: the control is released, the state leaves its pause, and pass()
    // then starts b.
    executor::debug_resume(*h.control, false);
    executor::resume_execution(h.state, false);
    h.pass();
    ASSERT_EQ(h.runner.started.size(), 1u);
    EXPECT_EQ(h.runner.started.front().node->id, "b");
    EXPECT_EQ(h.runner.started.front().inputs.at("in").value, "a");
    while (h.complete_next(test::echo)) {
    }
    EXPECT_EQ(h.events_of<events::Paused>().size(), 1u);
    EXPECT_EQ(h.events_of<events::Resumed>(), (std::vector<events::Resumed>{{"b"}}));
    EXPECT_EQ(h.started_ids(), (std::vector<std::string>{"a", "b", "c"}));
}

// Resuming with true lets b run and then pauses before c, which has no breakpoint of its own. That
// pause ends step mode. The Stepped event names b, the node let through, while the new Paused
// event names c.
TEST(Scheduler, StepPausesBeforeTheNextReadyNode) {
    auto g = GraphBuilder()
                 .node("a", "input.value")
                 .node("b", "json.text")
                 .node("c", "json.text")
                 .link("a", "value", "b", "in")
                 .link("b", "result", "c", "in")
                 .graph;
    Harness h(g);
    executor::set_breakpoint(*h.control, "b", true);
    h.pass();
    h.complete_next(test::echo);
    ASSERT_TRUE(h.state.paused);
    executor::debug_resume(*h.control, true);
    executor::resume_execution(h.state, true);
    h.pass();
    EXPECT_EQ(h.started_ids().back(), "b");
    h.complete_next(test::echo);
    ASSERT_TRUE(h.state.paused);
    EXPECT_EQ(h.state.paused_node, "c");
    EXPECT_FALSE(h.state.step_mode);
    EXPECT_EQ(h.events_of<events::Stepped>(), (std::vector<events::Stepped>{{"b"}}));
    EXPECT_EQ(h.events_of<events::Paused>().back().node_id, "c");
}

// The loop bound is inclusive, so 10001 nodes are made, one more than the cap. Starts follow id
// order, which makes n10000 the one refused.
TEST(Scheduler, TheStartBeyondTheStepCapFailsTheExecution) {
    GraphBuilder b;
    for (int i = 0; i <= 10'000; ++i) b.node(numbered("n", i), "input.value");
    Harness h(b.graph);
    h.run(test::echo);
    EXPECT_EQ(h.started_ids().size(), 10'000u);
    ASSERT_TRUE(h.state.has_errors);
    ASSERT_EQ(h.state.errors.size(), 1u);
    EXPECT_EQ(h.state.errors[0],
              (std::pair<std::string, std::string>{"n10000", "Step cap (10000) exceeded."}));
}

TEST(Scheduler, UnresolvedTemplateFailsTheNodeWithoutATask) {
    auto g = GraphBuilder().node("a", "json.text", {{"extractPointer", "{{var.missing}}"}}).graph;
    Harness h(g);
    h.pass();
    EXPECT_TRUE(h.runner.started.empty());
    ASSERT_EQ(h.runner.posted.size(), 1u);
    EXPECT_EQ(h.started_ids(), (std::vector<std::string>{"a"}));
    h.complete_next(test::echo);
    ASSERT_TRUE(h.state.has_errors);
    const auto failed = h.events_of<events::NodeFailed>();
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].error, h.state.errors[0].second);
    EXPECT_FALSE(failed[0].error.empty());
}

// A template reference makes t depend on a without any link. Once a has produced "a", the
// parameter becomes "/k/a", with "k" from the variables in the limits.
TEST(Scheduler, VariablesAndRetainedOutputsFillTemplates) {
    auto g = GraphBuilder()
                 .node("a", "input.value")
                 .node("t", "json.text", {{"extractPointer", "/{{var.key}}/{{a.value}}"}})
                 .graph;
    auto limits = ExecutionLimits::defaults();
    limits.variables = {{"key", "k"}};
    Harness h(g, limits);
    h.pass();
    EXPECT_EQ(h.started_ids(), (std::vector<std::string>{"a"}));  // t waits for a's output
    h.complete_next(test::echo);
    ASSERT_EQ(h.runner.started.size(), 1u);
    EXPECT_EQ(h.runner.started.front().parameters.at("extractPointer"), "/k/a");
}

// Both a and b are running when a fails. b's later success then ends as cancelled and does not
// reach c.
TEST(Scheduler, CompletionsAfterAFailureOnlyFinishAsCancelled) {
    GraphBuilder b;
    b.node("a", "input.value")
        .node("b", "input.value")
        .node("c", "json.text")
        .link("b", "value", "c", "in");
    Harness h(b.graph);
    h.pass();
    ASSERT_EQ(h.runner.started.size(), 2u);
    h.complete_next([](const executor::NodeStart&) { return NodeOutcome::failed("bad"); });
    h.complete_next(test::echo);
    // Nothing is running any more, because c was never started, so "worse" appears nowhere.
    h.complete_next([](const executor::NodeStart&) { return NodeOutcome::failed("worse"); });
    const auto finished = h.events_of<events::NodeRunFinished>();
    ASSERT_EQ(finished.size(), 2u);
    EXPECT_EQ(finished[0].status, events::RunStatus::failed);
    EXPECT_EQ(finished[0].message, "bad");
    EXPECT_EQ(finished[1].status, events::RunStatus::cancelled);
    // The late success is neither shown nor delivered, and nothing starts after it.
    EXPECT_TRUE(h.events_of<events::NodeCompleted>().empty());
    EXPECT_EQ(h.events_of<events::NodeFailed>().size(), 1u);
    EXPECT_TRUE(h.state.running.empty());
    EXPECT_EQ(h.started_ids(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(h.state.errors, (std::vector<std::pair<std::string, std::string>>{{"a", "bad"}}));
}

// The flag alone marks a failure. Without an error text, the standard one fills both the
// NodeFailed event and the finish message.
TEST(Scheduler, AFailureWithoutTextIsReportedWithTheStandardText) {
    Harness h(GraphBuilder().node("a", "input.value").graph);
    h.pass();
    NodeOutcome silent;
    silent.failed_flag = true;
    h.complete_next([&](const executor::NodeStart&) { return silent; });
    EXPECT_EQ(h.events_of<events::NodeFailed>().at(0).error, "Node reported failure.");
    EXPECT_EQ(h.events_of<events::NodeRunFinished>().at(0).message, "Node reported failure.");
    EXPECT_FALSE(h.state.claimed.contains({0, FrameContext{}}));
}

// The switch removes the log sink and the run events, but the start still carries optional_text
// and the control's stop signal.
TEST(Scheduler, RunEventsOffGiveNoSinkAndNoRunEvents) {
    auto limits = ExecutionLimits::defaults();
    limits.run_events = false;
    limits.optional_text = "opt";
    Harness h(GraphBuilder().node("a", "input.value").graph, limits);
    h.pass();
    ASSERT_EQ(h.runner.started.size(), 1u);
    EXPECT_FALSE(h.runner.started.front().log_sink);
    EXPECT_EQ(h.runner.started.front().optional_text, "opt");
    EXPECT_EQ(h.runner.started.front().stop, h.control->stop_signal());
    h.complete_next(test::echo);
    EXPECT_TRUE(h.events_of<events::NodeRunStarted>().empty());
    EXPECT_TRUE(h.events_of<events::NodeRunFinished>().empty());
}

// Two separate effects hang on the mode: 0 sends outputs in the event and retains them, 1 only
// sends them, 2 only retains them, and 3 does neither.
TEST(Scheduler, CompletedEventsCarryOutputsOnlyUnderModesZeroAndOne) {
    for (const std::uint8_t mode : {0, 1, 2, 3}) {
        auto limits = ExecutionLimits::defaults();
        limits.output_mode = mode;
        Harness h(GraphBuilder().node("a", "input.value").graph, limits);
        h.run(test::echo);
        const auto completed = h.events_of<events::NodeCompleted>();
        ASSERT_EQ(completed.size(), 1u);
        EXPECT_EQ(completed[0].outputs.empty(), mode >= 2) << int(mode);
        // A node's own outputs stay in the final outputs only under modes 0 and 2.
        EXPECT_EQ(executor::final_outputs(h.state).contains({"a", "value"}), mode == 0 || mode == 2)
            << int(mode);
    }
}

TEST(Scheduler, FlowNodeKinds) {
    EXPECT_TRUE(nodes::is_flow_input("flow.input"));
    EXPECT_FALSE(nodes::is_flow_input("flow.result"));
    EXPECT_TRUE(nodes::is_flow_result("flow.result"));
    EXPECT_FALSE(nodes::is_flow_result("flow.Result"));
}

}  // namespace
}  // namespace brelk::flow

namespace brelk::flow {
namespace {

// Random graphs whose id order differs from their data order, run once with the
// scheduler's own bookkeeping and once looking at every node in every pass: both must
// start, skip and finish the same nodes in the same order.
GraphModel random_graph(std::uint32_t seed, int count) {
    // The xor and shift steps turn zero into zero, so the state must not start there; the + 1
    // covers seed 0. A seed gives the same graph each time, so a failing one can be run again.
    std::uint32_t x = seed * 2654435761u + 1;
    const auto next = [&](std::uint32_t bound) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x % bound;
    };
    struct Made {
        std::string id;
        std::vector<std::string> outputs;
    };
    std::vector<Made> made;
    GraphBuilder b;
    for (int i = 0; i < count; ++i) {
        // The leading random number mixes up the id order; the index at the end keeps ids unique
        // when two numbers are equal, as in n512_3 and n512_9.
        const std::string id = "n" + std::to_string(next(100000)) + "_" + std::to_string(i);
        // Each type here needs at least one output port, because picking a port takes a remainder
        // by their number.
        const char* types[] = {"input.value",    "json.text",  "control.if",
                               "logic.coalesce", "merge.join", "text.format"};
        const std::string type = i < 2 ? "input.value" : types[next(6)];
        b.node(id, type);
        const NodeModel* node = b.graph.node(id);
        for (const auto& input : node->inputs) {
            // About one input in five stays unconnected. The empty check comes first because
            // next(0) would divide by zero.
            if (made.empty() || next(5) == 0) continue;
            const auto& source = made[next(static_cast<std::uint32_t>(made.size()))];
            b.link(source.id,
                   source.outputs[next(static_cast<std::uint32_t>(source.outputs.size()))], id,
                   input.Name);
        }
        // Added only after its own inputs are linked, so links run from earlier nodes to later
        // ones and the graph has no cycle.
        Made m{id, {}};
        for (const auto& output : node->outputs) m.outputs.push_back(output.Name);
        made.push_back(std::move(m));
    }
    return b.graph;
}

// The branch depends on the node id alone, so both runs of a graph take the same side. A random
// choice here could make the event lists differ.
NodeOutcome coin_flip(const executor::NodeStart& start) {
    if (start.node->typeId != "control.if") return test::echo(start);
    const bool heads = std::hash<std::string>{}(start.node->id) % 2 == 0;
    return NodeOutcome::with_outputs({{heads ? "true" : "false", start.node->id}});
}

TEST(Scheduler, SameOrderAsLookingAtEveryNodeInEveryPass) {
    std::size_t skipped = 0;
    for (std::uint32_t seed = 1; seed <= 40; ++seed) {
        const auto graph = random_graph(seed, 40);
        auto limits = ExecutionLimits::defaults();
        // A low limit makes ready nodes queue, so a wrong start order shows up in the events.
        limits.max_running_nodes = 3;
        Harness tracked(graph, limits);
        Harness reference(graph, limits);
        reference.level_triggered = true;
        tracked.run(coin_flip);
        reference.run(coin_flip);
        ASSERT_EQ(tracked.events, reference.events) << "seed " << seed;
        EXPECT_EQ(tracked.state.skipped, reference.state.skipped);
        EXPECT_EQ(executor::final_outputs(tracked.state), executor::final_outputs(reference.state));
        EXPECT_GT(tracked.started_ids().size(), 2u);
        skipped += tracked.state.skipped.size();
    }
    // Guards against two runs that agree only because the graphs hardly ever led to a skip.
    EXPECT_GT(skipped, 40u);
}

}  // namespace
}  // namespace brelk::flow
