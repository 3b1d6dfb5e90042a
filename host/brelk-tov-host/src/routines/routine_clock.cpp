/*
 * Supplies real time by forwarding to the system clocks, and controllable time by keeping now_
 * under a mutex. A sleep on the controllable clock stores its end time with a fresh token and
 * waits for that token. Moving the time collects the sleepers whose end has come and cancels their
 * tokens, so here a cancelled token is the normal wake-up. A caller that steps the time can first
 * block in wait_for_sleeps until the code it drives has gone to sleep.
 */
#include "brelk/tov_host/routines/routine_clock.hpp"

#include <algorithm>

namespace brelk::host::routines {

namespace {

class SystemRoutineClock final : public RoutineClock {
  public:
    UtcTime now() const override {
        return std::chrono::time_point_cast<UtcTime::duration>(std::chrono::system_clock::now());
    }
    std::chrono::steady_clock::time_point steady_now() const override {
        return std::chrono::steady_clock::now();
    }
    boost::asio::awaitable<Status> sleep_for(common::Duration delay,
                                             common::CancellationToken token) override {
        return common::sleep_for(delay, std::move(token));
    }
};

}  // namespace

std::shared_ptr<RoutineClock> system_routine_clock() {
    return std::make_shared<SystemRoutineClock>();
}

UtcTime ManualClock::now() const {
    const std::lock_guard lock(mutex_);
    return now_;
}

// Derived from the same now_ as the UTC time, so both readings move together by the same amount.
std::chrono::steady_clock::time_point ManualClock::steady_now() const {
    const std::lock_guard lock(mutex_);
    return std::chrono::steady_clock::time_point(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(now_.time_since_epoch()));
}

boost::asio::awaitable<Status> ManualClock::sleep_for(common::Duration delay,
                                                      common::CancellationToken token) {
    common::CancellationToken done;
    {
        const std::lock_guard lock(mutex_);
        delays_.push_back(delay);
        // The delay is recorded first, so a zero or negative sleep still counts in sleeps_begun,
        // but it returns at once and never becomes a sleeper.
        if (delay <= common::Duration::zero()) {
            changed_.notify_all();
            co_return Status{};
        }
        sleepers_.push_back(
            Sleeper{now_ + std::chrono::duration_cast<UtcTime::duration>(delay), done});
        changed_.notify_all();
    }
    // The entry leaves the list however the wait ends (a race's loser is destroyed here).
    struct Leave {
        ManualClock* clock;
        common::CancellationToken done;
        ~Leave() {
            const std::lock_guard lock(clock->mutex_);
            // Finds the entry by its token, as two sleeps may share an end time. After a normal
            // wake-up take_due_locked has already removed it and this erases nothing.
            std::erase_if(clock->sleepers_, [this](const Sleeper& s) { return s.done == done; });
        }
    } leave{this, done};
    // done is fired by moving the clock, while token belongs to the caller and can end the sleep
    // early.
    co_return co_await common::wait_fired(done, std::nullopt, std::move(token));
}

// Call with mutex_ held. It hands back the tokens instead of firing them, so that the caller can
// do so after unlocking.
std::vector<common::CancellationToken> ManualClock::take_due_locked() {
    std::vector<common::CancellationToken> due;
    for (auto it = sleepers_.begin(); it != sleepers_.end();) {
        // The end is inclusive: a sleep of 30 s begun at 100 s is due when now_ is exactly 130 s.
        if (it->end <= now_) {
            due.push_back(it->done);
            it = sleepers_.erase(it);
        } else {
            ++it;
        }
    }
    changed_.notify_all();
    return due;
}

void ManualClock::advance(common::Duration by) {
    std::vector<common::CancellationToken> due;
    {
        const std::lock_guard lock(mutex_);
        now_ += std::chrono::duration_cast<UtcTime::duration>(by);
        due = take_due_locked();
    }
    // Fired outside the lock, because a sleeper that resumes takes mutex_ again in its Leave
    // destructor.
    for (const auto& token : due) token.cancel();
}

bool ManualClock::advance_to_next_sleep() {
    std::vector<common::CancellationToken> due;
    {
        const std::lock_guard lock(mutex_);
        if (sleepers_.empty()) return false;
        const auto earliest =
            std::min_element(sleepers_.begin(), sleepers_.end(),
                             [](const Sleeper& a, const Sleeper& b) { return a.end < b.end; });
        // With sleeps ending at 130 and 160 and now_ at 100, time moves to 130 and the second
        // sleeper stays. Sleepers sharing the earliest end wake together. The max keeps this call
        // from turning time back.
        now_ = std::max(now_, earliest->end);
        due = take_due_locked();
    }
    for (const auto& token : due) token.cancel();
    return true;
}

std::size_t ManualClock::sleeps_begun() const {
    const std::lock_guard lock(mutex_);
    return delays_.size();
}

std::vector<common::Duration> ManualClock::delays() const {
    const std::lock_guard lock(mutex_);
    return delays_;
}

std::size_t ManualClock::sleeping() const {
    const std::lock_guard lock(mutex_);
    return sleepers_.size();
}

bool ManualClock::wait_for_sleeps(std::size_t count, std::chrono::milliseconds bound) const {
    std::unique_lock lock(mutex_);
    // Needs both enough sleeps begun in total and one still waiting, so that a following
    // advance_to_next_sleep has something to wake. False means the bound ran out first.
    return changed_.wait_for(lock, bound,
                             [&] { return delays_.size() >= count && !sleepers_.empty(); });
}

}  // namespace brelk::host::routines
