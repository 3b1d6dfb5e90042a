/*
 * Runs small graphs through the execution loop and checks the ordered event trace, the final
 * report and what is left in the control block or state. A test builds a graph, starts it through
 * the driver with either the real node kinds or canned outcomes, and takes the report or error
 * from finish. Where timing matters, a gate holds one node back, settle lets the rest proceed, and
 * cancelling the gate releases the node, so completions arrive in a chosen order. Scope tests also
 * read a log shared by the scope handles. The last two tests skip the driver and hand a completion
 * message straight to an executor.
 */
#include "brelk/flow_engine/executor_loop.hpp"

#include <gtest/gtest.h>
#include <sys/types.h>

#include "brelk/flow_engine/routing.hpp"
#include "brelk/test_support/processes.hpp"
#include "graph_builder.hpp"
#include "loop_driver.hpp"

namespace brelk::flow {
namespace {

using test::GraphBuilder;
using test::LoopDriver;
using Strings = std::vector<std::string>;

// Each link is the next node's single input, so only the order a, b, c is possible. The text
// passes through both json.text nodes unchanged, which is why "v" is expected again at c. The
// middle node b is where tests set a breakpoint or a gate.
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
GraphModel contracted() {
    // Artifacts are separated by a newline, and the "?" makes y optional. The two artifacts feed
    // different nodes, so leaving y out starves only "after", while "result" can still run on x.
    return GraphBuilder()
        .node("entry", "flow.input", {{"artifacts", "x\ny?"}})
        .node("result", "flow.result", {{"fields", "value"}})
        .node("after", "json.text")
        .link("entry", "x", "result", "value")
        .link("entry", "y", "after", "in")
        .graph;
}

// entry.x -> result
GraphModel entry_to_result() {
    // With x as the single artifact, a test only has to supply a placeholder such as 0 to get the
    // result node started; its canned outcome then decides what the flow returns.
    return GraphBuilder()
        .node("entry", "flow.input", {{"artifacts", "x"}})
        .node("result", "flow.result", {{"fields", "value"}})
        .link("entry", "x", "result", "value")
        .graph;
}

// A scope resource that writes what is done to it into a shared log.
class RecordedScope final : public ScopeHandle {
  public:
    // The log is held through a shared pointer so that several handles append to one list and the
    // order between scopes can be compared.
    RecordedScope(std::string name, std::shared_ptr<Strings> log, bool fails = false)
        : name_(std::move(name)), log_(std::move(log)), fails_(fails) {}

    // The id is the same for every handle; the log tells them apart by name.
    std::int64_t id() const override { return 0; }
    // Registration is logged separately so that a test can tell a scope that was taken into the
    // execution from one that was torn down without being registered, as happens after a failure.
    std::optional<std::string> register_scope() override {
        log_->push_back("register " + name_);
        return "ignored";
    }
    boost::asio::awaitable<Status> teardown(std::string kill_strategy,
                                            std::uint32_t grace_seconds) override {
        // Strategy and grace period are written as received. The expected text "graceful 5"
        // therefore also proves that the values given in ScopeOpen reach the handle.
        log_->push_back("teardown " + name_ + " " + kill_strategy + " " +
                        std::to_string(grace_seconds));
        // The log entry is made before this point, so a failing teardown still counts as an
        // attempt in the log.
        if (fails_) co_return fail(ErrorKind::Io, "could not stop " + name_);
        co_return Status{};
    }

  private:
    std::string name_;
    std::shared_ptr<Strings> log_;
    bool fails_;
};

// A stand-in for the scope kinds: nodes whose id says what they do, passing their input on
// as test::echo does. "open<scope>_<name>" opens <scope> with a handle named <name> ("fail"
// in the name: its teardown fails); "close<scope>" closes it.
struct ScopeKinds {
    // Copies of this functor share one log, so a test can pass a copy to the driver and still read
    // the entries through its own object.
    std::shared_ptr<Strings> log = std::make_shared<Strings>();

