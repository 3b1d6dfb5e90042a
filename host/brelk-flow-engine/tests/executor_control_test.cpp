/*
 * Checks the control block through which a running flow is paused, resumed, aborted and observed,
 * along with the plain types it deals in: limits, events, outcomes and log sinks. Most tests
 * create a control block, attach a recording observer, set a pause by hand and call the free
 * functions in executor, then compare the events that came out. No flow is executed. The order of
 * steps is what matters most: a pause is taken off the control block before its event or the stop
 * signal goes out.
 */
#include "brelk/flow_engine/executor_control.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "brelk/flow_engine/execution_limits.hpp"
#include "brelk/flow_engine/node_outcome.hpp"

namespace brelk::flow {
namespace {

using executor::ExecutionControl;
using executor::PendingPause;

// The observer it hands out keeps a pointer to this object, so the recorder must stay in place and
// alive for as long as events can arrive.
struct Recorder {
    std::vector<ExecutionEvent> events;
    SharedObserver observer() {
        return std::make_shared<const ExecutionObserver>(
            [this](const ExecutionEvent& e) { events.push_back(e); });
    }
};

TEST(ExecutionLimits, DefaultsAreTheDocumentedOnes) {
    const auto limits = ExecutionLimits::defaults();
    EXPECT_EQ(limits.step_cap, 10'000u);
    EXPECT_EQ(limits.max_running_nodes, 8u);
    EXPECT_EQ(limits.second_bound, 64u);
    EXPECT_TRUE(limits.progress_events);
    EXPECT_TRUE(limits.run_events);
    EXPECT_EQ(limits.output_mode, 0);
    EXPECT_TRUE(limits.variables.empty());
    EXPECT_FALSE(limits.optional_text);
}

// The index follows from the order of the variant's alternatives. Inserting or moving one shifts
// those behind it, which the sampled positions 0, 3, 8, 11 and 14 reveal; adding one at the end
// changes only the count of 15.
TEST(ExecutionEvent, VariantIndexIsTheKindNumber) {
    EXPECT_EQ(ExecutionEvent(events::NodeStarted{}).index(), 0u);
    EXPECT_EQ(ExecutionEvent(events::ExecutionFinished{}).index(), 3u);
    EXPECT_EQ(ExecutionEvent(events::NodeRunStarted{}).index(), 8u);
    EXPECT_EQ(ExecutionEvent(events::Paused{}).index(), 11u);
    EXPECT_EQ(ExecutionEvent(events::Aborted{}).index(), 14u);
    EXPECT_EQ(std::variant_size_v<ExecutionEvent>, 15u);
    EXPECT_EQ(events::NodeRunStarted{}.attempt, 1u);
    EXPECT_EQ(static_cast<int>(events::RunStatus::cancelled), 3);
}

TEST(NodeOutcome, FailedCarriesOnlyTheMessage) {
    const auto outcome = NodeOutcome::failed("boom");
    EXPECT_TRUE(outcome.failed_flag);
    EXPECT_EQ(outcome.error, "boom");
    EXPECT_TRUE(outcome.outputs.empty());
    EXPECT_TRUE(outcome.notes.empty());
}

TEST(ExecutionControl, StartsEmpty) {
    auto control = ExecutionControl::create();
    EXPECT_FALSE(control->stop_signal().is_cancelled());
    EXPECT_TRUE(control->breakpoints().empty());
    EXPECT_FALSE(control->pending_pause());
    EXPECT_FALSE(control->resume_channel());
    EXPECT_FALSE(control->observer());
}

// Breakpoints form a set and are not counted: switching "b" on twice and off once leaves none.
// Switching off an absent one changes nothing.
TEST(ExecutionControl, BreakpointOnOnAgainOffEndsWithout) {
    auto control = ExecutionControl::create();
    executor::set_breakpoint(*control, "b", true);
    executor::set_breakpoint(*control, "b", true);
    EXPECT_TRUE(control->has_breakpoint("b"));
    EXPECT_EQ(control->breakpoints().size(), 1u);
    executor::set_breakpoint(*control, "b", false);
    executor::set_breakpoint(*control, "absent", false);
    EXPECT_FALSE(control->has_breakpoint("b"));
    EXPECT_TRUE(control->breakpoints().empty());
}

TEST(ExecutionControl, ResumeTakesThePauseOnce) {
    struct Case {
        bool step;
        ExecutionEvent expected;
    };
    // The step flag decides only which event is reported, Stepped or Resumed. No resume channel is
    // set here, so the event does not depend on one.
    for (const auto& c : {Case{true, events::Stepped{"n"}}, Case{false, events::Resumed{"n"}}}) {
        auto control = ExecutionControl::create();
        Recorder recorder;
        control->set_observer(recorder.observer());
        control->set_pending_pause(PendingPause{"n", {{"in", 1}}});
        executor::debug_resume(*control, c.step);
        // The first call took the pause, so this one finds none and must stay silent; otherwise
        // two events would be recorded.
        executor::debug_resume(*control, c.step);
        ASSERT_EQ(recorder.events.size(), 1u);
        EXPECT_EQ(recorder.events[0], c.expected);
        EXPECT_FALSE(control->pending_pause());
    }
}

TEST(ExecutionControl, ResumeWithoutPauseEmitsNothing) {
    auto control = ExecutionControl::create();
    Recorder recorder;
    control->set_observer(recorder.observer());
    executor::debug_resume(*control, false);
    EXPECT_TRUE(recorder.events.empty());
}

TEST(ExecutionControl, AbortClearsThePauseBeforeTheStopSignalFires) {
    auto control = ExecutionControl::create();
    Recorder recorder;
    control->set_observer(recorder.observer());
    control->set_pending_pause(PendingPause{"n", {}});
    // Three states are needed: empty means the callback never ran, while false means it ran and
    // saw no pause. A plain bool would let a signal that never fired pass the test.
    std::optional<bool> pause_seen_at_stop;
    auto registration = control->stop_signal().on_cancel(
        [&] { pause_seen_at_stop = control->pending_pause().has_value(); });
    executor::abort(*control);
    ASSERT_TRUE(pause_seen_at_stop);
    EXPECT_FALSE(*pause_seen_at_stop);
    EXPECT_TRUE(control->stop_signal().is_cancelled());
    ASSERT_EQ(recorder.events.size(), 1u);
    EXPECT_EQ(recorder.events[0], ExecutionEvent(events::Aborted{}));
    // Abort already removed the pause, so a late resume has nothing to take and the count stays at
    // 1.
    executor::debug_resume(*control, true);
    EXPECT_EQ(recorder.events.size(), 1u);
}

TEST(ExecutionControl, AbortAfterTheEndStillFiresAndReports) {
    auto control = ExecutionControl::create();
    Recorder recorder;
    control->set_observer(recorder.observer());
    // Despite its name, this leaves the observer able to receive events: the abort that follows is
    // still recorded. What it drops is the resume channel and the pause.
    executor::detach_observer(*control);
    executor::abort(*control);
    EXPECT_TRUE(control->stop_signal().is_cancelled());
    EXPECT_EQ(recorder.events.size(), 1u);
}

TEST(ExecutionControl, EmitWithoutObserverDoesNothing) {
    auto control = ExecutionControl::create();
    executor::emit_event(*control, events::NodeStarted{"a"});
    // A non-null pointer to an observer with nothing to call is a second case besides the null
    // pointer above, and checking the pointer alone would not catch it.
    control->set_observer(std::make_shared<const ExecutionObserver>());  // empty callable
    executor::emit_event(*control, events::NodeStarted{"a"});
}

TEST(ExecutionControl, ObserverMayUseTheControlBlock) {
    auto control = ExecutionControl::create();
    std::vector<ExecutionEvent> seen;
    // The observer runs inside the emitting call and calls back into the control block. If a
    // non-recursive lock were held at that moment, the test would hang instead of failing. The
    // control pointer is captured by reference, so the block does not own itself through its
    // observer.
    control->set_observer(std::make_shared<const ExecutionObserver>([&](const ExecutionEvent& e) {
        seen.push_back(e);
        // Every lock is free while the observer runs.
        control->set_breakpoint("x", true);
        EXPECT_TRUE(control->observer());
        EXPECT_FALSE(control->pending_pause());
    }));
    control->set_pending_pause(PendingPause{"n", {}});
    executor::debug_resume(*control, false);
    executor::abort(*control);
    // One event comes from the resume and one from the abort, which reports even though no pause
    // is left.
    EXPECT_EQ(seen.size(), 2u);
    EXPECT_TRUE(control->has_breakpoint("x"));
}

TEST(ExecutionControl, DetachDropsResumeChannelAndPause) {
    auto control = ExecutionControl::create();
    auto [tx, rx] = common::make_unbounded_channel<bool>();
    // Moved, not copied, so the control block holds the last sender. A sender left in the test
    // would keep the channel open and the closing check would fail.
    control->set_resume_channel(std::move(tx));
    control->set_pending_pause(PendingPause{"n", {}});
    ASSERT_TRUE(control->resume_channel());
    // Queued before the detach to show that closing the channel does not discard a value already
    // sent.
    ASSERT_TRUE(control->resume_channel()->try_send(true));
    executor::detach_observer(*control);
    EXPECT_FALSE(control->resume_channel());
    EXPECT_FALSE(control->pending_pause());
    // The last sender is gone: the receiver gets what was queued, then sees the close.
    EXPECT_EQ(rx.try_receive(), std::optional<bool>(true));
    EXPECT_TRUE(rx.is_closed());
}

TEST(NodeLogSink, ReportsLinesWithRunNumberAndStream) {
    Recorder recorder;
    auto sink = executor::node_log_sink("n", recorder.observer(), 3);
    executor::emit_node_log(*sink, true, "line");
    executor::emit_node_log(*sink, false, "out");
    ASSERT_EQ(recorder.events.size(), 2u);
    EXPECT_EQ(recorder.events[0], ExecutionEvent(events::NodeLog{"n", "line", 3, true}));
    EXPECT_EQ(recorder.events[1], ExecutionEvent(events::NodeLog{"n", "out", 3, false}));
    // A null observer still yields a sink that can be dereferenced; the line is simply dropped, so
    // callers need no check of their own.
    executor::emit_node_log(*executor::node_log_sink("n", nullptr, 1), false, "dropped");
}

}  // namespace
}  // namespace brelk::flow
