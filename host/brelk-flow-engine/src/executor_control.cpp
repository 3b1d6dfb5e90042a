/*
 * Holds what a running flow shares with whoever steers it: breakpoints, the pending pause, the
 * resume channel and the observer, each behind its own mutex. The free functions combine these
 * into debug commands and report them as events. Observers are called on a copied pointer with no
 * lock held, so a callback may call back into the control.
 */
#include "brelk/flow_engine/executor_control.hpp"

#include <utility>

namespace brelk::flow::executor {

bool ExecutionControl::has_breakpoint(std::string_view node_id) const {
    std::lock_guard lock(breakpoints_mutex_);
    return breakpoints_.contains(node_id);
}

std::set<std::string, std::less<>> ExecutionControl::breakpoints() const {
    std::lock_guard lock(breakpoints_mutex_);
    return breakpoints_;
}

void ExecutionControl::set_breakpoint(std::string_view node_id, bool enabled) {
    std::lock_guard lock(breakpoints_mutex_);
    // Enabling a breakpoint twice or disabling one that is not set changes nothing.
    if (enabled) {
        breakpoints_.emplace(node_id);
    } else if (auto found = breakpoints_.find(node_id); found != breakpoints_.end()) {
        breakpoints_.erase(found);
    }
}

void ExecutionControl::set_pending_pause(PendingPause pause) {
    std::lock_guard lock(pause_mutex_);
    pending_pause_ = std::move(pause);
}

// Reads and clears under one lock, so of two callers racing for the same pause only one gets it.
std::optional<PendingPause> ExecutionControl::take_pending_pause() {
    std::lock_guard lock(pause_mutex_);
    return std::exchange(pending_pause_, std::nullopt);
}

std::optional<PendingPause> ExecutionControl::pending_pause() const {
    std::lock_guard lock(pause_mutex_);
    return pending_pause_;
}

void ExecutionControl::set_resume_channel(std::optional<common::Sender<bool>> sender) {
    // The old sender is destroyed outside the lock: closing a channel wakes its receiver.
    std::optional<common::Sender<bool>> old;
    {
        std::lock_guard lock(resume_mutex_);
        old = std::exchange(resume_channel_, std::move(sender));
    }
}

std::optional<common::Sender<bool>> ExecutionControl::resume_channel() const {
    std::lock_guard lock(resume_mutex_);
    return resume_channel_;
}

void ExecutionControl::set_observer(SharedObserver observer) {
    SharedObserver old;
    {
        // The old observer is released after the lock too, since destroying a callable can run the
        // destructors of whatever it captured.
        std::lock_guard lock(observer_mutex_);
        old = std::exchange(observer_, std::move(observer));
    }
}

SharedObserver ExecutionControl::observer() const {
    std::lock_guard lock(observer_mutex_);
    return observer_;
}

void set_breakpoint(ExecutionControl& control, std::string_view node_id, bool enabled) {
    control.set_breakpoint(node_id, enabled);
}

// Takes the pending pause and announces how it ended; without one, nothing is emitted. The waiting
// loop is woken by a value on the resume channel, which this call does not send.
void debug_resume(ExecutionControl& control, bool step) {
    auto pause = control.take_pending_pause();
    if (!pause) return;
    if (step) {
        emit_event(control, events::Stepped{std::move(pause->node_id)});
    } else {
        emit_event(control, events::Resumed{std::move(pause->node_id)});
    }
}

// The pause is dropped first, so a later debug_resume stays silent.
void abort(ExecutionControl& control) {
    control.take_pending_pause();
    control.stop_signal().cancel();
    emit_event(control, events::Aborted{});
}

// The observer itself stays set. What goes is the resume channel, whose receiver sees it close,
// and the pending pause.
void detach_observer(ExecutionControl& control) {
    control.set_resume_channel(std::nullopt);
    control.take_pending_pause();
}

void emit_event(const ExecutionControl& control, const ExecutionEvent& event) {
    if (const auto observer = control.observer(); observer && *observer) (*observer)(event);
}

std::shared_ptr<const NodeLogSink> node_log_sink(std::string node_id, SharedObserver observer,
                                                 std::uint32_t run_number) {
    return std::make_shared<const NodeLogSink>(
        NodeLogSink{std::move(node_id), std::move(observer), run_number});
}

void emit_node_log(const NodeLogSink& sink, bool stderr_stream, std::string text) {
    if (!sink.observer || !*sink.observer) return;
    (*sink.observer)(
        events::NodeLog{sink.node_id, std::move(text), sink.run_number, stderr_stream});
}

}  // namespace brelk::flow::executor