    NodeOutcome operator()(const executor::NodeStart& start) const {
        const std::string& id = start.node->id;
        // The echo comes first so that the node produces its normal outputs; the scope effect is
        // added to them, and downstream nodes still receive a value.
        NodeOutcome outcome = test::echo(start);
        if (id.starts_with("open")) {
            // For "openS_old" the underscore is at index 5, so the scope is the one character from
            // index 4, "S", and the handle name is "old". Two nodes can thus open the same scope
            // id with distinguishable handles. An id starting with "open" needs the underscore for
            // this split to work.
            const auto split = id.find('_');
            const std::string scope = id.substr(4, split - 4);
            const std::string name = id.substr(split + 1);
            outcome.scope_effect = ScopeOpen{
                scope, "graceful", 5,
                std::make_shared<RecordedScope>(name, log, name.find("fail") != std::string::npos)};
        } else if (id.starts_with("close")) {
            // Drops the five letters of "close", so "closeS" closes scope "S".
            outcome.scope_effect = ScopeClose{id.substr(5)};
        }
        return outcome;
    }
};

// Scope teardown events only.
Strings scope_trace(const LoopDriver& d) {
    // The prefix "Teardown" also matches "TeardownFailed", so failed teardowns stay in the list.
    // Trace lines begin with the event name, so node ids such as "closeS" cannot match by
    // accident.
    Strings out;
    for (const auto& line : d.trace())
        if (line.starts_with("Teardown") || line.starts_with("Closed")) out.push_back(line);
    return out;
}

// The node "a" has no inputs and could run straight away, so the empty event list shows that the
// graph is checked before any node is considered.
TEST(ExecutorLoop, AnErrorDiagnosticRefusesTheFlowBeforeAnythingRuns) {
    LoopDriver d;
    auto graph = GraphBuilder().node("entry", "flow.input").node("a", "input.value").graph;
    EXPECT_FALSE(d.start(std::move(graph), d.answering(test::echo)));
    EXPECT_EQ(d.start_error,
              "Contract/graph defect (BRELK020): A contracted flow requires exactly one flow entry "
              "and one flow "
              "result (found 1 entry, 0 result).");
    EXPECT_TRUE(d.events.empty());
}

// Pins the complete event sequence for a successful run: a node is started, run, finished and
// completed before its successor starts, and the finishing event comes last. Reordering these
// events in the loop breaks this test first.
TEST(ExecutorLoop, AThreeNodeChainReportsEveryStepThenFinishes) {
    LoopDriver d;
    ASSERT_TRUE(d.start(chain_of_three(), d.real()));
    auto report = d.finish();
    ASSERT_TRUE(report) << report.error().message;
    EXPECT_FALSE(report->failed);
    EXPECT_TRUE(report->errors.empty());
    EXPECT_FALSE(report->has_result);
    EXPECT_EQ(d.trace(),
              (Strings{"Started a", "RunStarted a 1", "RunFinished a 0", "Completed a", "Started b",
                       "RunStarted b 1", "RunFinished b 0", "Completed b", "Started c",
                       "RunStarted c 1", "RunFinished c 0", "Completed c", "Finished ok"}));
    // Index 2 is the completion of c, the third node to complete.
    EXPECT_EQ(d.events_of<events::NodeCompleted>().at(2).outputs, (PortValues{{"result", "v"}}));
    EXPECT_EQ(report->captured_values.at({"c", "result"}), "v");
    // The execution let go of the control block.
    EXPECT_FALSE(d.control->resume_channel());
}

// The key y is given here but carries no value, which is accepted for an optional artifact. The
// node behind it ends up in the skipped set instead of failing or waiting.
TEST(ExecutorLoop, FlowInputsAreSeededOnceAndMissingOptionalOnesAreAnnouncedEmpty) {
    LoopDriver d;
    auto setup = d.setup(contracted(), d.real());
    setup.inputs = {{"x", nlohmann::json{{"k", 1}}}, {"y", std::nullopt}};
    ASSERT_TRUE(d.start(std::move(setup)));
    auto report = d.finish();
    ASSERT_TRUE(report) << report.error().message;
    EXPECT_FALSE(report->failed);
    ASSERT_TRUE(report->has_result);
    // The result node wraps its inputs by field name, so the object {"k": 1} arriving on "value"
    // comes back as {"value": {"k": 1}}, still as structured JSON and not as text.
    EXPECT_EQ(report->result_value, (nlohmann::json{{"value", {{"k", 1}}}}));
    EXPECT_EQ(report->skipped_nodes, (std::set<std::string, std::less<>>{"after"}));
    // The entry node never runs; the result node runs once.
    EXPECT_EQ(d.trace().front(), "Started result");
    // Three nodes exist but one start is seen: entry is seeded from the inputs and "after" is
    // skipped.
    EXPECT_EQ(d.events_of<events::NodeStarted>().size(), 1u);
}

// An absent key and a key without a value must be treated alike for a required artifact. The graph
// itself is valid, so start succeeds and the error only comes out of finish, before any event is
// sent.
TEST(ExecutorLoop, ARequiredFlowInputWithoutValueEndsTheStart) {
    for (const auto& inputs :
         {std::map<std::string, std::optional<nlohmann::json>, std::less<>>{},
          std::map<std::string, std::optional<nlohmann::json>, std::less<>>{{"x", std::nullopt}}}) {
        LoopDriver d;
        auto setup = d.setup(contracted(), d.real());
        setup.inputs = inputs;
        ASSERT_TRUE(d.start(std::move(setup)));
        auto report = d.finish();
        ASSERT_FALSE(report);
        EXPECT_EQ(report.error().message, "Missing required flow input 'x'.");
        EXPECT_TRUE(d.events.empty());
    }
}

// Skipping has to spread: "no" gets nothing from the false port, and "no2" depends only on "no",
// so both must be reported as skipped. Without that spread the run would have a node that neither
// ran nor was accounted for.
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
    ASSERT_TRUE(d.start(std::move(graph), d.real()));
    auto report = d.finish();
    ASSERT_TRUE(report);
    EXPECT_EQ(report->skipped_nodes, (std::set<std::string, std::less<>>{"no", "no2"}));
    // Index 1 is the completion of the if node. Its outputs hold only the port that produced a
    // value; the false port is left out rather than shown as null.
    EXPECT_EQ(d.events_of<events::NodeCompleted>().at(1).outputs, (PortValues{{"true", "v"}}));
    Strings started;
    for (const auto& e : d.events_of<events::NodeStarted>()) started.push_back(e.node_id);
    EXPECT_EQ(started, (Strings{"a", "if", "yes"}));
}

// The runner returns a port that input.value does not declare. It must be dropped both from the
// completion event and from the captured values, while the declared port beside it is kept.
TEST(ExecutorLoop, AValueOnAnUndeclaredPortIsNeitherDeliveredNorShown) {
    LoopDriver d;
    ASSERT_TRUE(d.start(GraphBuilder().node("a", "input.value").graph,
                        d.answering([](const executor::NodeStart&) {
                            return NodeOutcome::with_outputs({{"value", "v"}, {"bogus", 1}});
                        })));
    auto report = d.finish();
    ASSERT_TRUE(report);
    EXPECT_EQ(d.events_of<events::NodeCompleted>().at(0).outputs, (PortValues{{"value", "v"}}));
    EXPECT_FALSE(report->captured_values.contains({"a", "bogus"}));
}

// Covers three rules at once: the first failure decides the report, a later failure is not added
// to it, and a value from a late success does not start further nodes.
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
        // No error text is set here, so the report falls back to the general message "Node
        // reported failure."
        if (start.node->id == "a") return NodeOutcome{.failed_flag = true};
        if (start.node->id == "c") return NodeOutcome::failed("second");
        return test::echo(start);
    })));
    // Lets a fail while b and c are still held at their gates. The settle after releasing b then
    // keeps the two late completions in a fixed order, which the exact trace below depends on.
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
    // The late nodes get a RunFinished line but no Completed or Failed line, and d does not appear
    // at all although b has returned its value.
    EXPECT_EQ(d.trace(),
              (Strings{"Started a", "RunStarted a 1", "Started b", "RunStarted b 1", "Started c",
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
    // Set before the start, because b becomes ready as soon as a completes and the pause has to be
    // in place by then.
    executor::set_breakpoint(*d.control, "b", true);
    d.gate("s");
    ASSERT_TRUE(d.start(std::move(graph), d.real()));
    d.settle();
    ASSERT_EQ(d.events_of<events::Paused>().size(), 1u);
    // Releases s while the execution is paused. Its completion arrives now but must not be applied
    // yet, so the count below stays at one, for a.
    d.gate("s").cancel();
    d.settle();
    EXPECT_TRUE(d.events_of<events::NodeCompleted>().size() == 1u)
        << "s is held back during the pause";
    // Continues without stepping. Completions held back during the pause have to be worked off
    // before b starts, so that scheduling goes by up-to-date state.
    d.resume(false);
    auto report = d.finish();
    ASSERT_TRUE(report);
    const auto trace = d.trace();
    const auto s_done = std::find(trace.begin(), trace.end(), "Completed s");
    const auto b_started = std::find(trace.begin(), trace.end(), "Started b");
    ASSERT_NE(s_done, trace.end());
    ASSERT_NE(b_started, trace.end());
    // Both iterators point into the same copy of the trace, so comparing them compares the order
    // of the two events.
    EXPECT_LT(s_done, b_started);
    // Still one pause: after the resume, b starts without stopping again at its own breakpoint.
    EXPECT_EQ(d.events_of<events::Paused>().size(), 1u);
}

TEST(ExecutorLoop, AContinueWhileNotPausedDoesNothing) {
    LoopDriver d;
    // Holds b so that the execution is still under way, and not paused, when the step command is
    // sent.
    d.gate("b");
    ASSERT_TRUE(d.start(chain_of_three(), d.real()));
    d.settle();
    ASSERT_TRUE(d.control->resume_channel());
    (void)d.control->resume_channel()->try_send(true);  // a step that finds no pause
    d.settle();
    d.gate("b").cancel();
    auto report = d.finish();
    ASSERT_TRUE(report);
    // The stray step must be used up and discarded. If it were remembered, it could show up as a
    // pause before c.
    EXPECT_TRUE(d.events_of<events::Paused>().empty());
    EXPECT_EQ(d.events_of<events::NodeCompleted>().size(), 3u);
}

// A paused execution has nothing running that could wake it, so the cancel itself must end the
// wait. The caller gets an error instead of a report and no finishing event is sent.
TEST(ExecutorLoop, CancelWhilePausedEndsTheExecution) {
    LoopDriver d;
    executor::set_breakpoint(*d.control, "b", true);
    ASSERT_TRUE(d.start(chain_of_three(), d.real()));
    d.settle();
    ASSERT_EQ(d.events_of<events::Paused>().size(), 1u);
    d.cancel.cancel();
    auto report = d.finish();
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error().kind, ErrorKind::Cancelled);
    EXPECT_EQ(report.error().message, "Execution cancelled.");
    EXPECT_TRUE(d.events_of<events::ExecutionFinished>().empty());
    // The control block has to be released on the error path too, leaving neither a resume channel
    // nor a pending pause behind.
    EXPECT_FALSE(d.control->resume_channel());
    EXPECT_FALSE(d.control->pending_pause());
}

// Aborting through the control block must give the same error as cancelling through the driver's
// own token, and must also reach a node that is already running.
TEST(ExecutorLoop, AbortThroughTheControlCancelsRunningNodes) {
    LoopDriver d;
    d.gate("a");
    ASSERT_TRUE(d.start(chain_of_three(), d.real()));
    d.settle();
    executor::abort(*d.control);
    auto report = d.finish();
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error().message, "Execution cancelled.");
    // The gated node saw the stop, reported, and was traced as cancelled.
    EXPECT_EQ(d.events_of<events::NodeRunFinished>().at(0).status, events::RunStatus::cancelled);
}

