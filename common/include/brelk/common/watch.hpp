#pragma once

// Watch: a value that changes, with a version, and waiters that wake on every change.
//
//     Watch<std::uint64_t> revision(0);
//     // writer:  revision.send(7);                         // version advances, all wake
//     // reader:
//     auto seen = revision.borrow();                       // {value, version}
//     while (auto next = co_await revision.changed(seen.version, token)) {
//         seen = *next;                                    // the latest value; changes in
//         ...                                              // between are folded into one
//     }
//
// send() replaces the value even when nobody waits. A waiter sees the value that is
// current when it runs, so several sends while it was busy wake it once. Thread-safe;
// the watch must outlive its waiters.
//
// Raced by Asio's cancellation (first_of, with_limit), a wait ends by an
// exception that those helpers absorb; nothing is taken from the primitive then.

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <utility>

#include "brelk/common/cancellation.hpp"
#include "brelk/common/detail/waker.hpp"
#include "brelk/common/error.hpp"

namespace brelk::common {

template <class T>
class Watch {
  public:
    struct Seen {
        T value;
        std::uint64_t version = 0;
    };

    explicit Watch(T initial = T{}) : value_(std::move(initial)) {}
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

    // Replaces the value, advances the version and wakes every waiter.
    void send(T value) {
        std::vector<std::shared_ptr<detail::Waker>> wake;
        {
            std::lock_guard lock(mutex_);
            value_ = std::move(value);
            ++version_;
            wake = waiters_.take_all();
        }
        detail::wake_all(wake);
    }

    // The current value and its version (0 until the first send).
    Seen borrow() const {
        std::lock_guard lock(mutex_);
        return Seen{value_, version_};
    }

    // Coroutines waiting now (for diagnostics and measurements).
    std::size_t waiting() const {
        std::lock_guard lock(mutex_);
        return waiters_.size();
    }

    // Completes with the current value once the version differs from `seen`
    // (at once when it does already); ErrorKind::Cancelled when the token fires first.
    boost::asio::awaitable<Result<Seen>> changed(std::uint64_t seen, CancellationToken token = {}) {
        for (;;) {
            std::shared_ptr<detail::Waker> waker;
            {
                std::lock_guard lock(mutex_);
                if (version_ != seen) co_return Seen{value_, version_};
                if (token.is_cancelled()) co_return fail(ErrorKind::Cancelled, kCancelledMessage);
                waker = waiters_.add();
            }
            detail::WaitGuard guard(mutex_, waiters_, waker);
            co_await detail::wait_or_cancelled(waker, token);
        }
    }

  private:
    mutable std::mutex mutex_;
    T value_;
    std::uint64_t version_ = 0;
    detail::WaitList waiters_;
};

}  // namespace brelk::common
