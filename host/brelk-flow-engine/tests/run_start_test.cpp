/*
 * Starts runs through start_execution and checks which events of an ExecutionControl reach the run
 * and the hub. The first callback builds the run from its RunStart, and the second applies an
 * event by changing the run's state and adding a line to the hub's list. The tests then emit
 * events on the control and compare that state and list. The second test drops the run and later
 * the hub, since the observer must not own either of them.
 */
#include "brelk/flow_engine/run_start.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace brelk::flow {
namespace {

struct RecordingHub {
    std::vector<std::string> applied;
};

struct RecordedRun {
    explicit RecordedRun(executor::RunStart start)
        : cancel(std::move(start.cancel)), started_at(start.started_at) {}
    common::CancellationToken cancel;
    std::chrono::system_clock::time_point started_at;
    std::string state = "running";
};

executor::StartedRun<RecordedRun> start(executor::ExecutionControl& control,
                                        const std::shared_ptr<RecordingHub>& hub) {
    return executor::start_execution<RecordedRun>(
        control, hub,
        [](executor::RunStart s) { return std::make_shared<RecordedRun>(std::move(s)); },
        [](RecordingHub& h, RecordedRun& run, const ExecutionEvent& event) {
            // Pausing and resuming change the state as well as the list; an abort is only listed,
            // so a run that was aborted still reads "running".
            if (const auto* paused = std::get_if<events::Paused>(&event)) {
                run.state = "paused";
                h.applied.push_back("paused " + paused->node_id);
            } else if (std::holds_alternative<events::Resumed>(event)) {
                run.state = "running";
                h.applied.push_back("resumed");
            } else if (std::holds_alternative<events::Aborted>(event)) {
                h.applied.push_back("aborted");
            }
        });
}

TEST(StartExecution, TheRunStartsRunningAndReceivesTheControlsEvents) {
    auto control = executor::ExecutionControl::create();
    auto hub = std::make_shared<RecordingHub>();
    // Taken before the start so that the run's own time can be bounded on both sides. The bounds
    // are inclusive because the clock may not advance between the calls.
    const auto before = std::chrono::system_clock::now();
    auto started = start(*control, hub);
    ASSERT_TRUE(started.run);
    EXPECT_EQ(started.run->state, "running");
    EXPECT_GE(started.run->started_at, before);
    EXPECT_LE(started.run->started_at, std::chrono::system_clock::now());

    EXPECT_FALSE(started.cancel.is_cancelled());
    started.run->cancel.cancel();  // the run's flag reaches the task's receiver
    EXPECT_TRUE(started.cancel.is_cancelled());

    control->set_pending_pause({"b", {}});
    executor::emit_event(*control, events::Paused{"b", {}});
    EXPECT_EQ(started.run->state, "paused");
    // Only the pause is emitted by hand; the "resumed" and "aborted" entries come from these two
    // calls themselves.
    executor::debug_resume(*control, false);
    executor::abort(*control);
    EXPECT_EQ(started.run->state, "running");
    EXPECT_EQ(hub->applied, (std::vector<std::string>{"paused b", "resumed", "aborted"}));
}

TEST(StartExecution, TheObserverKeepsNothingAliveAndIsReplacedByTheNextRun) {
    auto control = executor::ExecutionControl::create();
    auto hub = std::make_shared<RecordingHub>();
    auto first = start(*control, hub);
    // The weak pointer expires only if first.run was the last owner, which shows that neither the
    // control nor its observer holds the run.
    std::weak_ptr<RecordedRun> first_run = first.run;
    first.run.reset();
    EXPECT_TRUE(first_run.expired());
    executor::abort(*control);  // the run is gone: dropped
    EXPECT_TRUE(hub->applied.empty());

    auto second = start(*control, hub);
    // Each start has its own cancellation, so cancelling one run does not reach the other.
    EXPECT_FALSE(second.cancel == first.cancel);
    executor::emit_event(*control, events::Resumed{"x"});
    EXPECT_EQ(hub->applied, std::vector<std::string>{"resumed"});

    // The control and the second run are both still alive here, yet neither of them keeps the hub.
    std::weak_ptr<RecordingHub> weak_hub = hub;
    hub.reset();
    EXPECT_TRUE(weak_hub.expired());
    executor::emit_event(*control, events::Paused{"y", {}});  // the hub is gone: dropped
    // Without the hub the event is not applied at all, so the run is not marked paused either.
    EXPECT_EQ(second.run->state, "running");
}

}  // namespace
}  // namespace brelk::flow
