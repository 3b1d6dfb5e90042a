#pragma once

// The start of a run's record: its cancel flag, its start time and the observer that
// carries the control's events (pauses, resumes, steps, aborts, traces, node text) to it.
//
//     auto control = executor::ExecutionControl::create();
//     auto started = executor::start_execution<FlowRun>(
//         *control, hub,
//         [&](executor::RunStart start) { return std::make_shared<FlowRun>(descriptor, control,
//         start); },
//         [](FlowHub& hub, FlowRun& run, const ExecutionEvent& event) { apply(hub, run, event); });
//     // started.run says "running"; the run task watches started.cancel.
//
// The observer holds the run and the hub weakly: it keeps neither alive, and an event that
// arrives after either is gone is dropped.

#include <chrono>
#include <memory>
#include <utility>

#include "brelk/common/cancellation.hpp"
#include "brelk/flow_engine/executor_control.hpp"

namespace brelk::flow::executor {

// What a new run record is built from.
struct RunStart {
    common::CancellationToken cancel;  // the run's cancel flag, not fired
    std::chrono::system_clock::time_point started_at;
};

template <class Run>
struct StartedRun {
    std::shared_ptr<Run> run;
    common::CancellationToken cancel;  // the run task's receiver of the cancel flag
};

// Builds the record with `make_run(RunStart)`, then puts an observer that applies each event
// with `apply(hub, run, event)` into the control's slot, replacing any earlier one.
template <class Run, class Hub, class MakeRun, class Apply>
StartedRun<Run> start_execution(ExecutionControl& control, const std::shared_ptr<Hub>& hub,
                                MakeRun make_run, Apply apply) {
    RunStart start{.cancel = common::CancellationToken(),
                   .started_at = std::chrono::system_clock::now()};
    common::CancellationToken cancel = start.cancel;
    std::shared_ptr<Run> run = make_run(std::move(start));
    control.set_observer(std::make_shared<const ExecutionObserver>(
        [weak_run = std::weak_ptr<Run>(run), weak_hub = std::weak_ptr<Hub>(hub),
         apply = std::move(apply)](const ExecutionEvent& event) {
            const auto live_run = weak_run.lock();
            const auto live_hub = weak_hub.lock();
            if (live_run && live_hub) apply(*live_hub, *live_run, event);
        }));
    return {std::move(run), std::move(cancel)};
}

}  // namespace brelk::flow::executor