// The cancel is requested while the completion of c, the last node, is being reported. At that
// point no work is left, so the run counts as finished and returns a report rather than a
// cancellation error.
TEST(ExecutorLoop, TheLastCompletionRacingACancelEndsByQuiescence) {
    LoopDriver d;
    d.on_event = [&](const ExecutionEvent& e) {
        if (auto* done = std::get_if<events::NodeCompleted>(&e); done && done->node_id == "c")
            d.cancel.cancel();
    };
    ASSERT_TRUE(d.start(chain_of_three(), d.real()));
    auto report = d.finish();
    ASSERT_TRUE(report) << report.error().message;
    EXPECT_FALSE(report->failed);
}

// Shows three different views of one port with two values: the completion event shows both as an
// array, the consumer takes the first, and the captured values keep the last.
TEST(ExecutorLoop, TwoValuesOnOnePortAreDeliveredInOrderAndShownAsAnArray) {
    auto graph = GraphBuilder()
                     .node("a", "input.value")
                     .node("b", "json.text")
                     .link("a", "value", "b", "in")
                     .graph;
    LoopDriver d;
    ASSERT_TRUE(d.start(
        std::move(graph),
        d.gated([&d](executor::NodeStart start) -> boost::asio::awaitable<NodeOutcome> {
            // Only a gets a made-up outcome; b goes on to the real runner, so its output shows
            // which of the two values was delivered to it.
            if (start.node->id != "a") co_return co_await d.real()(std::move(start));
            NodeOutcome outcome;
            outcome.outputs["value"] = {PortValue{.value = "first"}, PortValue{.value = "second"}};
            co_return outcome;
        })));
    auto report = d.finish();
    ASSERT_TRUE(report);
    const auto completed = d.events_of<events::NodeCompleted>();
    ASSERT_EQ(completed.size(), 2u);
    EXPECT_EQ(completed[0].outputs,
              (PortValues{{"value", nlohmann::json::array({"first", "second"})}}));
    // b runs once in the top-level scope, on the value that came first.
    EXPECT_EQ(completed[1].outputs, (PortValues{{"result", "first"}}));
    // Neither value came alone, so both stay in the captured values; the later one wins.
    EXPECT_EQ(report->captured_values.at({"a", "value"}), "second");
}

