#pragma once

// The control block of one flow execution, shared by the flow hub, the run task and the
// node tasks: stop signal, breakpoints, the pending pause, the resume channel and the
// observer. Every field has a lock of its own; no operation holds two of them, and the
// observer is always called with no lock held, so it may use the control block itself.
//
//     auto control = executor::ExecutionControl::create();
//     control->set_observer(std::make_shared<ExecutionObserver>(sink));
//     executor::set_breakpoint(*control, "b", true);
//     ...
//     executor::debug_resume(*control, /*step=*/false);   // emits Resumed("b")
//     control->resume_channel()->try_send(false);           // the run task goes on
//     executor::abort(*control);                            // stop signal, then Aborted

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "brelk/common/cancellation.hpp"
#include "brelk/common/channel.hpp"
#include "brelk/flow_engine/execution_events.hpp"

namespace brelk::flow::executor {

// The node an execution is paused before, with the values waiting for it.
struct PendingPause {
    std::string node_id;
    PortValues inputs;

    friend bool operator==(const PendingPause&, const PendingPause&) = default;
};

class ExecutionControl {
  public:
    // Stop signal not fired, no breakpoints, no pause, no resume channel, no observer.
    static std::shared_ptr<ExecutionControl> create() {
        return std::make_shared<ExecutionControl>();
    }

    // Fired by abort; the run task and the node tasks watch it.
    const common::CancellationToken& stop_signal() const { return stop_; }

    bool has_breakpoint(std::string_view node_id) const;
    std::set<std::string, std::less<>> breakpoints() const;
    // Inserts (enabled) or removes the id.
    void set_breakpoint(std::string_view node_id, bool enabled);

    void set_pending_pause(PendingPause pause);
    std::optional<PendingPause> take_pending_pause();
    std::optional<PendingPause> pending_pause() const;

    // The sending end on which the step flag reaches the run task after a resume.
    void set_resume_channel(std::optional<common::Sender<bool>> sender);
    std::optional<common::Sender<bool>> resume_channel() const;

    void set_observer(SharedObserver observer);
    SharedObserver observer() const;

  private:
    common::CancellationToken stop_;
    mutable std::mutex breakpoints_mutex_;
    std::set<std::string, std::less<>> breakpoints_;
    mutable std::mutex pause_mutex_;
    std::optional<PendingPause> pending_pause_;
    mutable std::mutex resume_mutex_;
    std::optional<common::Sender<bool>> resume_channel_;
    mutable std::mutex observer_mutex_;
    SharedObserver observer_;
};

void set_breakpoint(ExecutionControl& control, std::string_view node_id, bool enabled);

// Takes the pending pause and reports Stepped (step) or Resumed with its node; without one,
// nothing happens. Sending the step flag on the resume channel is the caller's next step.
void debug_resume(ExecutionControl& control, bool step);

// Drops any pending pause, fires the stop signal, then reports Aborted.
void abort(ExecutionControl& control);

// At the end of an execution: drops the resume channel, then any pending pause.
void detach_observer(ExecutionControl& control);

// Hands the event to the observer, if one is set, outside the observer lock.
void emit_event(const ExecutionControl& control, const ExecutionEvent& event);

// Where a node run reports its text lines, built per node start when run events are on.
struct NodeLogSink {
    std::string node_id;
    SharedObserver observer;
    std::uint32_t run_number = 0;
};

std::shared_ptr<const NodeLogSink> node_log_sink(std::string node_id, SharedObserver observer,
                                                 std::uint32_t run_number);

// Reports NodeLog (the sink's node, the text, its run number, the stream flag).
void emit_node_log(const NodeLogSink& sink, bool stderr_stream, std::string text);

}  // namespace brelk::flow::executor
