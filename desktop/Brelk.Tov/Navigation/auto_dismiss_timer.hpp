#pragma once

// A pausable countdown that clears a notice after a delay: Schedule starts it for a callback
// (replacing any running one), Pause stops it keeping the callback, Resume runs the full
// delay again, Cancel forgets everything, Dispose is final.
//
//     AutoDismissTimer timer(std::chrono::seconds(6));
//     timer.Schedule([this] { ClearNotice(); });
//     timer.Pause();  timer.Resume();     // while the pointer rests on the notice
//
// A replaced or cancelled countdown never fires, even when its delay was ending. The callback
// runs on the interface thread with the timer's state already settled, so it may call back
// into the timer. Interface thread only.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace brelk::desktop {

class AutoDismissTimer {
  public:
    // Stops a started delay; calling it after the delay ended does nothing.
    using StopDelay = std::function<void()>;
    // Starts a delay that calls `elapsed` once when it ends, unless stopped first.
    using DelayFunction =
        std::function<StopDelay(std::chrono::milliseconds delay, std::function<void()> elapsed)>;

    // Without a delay function, a single-shot timer of the interface thread counts.
    explicit AutoDismissTimer(std::chrono::milliseconds delay, DelayFunction delayFunction = {});
    ~AutoDismissTimer();
    AutoDismissTimer(const AutoDismissTimer&) = delete;
    AutoDismissTimer& operator=(const AutoDismissTimer&) = delete;

    void Schedule(std::function<void()> callback);
    void Pause();
    void Resume();
    void Cancel();
    void Dispose();

    bool IsPaused() const noexcept;
    bool IsCounting() const noexcept;

    // The default delay: a single-shot QTimer.
    static StopDelay QtDelay(std::chrono::milliseconds delay, std::function<void()> elapsed);

  private:
    struct State;
    // Replaces the running countdown by a new one (or none) and stops the old one.
    void Restart(bool start);

    std::shared_ptr<State> state_;
};

}  // namespace brelk::desktop