// The flow result keeps the earliest value, 1, and not the later 2. This is the opposite of the
// captured values, where a later value replaces the earlier one.
TEST(ExecutorLoop, TheFlowResultKeepsItsFirstValue) {
    LoopDriver d;
    auto setup = d.setup(entry_to_result(), d.answering([](const executor::NodeStart& start) {
        NodeOutcome outcome;
        if (start.node->typeId == "flow.result")
            outcome.outputs["result"] = {PortValue{.value = 1}, PortValue{.value = 2}};
        return outcome;
    }));
    setup.inputs = {{"x", 0}};
    ASSERT_TRUE(d.start(std::move(setup)));
    auto report = d.finish();
    ASSERT_TRUE(report);
    EXPECT_TRUE(report->has_result);
    EXPECT_EQ(report->result_value, 1);
}

// A result node that completes without output is not a failure. The report says so through
// has_result and an empty result_value, and callers have to allow for that.
TEST(ExecutorLoop, AFlowResultWithoutAResultValueLeavesNoResult) {
    LoopDriver d;
    auto setup = d.setup(entry_to_result(),
                         d.answering([](const executor::NodeStart&) { return NodeOutcome{}; }));
    setup.inputs = {{"x", 0}};
    ASSERT_TRUE(d.start(std::move(setup)));
    auto report = d.finish();
    ASSERT_TRUE(report);
    EXPECT_FALSE(report->has_result);
    EXPECT_FALSE(report->result_value);
}

