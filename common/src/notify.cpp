/*
 * Lets coroutines wait until notified or cancelled. A waiter queues itself under mutex_; a
 * notifier takes it off the queue, sets `notified`, then wakes it after unlocking. The flag, not
 * the wake-up, decides what wait returns, since cancellation also ends the wait.
 */
#include "brelk/common/notify.hpp"

#include <algorithm>

#include "brelk/common/detail/waker.hpp"

namespace brelk::common {

struct Notify::Waiter {
    std::shared_ptr<detail::Waker> waker = std::make_shared<detail::Waker>();
    bool notified = false;  // guarded by Notify::mutex_
};

void Notify::notify_one() {
    std::shared_ptr<Waiter> w;
    {
        std::lock_guard lock(mutex_);
        if (waiters_.empty()) {
            // One flag, not a count: two calls with nobody waiting let just one later wait return
            // at once.
            permit_ = true;
            return;
        }
        w = waiters_.front();
        waiters_.pop_front();
        w->notified = true;
    }
    w->waker->wake();
}

std::size_t Notify::waiting() const {
    std::lock_guard lock(mutex_);
    return waiters_.size();
}

// Leaves permit_ alone, so with an empty queue the call has no effect on later waits.
void Notify::notify_all() {
    std::deque<std::shared_ptr<Waiter>> all;
    {
        std::lock_guard lock(mutex_);
        all.swap(waiters_);
        for (auto& w : all) w->notified = true;
    }
    for (auto& w : all) w->waker->wake();
}

boost::asio::awaitable<Status> Notify::wait(CancellationToken token) {
    auto self = std::make_shared<Waiter>();
    {
        std::lock_guard lock(mutex_);
        if (token.is_cancelled()) co_return fail(ErrorKind::Cancelled, kCancelledMessage);
        if (permit_) {
            permit_ = false;
            co_return Status{};
        }
        waiters_.push_back(self);
    }
    // Leaving without taking a notification that was handed to us (a cancelled or
    // abandoned wait) passes it on, so no notify_one is lost.
    struct Leave {
        Notify& n;
        std::shared_ptr<Waiter> w;
        bool taken = false;
        ~Leave() {
            bool pass_on = false;
            {
                std::lock_guard lock(n.mutex_);
                const auto it = std::find(n.waiters_.begin(), n.waiters_.end(), w);
                if (it != n.waiters_.end()) n.waiters_.erase(it);
                pass_on = w->notified && !taken;
            }
            // notify_one locks mutex_ itself, so it runs after the block above has unlocked it.
            if (pass_on) n.notify_one();
        }
    } leave{*this, self};

    co_await detail::wait_or_cancelled(self->waker, token);
    {
        std::lock_guard lock(mutex_);
        // A notification that raced with cancellation wins, and marking it taken stops Leave from
        // passing it on.
        if (self->notified) {
            leave.taken = true;
            co_return Status{};
        }
    }
    co_return fail(ErrorKind::Cancelled, kCancelledMessage);
}

}  // namespace brelk::common
