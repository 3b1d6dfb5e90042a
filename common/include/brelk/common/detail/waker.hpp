#pragma once

// Building blocks of the async toolkit; not for direct use.

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <mutex>
#include <vector>

#include "brelk/common/cancellation.hpp"

namespace brelk::common::detail {

// A single-use wake-up for one waiting coroutine. wake() may be called from any
// thread, before or during wait(); the waiting coroutine is resumed through its
// own executor, never inline in wake().
class Waker {
  public:
    Waker();
    ~Waker();
    Waker(const Waker&) = delete;
    Waker& operator=(const Waker&) = delete;

    void wake();
    bool woken() const;

    // Completes after wake(). Throws boost::system::system_error when Asio
    // cancels the wait.
    boost::asio::awaitable<void> wait();

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

// Waits for `waker` or for `token`; true when the token had fired by then.
boost::asio::awaitable<bool> wait_or_cancelled(std::shared_ptr<Waker> waker,
                                               CancellationToken token);

// Waiters of one primitive; guarded by the primitive's own mutex.
class WaitList {
  public:
    std::shared_ptr<Waker> add();
    void remove(const std::shared_ptr<Waker>& waker);
    // Takes every waiter; wake them with wake_all after the lock is released.
    std::vector<std::shared_ptr<Waker>> take_all();
    bool empty() const { return waiters_.empty(); }
    std::size_t size() const { return waiters_.size(); }

  private:
    std::vector<std::shared_ptr<Waker>> waiters_;
};

void wake_all(const std::vector<std::shared_ptr<Waker>>& wakers);

// Removes a waker from its list under the primitive's lock when a wait ends,
// also when the wait ends by an exception.
class WaitGuard {
  public:
    WaitGuard(std::mutex& mutex, WaitList& list, std::shared_ptr<Waker> waker)
        : mutex_(mutex), list_(list), waker_(std::move(waker)) {}
    WaitGuard(const WaitGuard&) = delete;
    WaitGuard& operator=(const WaitGuard&) = delete;
    ~WaitGuard() {
        std::lock_guard lock(mutex_);
        list_.remove(waker_);
    }

  private:
    std::mutex& mutex_;
    WaitList& list_;
    std::shared_ptr<Waker> waker_;
};

}  // namespace brelk::common::detail