// Scope ids need not be unique. A close picks the most recently opened scope with that id, so the
// handles named "new" and "old" show which one was ended, something the events alone cannot tell
// because both say "S".
TEST(ExecutorLoop, ACloseEndsTheNewerOfTwoScopesWithTheSameId) {
    // openS_old -> openS_new -> closeS; the older scope lasts until the end.
    auto graph = GraphBuilder()
                     .node("openS_old", "input.value")
                     .node("openS_new", "json.text")
                     .node("closeS", "json.text")
                     .link("openS_old", "value", "openS_new", "in")
                     .link("openS_new", "result", "closeS", "in")
                     .graph;
    LoopDriver d;
    ScopeKinds kinds;
    ASSERT_TRUE(d.start(std::move(graph), d.answering(kinds)));
    auto report = d.finish();
    ASSERT_TRUE(report);
    EXPECT_EQ(*kinds.log, (Strings{"register old", "register new", "teardown new graceful 5",
                                   "teardown old graceful 5"}));
    // The reason differs although the id is the same: "close" for the scope ended by a node,
    // "quiescence" for the one ended because the run had no more work.
    EXPECT_EQ(scope_trace(d),
              (Strings{"Teardown S close", "Closed S", "Teardown S quiescence", "Closed S"}));
    // The close happens before the closing node's values go out and before it is reported.
    const auto trace = d.trace();
    EXPECT_LT(std::find(trace.begin(), trace.end(), "Closed S"),
              std::find(trace.begin(), trace.end(), "Completed closeS"));
}

