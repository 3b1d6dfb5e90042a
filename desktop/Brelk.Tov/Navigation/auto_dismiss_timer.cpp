/*
 * Runs one countdown at a time over a shared state that the delay's callback holds only weakly.
 * Schedule, Pause, Resume and Cancel set the pending callback and the paused flag, then go through
 * Restart, which stops the old delay and may start a numbered new one.
 */
#include "auto_dismiss_timer.hpp"

#include <QTimer>
#include <utility>

namespace brelk::desktop {

struct AutoDismissTimer::State {
    std::chrono::milliseconds delay;
    DelayFunction start_delay;
    std::uint64_t countdown = 0;  // the running countdown's number; 0 for none
    std::uint64_t last_countdown = 0;
    StopDelay stop;
    std::function<void()> pending;
    bool paused = false;
    bool disposed = false;
};

AutoDismissTimer::AutoDismissTimer(std::chrono::milliseconds delay, DelayFunction delayFunction)
    : state_(std::make_shared<State>()) {
    state_->delay = delay;
    state_->start_delay =
        delayFunction ? std::move(delayFunction) : DelayFunction(&AutoDismissTimer::QtDelay);
}

AutoDismissTimer::~AutoDismissTimer() { Dispose(); }

void AutoDismissTimer::Restart(bool start) {
    StopDelay old = std::exchange(state_->stop, {});
    // Cleared before the old delay is stopped, so an elapse raised during the stop finds no
    // matching number and is ignored.
    state_->countdown = 0;
    if (old) old();
    if (!start) return;
    // Numbers are not reused: if countdown 1 is replaced by 2, a late elapse of 1 sees 2 and
    // returns.
    const std::uint64_t number = ++state_->last_countdown;
    state_->countdown = number;
    std::weak_ptr<State> weak = state_;
    StopDelay stop = state_->start_delay(state_->delay, [weak, number] {
        const std::shared_ptr<State> state = weak.lock();
        if (!state || state->disposed || state->countdown != number) return;
        state->countdown = 0;
        state->stop = {};
        state->paused = false;
        // Taken out before the call, so a callback that schedules again does not have its new
        // pending callback wiped.
        std::function<void()> callback = std::exchange(state->pending, {});
        if (callback) callback();
    });
    // A delay that ended at once has already settled the state.
    if (state_->countdown == number) state_->stop = std::move(stop);
}

void AutoDismissTimer::Schedule(std::function<void()> callback) {
    // With a zero or negative delay the callback is dropped without being run, so the notice
    // stays.
    if (state_->disposed || state_->delay <= std::chrono::milliseconds::zero()) {
        state_->pending = {};
        state_->paused = false;
        Restart(false);
        return;
    }
    state_->pending = std::move(callback);
    // While paused, the new callback is only stored; its countdown starts on Resume.
    Restart(!state_->paused);
}

void AutoDismissTimer::Pause() {
    if (state_->paused || state_->disposed) return;
    // Set even with nothing pending, so a callback scheduled afterwards waits too.
    state_->paused = true;
    Restart(false);
}

void AutoDismissTimer::Resume() {
    if (!state_->paused) return;
    state_->paused = false;
    if (!state_->disposed && state_->delay > std::chrono::milliseconds::zero() && state_->pending)
        Restart(true);
}

void AutoDismissTimer::Cancel() {
    state_->pending = {};
    state_->paused = false;
    Restart(false);
}

void AutoDismissTimer::Dispose() {
    // Cancel leaves nothing pending or counting; the flag then makes Schedule drop later
    // callbacks.
    Cancel();
    state_->disposed = true;
}

bool AutoDismissTimer::IsPaused() const noexcept { return state_->paused; }
bool AutoDismissTimer::IsCounting() const noexcept { return state_->countdown != 0; }

AutoDismissTimer::StopDelay AutoDismissTimer::QtDelay(std::chrono::milliseconds delay,
                                                      std::function<void()> elapsed) {
    // Deleted later, so that a countdown stopped from its own timeout does not delete the
    // timer under its signal.
    std::shared_ptr<QTimer> timer(new QTimer, [](QTimer* t) {
        t->stop();
        t->deleteLater();
    });
    timer->setSingleShot(true);
    QObject::connect(timer.get(), &QTimer::timeout, timer.get(), std::move(elapsed));
    timer->start(delay);
    // The returned function shares ownership of the timer, so the caller must keep it: releasing
    // the last copy also stops the countdown.
    return [timer] { timer->stop(); };
}

}  // namespace brelk::desktop
