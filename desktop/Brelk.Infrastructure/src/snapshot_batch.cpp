/*
 * Merges a burst of snapshots into one delivery per window, carrying the latest. Post stores the
 * snapshot and, if no window is open, sets a deadline; the timer thread waits it out and posts
 * Flush, which takes what is pending and closes the window. One mutex guards the pending value,
 * the deadline and the flags, while `deliver` runs outside it.
 */
#include "brelk/desktop/snapshot_batch.hpp"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace brelk::desktop {

struct SnapshotBatch::State {
    std::function<void(tov::ProjectView)> deliver;
    PostFunction post;
    std::chrono::milliseconds window;

    std::mutex mutex;
    std::condition_variable wake;
    std::optional<tov::ProjectView> pending;
    std::optional<std::chrono::steady_clock::time_point> deadline;  // the timer's next tick
    bool armed = false;  // a window is open: from its first snapshot until its flush
    bool disposed = false;

    // On the interface thread.
    static void Flush(const std::shared_ptr<State>& state) {
        std::optional<tov::ProjectView> taken;
        {
            const std::lock_guard lock(state->mutex);
            if (state->disposed) return;
            taken = std::move(state->pending);
            state->pending.reset();
            state->armed = false;
        }
        if (taken) state->deliver(std::move(*taken));
    }

    // The timer: posts one flush at the end of each window.
    void Run(const std::weak_ptr<State>& self) {
        std::unique_lock lock(mutex);
        for (;;) {
            wake.wait(lock, [&] { return disposed || deadline.has_value(); });
            if (disposed) return;
            // Running out of time makes this false and goes on to the flush; only disposal makes
            // it true and ends the thread.
            if (wake.wait_until(lock, *deadline, [&] { return disposed; })) return;
            deadline.reset();
            // Flush takes this same mutex, so holding it here would deadlock if `post` ran its
            // work inline.
            lock.unlock();
            post([self] {
                if (auto state = self.lock()) Flush(state);
            });
            lock.lock();
        }
    }

    std::thread timer;
};

SnapshotBatch::SnapshotBatch(std::function<void(tov::ProjectView)> deliver, PostFunction post,
                             std::chrono::milliseconds window)
    : state_(std::make_shared<State>()) {
    state_->deliver = std::move(deliver);
    state_->post = std::move(post);
    state_->window = window;
    state_->timer = std::thread(
        [state = state_.get(), self = std::weak_ptr<State>(state_)] { state->Run(self); });
}

SnapshotBatch::~SnapshotBatch() {
    {
        const std::lock_guard lock(state_->mutex);
        state_->disposed = true;
        state_->pending.reset();
    }
    state_->wake.notify_all();
    state_->timer.join();
}

void SnapshotBatch::Post(tov::ProjectView snapshot) {
    {
        const std::lock_guard lock(state_->mutex);
        if (state_->disposed) return;
        state_->pending = std::move(snapshot);
        // With a 100 ms window, snapshots at 0, 30 and 80 ms give one flush, posted at about 100
        // ms with the third.
        if (state_->armed) return;
        state_->armed = true;
        state_->deadline = std::chrono::steady_clock::now() + state_->window;
    }
    state_->wake.notify_all();
}

}  // namespace brelk::desktop