// Scopes open in the order A, B, C and must end as C, B, A. The handle for B fails to stop, yet A
// must still be torn down afterwards and the run still ends as successful.
TEST(ExecutorLoop, OpenScopesAreTornDownNewestFirstAtTheEndAndAFailedTeardownIsOnlyReported) {
    auto graph = GraphBuilder()
                     .node("openA_a", "input.value")
                     .node("openB_bfail", "json.text")
                     .node("openC_c", "json.text")
                     .node("closeZ", "json.text")
                     .link("openA_a", "value", "openB_bfail", "in")
                     .link("openB_bfail", "result", "openC_c", "in")
                     .link("openC_c", "result", "closeZ", "in")
                     .graph;
    LoopDriver d;
    ScopeKinds kinds;
    ASSERT_TRUE(d.start(std::move(graph), d.answering(kinds)));
    auto report = d.finish();
    ASSERT_TRUE(report);
    EXPECT_FALSE(report->failed);
    // A close naming no open scope changes nothing.
    EXPECT_EQ(scope_trace(d), (Strings{"Teardown C quiescence", "Closed C", "Teardown B quiescence",
                                       "TeardownFailed B could not stop bfail",
                                       "Teardown A quiescence", "Closed A"}));
    EXPECT_EQ(d.events_of<events::ScopeTeardownFailed>(),
              (std::vector<events::ScopeTeardownFailed>{{"B", "could not stop bfail"}}));
    EXPECT_EQ(d.trace().back(), "Finished ok");
}

// The failure arrives while the opening node is held, so its scope turns up when the execution has
// already halted. It still has to be stopped, or its resource would outlive the run.
TEST(ExecutorLoop, AScopeOpenedAfterAFailureEndsAtOnceWithoutEvents) {
    auto graph = GraphBuilder().node("bad", "input.value").node("openS_late", "input.value").graph;
    LoopDriver d;
    ScopeKinds kinds;
    d.gate("openS_late");
    ASSERT_TRUE(d.start(std::move(graph), d.answering([&](const executor::NodeStart& start) {
        return start.node->id == "bad" ? NodeOutcome::failed("broken") : kinds(start);
    })));
    d.settle();
    d.gate("openS_late").cancel();
    auto report = d.finish();
    ASSERT_TRUE(report);
    EXPECT_EQ(report->errors,
              (std::vector<std::pair<std::string, std::string>>{{"bad", "broken"}}));
    // There is no "register" entry: the handle goes straight to teardown without joining the open
    // scopes, which is also why no scope events are seen.
    EXPECT_EQ(*kinds.log, (Strings{"teardown late graceful 5"}));
    EXPECT_TRUE(scope_trace(d).empty());
    // The elapsed time varies between runs, so it is copied from the event under test; the
    // comparison then checks only the other fields.
    EXPECT_EQ(d.events_of<events::NodeRunFinished>().back(),
              (events::NodeRunFinished{"openS_late", std::nullopt,
                                       d.events_of<events::NodeRunFinished>().back().elapsed_ms, 1,
                                       events::RunStatus::cancelled}));
}

// A node may fail and still hand over a scope it had already opened. The failure must not lose
// that handle, so it is torn down without being registered, and the node's own error text is kept
// in the report.
TEST(ExecutorLoop, AScopeOfAFailedNodeEndsAtOnce) {
    LoopDriver d;
    ScopeKinds kinds;
    ASSERT_TRUE(d.start(GraphBuilder().node("openS_broken", "input.value").graph,
                        d.answering([&](const executor::NodeStart& start) {
                            NodeOutcome outcome = kinds(start);
                            outcome.failed_flag = true;
                            outcome.error = "half started";
                            return outcome;
                        })));
    auto report = d.finish();
    ASSERT_TRUE(report);
    EXPECT_EQ(report->error, "half started");
    EXPECT_EQ(*kinds.log, (Strings{"teardown broken graceful 5"}));
    EXPECT_TRUE(scope_trace(d).empty());
}

// The scope was opened normally before the pause, so its teardown is reported with events, and the
// reason given is "cancel" rather than "quiescence".
TEST(ExecutorLoop, CancellingWhilePausedTearsDownWithCancel) {
    auto graph = GraphBuilder()
                     .node("openS_s", "input.value")
                     .node("b", "json.text")
                     .link("openS_s", "value", "b", "in")
                     .graph;
    LoopDriver d;
    ScopeKinds kinds;
    executor::set_breakpoint(*d.control, "b", true);
    ASSERT_TRUE(d.start(std::move(graph), d.answering(kinds)));
    d.settle();
    ASSERT_EQ(d.events_of<events::Paused>().size(), 1u);
    d.cancel.cancel();
    auto report = d.finish();
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error().message, "Execution cancelled.");
    EXPECT_EQ(scope_trace(d), (Strings{"Teardown S cancel", "Closed S"}));
}

