/*
 * Prepares one node of a flow to run on its own, and separately runs a node and records what an
 * observer sees. Preparation resolves the parameter templates and takes inputs in one of two ways:
 * given values are keyed by the node's own port names, while replayed values are keyed by source
 * node and port and reach an input through the links. The observed runs start printf through
 * shell.run, so the machine must have that command.
 */
#include "brelk/flow_engine/single_node.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "brelk/test_support/run_coroutine.hpp"
#include "graph_builder.hpp"

namespace brelk::flow {
namespace {

using executor::CapturedValues;
using executor::GivenInputs;
using executor::ReplayValues;
using nlohmann::json;
using Variables = std::map<std::string, std::string, std::less<>>;

// a (input.value) feeds t.a (a text port) and j.in (a JSON port); co.in1 is fed by a, co.in2 by j.
FlowDocument debug_flow() {
    // t.b is left without a link and p without any links at all. The spaces around {{var.NAME}}
    // show whether resolving a parameter trims it.
    FlowDocument flow;
    flow.variables = {{"NAME", "Ann"}};
    flow.graph = test::GraphBuilder()
                     .node("a", "input.value")
                     .node("co", "logic.coalesce")
                     .node("j", "json.text")
                     .node("p", "process.start")
                     .node("t", "text.concat", ParameterMap{{"separator", "  {{var.NAME}} "}})
                     .link("a", "value", "t", "a")
                     .link("a", "value", "j", "in")
                     .link("a", "value", "co", "in1")
                     .link("j", "result", "co", "in2")
                     .graph;
    return flow;
}

std::string error_of(const Result<executor::PreparedNode>& prepared) {
    return prepared ? std::string() : prepared.error().message;
}

// replay({}) holds a set of captured values that is empty; ReplayValues{} in the checks below is
// given no set.
ReplayValues replay(CapturedValues values) {
    return {std::make_shared<const CapturedValues>(std::move(values))};
}

TEST(PrepareSingleNode, RefusesUnknownAndLifecycleNodes) {
    const auto flow = debug_flow();
    EXPECT_EQ(error_of(executor::prepare_single_node(flow, "zz", flow.variables, GivenInputs{})),
              "Node 'zz' not found.");
    // The refusal depends on the node, not on where its inputs come from, so both ways must give
    // the same message.
    for (const auto& mode :
         {executor::SingleNodeInputs(GivenInputs{}), executor::SingleNodeInputs(replay({}))}) {
        EXPECT_EQ(error_of(executor::prepare_single_node(flow, "p", flow.variables, mode)),
                  "Node 'p' (process.start) is non-replayable: it cannot be run or replayed in "
                  "single-node debug "
                  "(its lifecycle side effects require the scheduler).");
    }
}

// The target port decides the form of a captured value: the object {"k":1} becomes a string with
// that JSON text for t.a, but stays an object for j.in. The json("...") in the expected value
// builds a string; it does not parse.
TEST(PrepareSingleNode, ReplayConvertsCapturedValuesForThePort) {
    const auto flow = debug_flow();
    const CapturedValues captured{{{"a", "value"}, json{{"k", 1}}}};
    const auto text = executor::prepare_single_node(flow, "t", flow.variables, replay(captured));
    ASSERT_TRUE(text) << error_of(text);
    ASSERT_EQ(text->inputs.size(), 1U);  // t.b has no connection: no input
    EXPECT_EQ(text->inputs.at("a").value, json("{\"k\":1}"));
    EXPECT_EQ(text->parameters.at("separator"), "  Ann ");

    const auto raw = executor::prepare_single_node(flow, "j", flow.variables, replay(captured));
    ASSERT_TRUE(raw) << error_of(raw);
    EXPECT_EQ(raw->inputs.at("in").value, (json{{"k", 1}}));

    // With false the number 2 turns into the text "2", with true it stays a number; null stays
    // null even with false.
    EXPECT_EQ(executor::node_state_snapshot(false, PortValue{.value = nullptr}).value,
              json(nullptr));
    EXPECT_EQ(executor::node_state_snapshot(false, PortValue{.value = 2}).value, json("2"));
    EXPECT_EQ(executor::node_state_snapshot(true, PortValue{.value = 2}).value, json(2));
}

// t.a and j.in must have a value, so a gap is an error that names the port and its source. co
// accepts gaps: with only j.result captured it gets in2 alone, and with nothing captured it is
// still prepared.
TEST(PrepareSingleNode, ReplayMissingValuesFailUnlessThePortPlanToleratesThem) {
    const auto flow = debug_flow();
    EXPECT_EQ(error_of(executor::prepare_single_node(flow, "t", flow.variables, replay({}))),
              "No captured value for input 't.a' from 'a.value'.");
    // No earlier run at all: nothing captured.
    EXPECT_EQ(error_of(executor::prepare_single_node(flow, "j", flow.variables, ReplayValues{})),
              "No captured value for input 'j.in' from 'a.value'.");

    const auto partial = executor::prepare_single_node(flow, "co", flow.variables,
                                                       replay({{{"j", "result"}, json("x")}}));
    ASSERT_TRUE(partial) << error_of(partial);
    ASSERT_EQ(partial->inputs.size(), 1U);
    EXPECT_EQ(partial->inputs.at("in2").value, json("x"));
    const auto none = executor::prepare_single_node(flow, "co", flow.variables, ReplayValues{});
    ASSERT_TRUE(none) << error_of(none);
    EXPECT_TRUE(none->inputs.empty());
}

// Given values go in as they are: 5 is not turned into text, and a name the node does not declare
// is kept.
TEST(PrepareSingleNode, RunNodeTakesGivenInputsAndResolvesOnlyVariables) {
    auto flow = debug_flow();
    const GivenInputs given{{"a", json(5)}, {"undeclared", json{1, 2}}};
    const auto prepared = executor::prepare_single_node(flow, "t", flow.variables, given);
    ASSERT_TRUE(prepared) << error_of(prepared);
    EXPECT_EQ(prepared->inputs.at("a").value, json(5));  // unchanged, even on a text port
    EXPECT_EQ(prepared->inputs.at("undeclared").value, (json{1, 2}));

    // r has no links, yet its template names a.value. The given key "a" means an input port and
    // cannot fill it, so preparation fails; a captured a.value can, and 7 becomes "7".
    ASSERT_TRUE(flow.graph.add_node("r", "text.concat", ParameterMap{{"separator", "{{a.value}}"}},
                                    std::nullopt));
    EXPECT_EQ(error_of(executor::prepare_single_node(flow, "r", flow.variables, given)),
              "Unresolved template reference '{{a.value}}': no value produced for node 'a' port "
              "'value'.");
    const auto replayed =
        executor::prepare_single_node(flow, "r", Variables{}, replay({{{"a", "value"}, json(7)}}));
    ASSERT_TRUE(replayed) << error_of(replayed);
    EXPECT_EQ(replayed->parameters.at("separator"), "7");
}

// The observer keeps a raw pointer to this recorder, which must therefore live as long as events
// can arrive. The checks read events without the lock, after the run has returned.
struct SingleNodeRecorder {
    std::mutex mutex;
    std::vector<ExecutionEvent> events;