TEST(ExecutorLoop, ADelayHoldsTheValueThenPassesItOn) {
    auto graph = GraphBuilder()
                     .node("a", "input.value", {{"value", "v"}})
                     .node("wait", "delay", {{"duration", "5ms"}})
                     .node("b", "json.text")
                     .link("a", "value", "wait", "in")
                     .link("wait", "out", "b", "in")
                     .graph;
    LoopDriver d;
    ASSERT_TRUE(d.start(std::move(graph), d.real()));
    auto report = d.finish();
    ASSERT_TRUE(report);
    EXPECT_EQ(d.trace(), (Strings{"Started a", "RunStarted a 1", "RunFinished a 0", "Completed a",
                                  "Started wait", "RunStarted wait 1", "RunFinished wait 0",
                                  "Completed wait", "Started b", "RunStarted b 1",
                                  "RunFinished b 0", "Completed b", "Finished ok"}));
    const auto held = d.events_of<events::NodeCompleted>().at(1);
    EXPECT_EQ(held.outputs, (PortValues{{"out", "v"}}));
    // Only a lower bound is checked, since a busy machine may take longer than the 5 ms asked for.
    EXPECT_GE(held.elapsed_ms, 5u);
}

// Cancels from the start event of the delay node. With a duration of one hour, the test could not
// end in reasonable time if the wait ignored the cancel.
TEST(ExecutorLoop, CancellingEndsAWaitingDelay) {
    auto graph = GraphBuilder()
                     .node("a", "input.value")
                     .node("wait", "delay", {{"duration", "1h"}})
                     .link("a", "value", "wait", "in")
                     .graph;
    LoopDriver d;
    d.on_event = [&](const ExecutionEvent& e) {
        if (auto* started = std::get_if<events::NodeStarted>(&e);
            started && started->node_id == "wait")
            d.cancel.cancel();
    };
    ASSERT_TRUE(d.start(std::move(graph), d.real()));
    // Returns only once the timer task has ended as well.
    auto report = d.finish();
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error().message, "Execution cancelled.");
}

// The pid a node's child printed first, as the node's log shows it.
std::optional<pid_t> first_logged_pid(const LoopDriver& d) {
    // Relies on the child printing its pid as the first log text; std::stoi throws if that text
    // does not begin with a number. An empty result means that nothing has been logged yet.
    const auto logged = d.events_of<events::NodeLog>();
    if (logged.empty()) return std::nullopt;
    return static_cast<pid_t>(std::stoi(logged.front().text));
}

TEST(ExecutorLoop, CancellingARunStopsTheChildOfARunningShellNode) {
    LoopDriver d;
    // The newline in args separates "-c" from the script. The shell prints its own pid and then
    // replaces itself through exec, so the printed pid is also that of the sleep process.
    auto graph = GraphBuilder()
                     .node("sleeper", "shell.run",
                           {{"command", "sh"}, {"args", "-c\necho $$; exec sleep 30"}})
                     .graph;
    ASSERT_TRUE(d.start(std::move(graph), d.real()));
    // Handles one event at a time and stops as soon as the pid is logged. Cancelling earlier could
    // end the child before its pid is known. The iteration limit and the timeout keep a silent
    // child from blocking the test for good.
    for (int i = 0; i < 10'000 && !first_logged_pid(d); ++i)
        d.io.run_one_for(std::chrono::seconds(10));
    const auto child = first_logged_pid(d);
    ASSERT_TRUE(child);
    d.cancel.cancel();
    auto report = d.finish();
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error().message, "Execution cancelled.");
    // The run waited for the node to stop: the child is gone, not merely told to go.
    EXPECT_TRUE(test_support::process_gone(*child));
    EXPECT_EQ(d.events_of<events::NodeRunFinished>().at(0).status, events::RunStatus::cancelled);
}