    SharedObserver observer() {
        return std::make_shared<const ExecutionObserver>([this](const ExecutionEvent& event) {
            std::lock_guard lock(mutex);
            events.push_back(event);
        });
    }
};

// Waits for the coroutine to end, so callers can check the outcome and events at once. The node id
// is fixed as "s", which the expected events repeat.
NodeOutcome run_observed(std::string type_id, ParameterMap parameters, ExecutionLimits limits,
                         std::shared_ptr<executor::ExecutionControl> control) {
    NodeInvocation invocation{.parameters = std::move(parameters)};
    auto context = std::make_shared<const FlowRuntimeContext>();
    return test_support::run_coroutine(
        executor::run_node_observed("s", std::move(type_id), std::move(invocation),
                                    std::move(context), std::move(limits), std::move(control)));
}

TEST(RunNodeObserved, ReportsTheRunAndItsLinesToTheObserver) {
    auto control = executor::ExecutionControl::create();
    SingleNodeRecorder recorder;
    control->set_observer(recorder.observer());
    // The doubled backslashes pass \n to printf as two characters, and printf makes the line
    // breaks. Two lines give two NodeLog events, with none for the empty rest after the last
    // break.
    const auto outcome =
        run_observed("shell.run", {{"command", "printf"}, {"args", "one\\ntwo\\n"}},
                     ExecutionLimits::defaults(), control);
    ASSERT_FALSE(outcome.failed_flag) << outcome.error.value_or("");
    ASSERT_EQ(recorder.events.size(), 4U);
    EXPECT_EQ(recorder.events[0], ExecutionEvent(events::NodeRunStarted{"s", 1, 1}));
    EXPECT_EQ(recorder.events[1], ExecutionEvent(events::NodeLog{"s", "one", 1, false}));
    EXPECT_EQ(recorder.events[2], ExecutionEvent(events::NodeLog{"s", "two", 1, false}));
    const auto& finished = std::get<events::NodeRunFinished>(recorder.events[3]);
    EXPECT_EQ(finished.node_id, "s");
    EXPECT_EQ(finished.message, std::nullopt);
    EXPECT_EQ(finished.run_number, 1U);
    EXPECT_EQ(finished.status, events::RunStatus::succeeded);
}

TEST(RunNodeObserved, FailureAndQuietRuns) {
    auto control = executor::ExecutionControl::create();
    SingleNodeRecorder recorder;
    control->set_observer(recorder.observer());
    // A command of spaces alone counts as missing. The run still reports its start and finish, and
    // the error text becomes the finish message.
    const auto failed =
        run_observed("shell.run", {{"command", "  "}}, ExecutionLimits::defaults(), control);
    EXPECT_EQ(failed.error, "command is required");
    ASSERT_EQ(recorder.events.size(), 2U);
    const auto& finished = std::get<events::NodeRunFinished>(recorder.events[1]);
    EXPECT_EQ(finished.message, "command is required");
    EXPECT_EQ(finished.status, events::RunStatus::failed);

    // The recorder still holds the failed run's events, which would hide whether the quiet run
    // sent none.
    recorder.events.clear();
    auto quiet = ExecutionLimits::defaults();
    quiet.run_events = false;
    const auto outcome =
        run_observed("shell.run", {{"command", "printf"}, {"args", "x\\n"}}, quiet, control);
    EXPECT_FALSE(outcome.failed_flag);
    EXPECT_TRUE(recorder.events.empty());

    // Without an observer the node still runs.
    const auto alone =
        run_observed("shell.run", {{"command", "printf"}, {"args", "x"}},
                     ExecutionLimits::defaults(), executor::ExecutionControl::create());
    EXPECT_EQ(alone.values().at("stdout"), json("x"));
}

}  // namespace
}  // namespace brelk::flow