// A scope whose closing node is skipped must not leak its process: the end of the run has to stop
// it.
TEST(ExecutorLoop, AProcessScopeLeftOpenEndsWithTheRun) {
    // The closing node sits on the branch not taken, so the scope is still open at the end.
    auto graph = GraphBuilder()
                     .node("start", "process.start",
                           {{"scopeId", "srv"},
                            {"command", "sleep"},
                            {"args", "30"},
                            {"killStrategy", "force"}})
                     .node("if", "control.if", {{"operator", "isEmpty"}})
                     .node("kill", "process.kill", {{"closesScope", "srv"}})
                     .link("start", "out", "if", "in")
                     .link("if", "true", "kill", "in")
                     .graph;
    LoopDriver d;
    ASSERT_TRUE(d.start(std::move(graph), d.real()));
    auto report = d.finish();
    ASSERT_TRUE(report) << report.error().message;
    EXPECT_FALSE(report->failed) << report->error.value_or("");
    EXPECT_EQ(report->skipped_nodes, (std::set<std::string, std::less<>>{"kill"}));
    EXPECT_EQ(scope_trace(d), (Strings{"Teardown srv quiescence", "Closed srv"}));
    // Index 0 is the completion of "start", whose output is the process id as a JSON integer.
    // Because that value is not empty, isEmpty is false and the branch leading to "kill" is not
    // taken.
    const auto pid = d.events_of<events::NodeCompleted>().at(0).outputs.at("out");
    ASSERT_TRUE(pid.is_number_integer()) << pid.dump();
    EXPECT_TRUE(test_support::process_gone(pid.get<pid_t>()));
}

// A completion names its node by id; the position its start handed out only spares the
// lookup. Absent, stale or out of range, the id decides.
TEST(ExecutorLoop, ACompletionIsAppliedToTheNodeItsIdNames) {
    auto document = std::make_shared<FlowDocument>();
    document->graph = chain_of_three();
    // The chain puts a, b and c at 0, 1 and 2. The cases are thus no position, the right one for
    // b, one that belongs to c, and one past the end of the graph.
    for (const std::optional<std::uint32_t> position :
         {std::optional<std::uint32_t>{}, std::optional<std::uint32_t>{1},
          std::optional<std::uint32_t>{2}, std::optional<std::uint32_t>{99}}) {
        Strings completed;
        executor::ExecutorSetup setup;
        setup.flow = document;
        setup.observer =
            std::make_shared<const ExecutionObserver>([&completed](const ExecutionEvent& event) {
                if (const auto* done = std::get_if<events::NodeCompleted>(&event))
                    completed.push_back(done->node_id);
            });
        auto built = executor::Executor::create(std::move(setup));
        ASSERT_TRUE(built);
        executor::ExecutionState& state = built->state;
        // Nothing has started b here; the message alone is fed in, so whatever changes in the
        // state comes from applying this completion.
        executor::CompletionMessage message =
            executor::NodeDone{"b", {}, NodeOutcome::with_text("result", "x"), 0, 1, position};
        ASSERT_TRUE(executor::handle_completion_at_once(*built, message));

        const auto b = *state.index_of("b");
        const auto c = *state.index_of("c");
        EXPECT_EQ(completed, Strings{"b"});
        // Had the position 2 been believed, c would be the claimed node. Instead b is claimed, and
        // c only has b's value waiting on its input.
        EXPECT_TRUE(state.claimed.contains({b, FrameContext{}}));
        EXPECT_FALSE(state.claimed.contains({c, FrameContext{}}));
        EXPECT_EQ(executor::peek_queued_input(state, "c", "in", {}), nlohmann::json("x"));
    }
}

// A completion with a scope effect waits for its teardown and takes the coroutine path.
TEST(ExecutorLoop, OnlyACompletionWithoutAScopeEffectIsAppliedAtOnce) {
    auto document = std::make_shared<FlowDocument>();
    document->graph = chain_of_three();
    executor::ExecutorSetup setup;
    setup.flow = document;
    auto built = executor::Executor::create(std::move(setup));
    ASSERT_TRUE(built);
    NodeOutcome outcome = NodeOutcome::with_text("result", "x");
    outcome.scope_effect = ScopeClose{"s"};
    executor::CompletionMessage message = executor::NodeDone{"b", {}, std::move(outcome), 0, 1, 1};
    EXPECT_FALSE(executor::handle_completion_at_once(*built, message));
    // The effect must still be in the message after the refusal, and b must not be claimed;
    // otherwise the second attempt would lose the close or find the node already handled.
    EXPECT_TRUE(std::holds_alternative<ScopeClose>(
        std::get<executor::NodeDone>(message).outcome.scope_effect));
    EXPECT_TRUE(built->state.claimed.empty());
}

}  // namespace
}  // namespace brelk::flow
