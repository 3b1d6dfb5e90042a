#pragma once

// Notify: wakes waiting coroutines.
//
// notify_one() wakes one waiter, or, when nobody waits, stores one permit that
// the next wait() takes at once (several notify_one calls store one permit).
// notify_all() wakes every current waiter and stores nothing.
//
//     Notify changed;
//     // producer:  state.update(); changed.notify_one();
//     // consumer:  if (auto s = co_await changed.wait(token); !s) co_return;  // Cancelled
//
// Thread-safe; share it by reference or shared_ptr; it must outlive its waiters.
//
// Raced by Asio's cancellation (first_of, with_limit), a wait ends by an
// exception that those helpers absorb; nothing is taken from the primitive then.

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>

#include "brelk/common/cancellation.hpp"
#include "brelk/common/error.hpp"

namespace brelk::common {

class Notify {
  public:
    Notify() = default;
    Notify(const Notify&) = delete;
    Notify& operator=(const Notify&) = delete;

    void notify_one();
    void notify_all();
    // Coroutines waiting now (for diagnostics and tests).
    std::size_t waiting() const;

    // Completes after a notification; ErrorKind::Cancelled when the token fires first.
    boost::asio::awaitable<Status> wait(CancellationToken token = {});

  private:
    struct Waiter;
    mutable std::mutex mutex_;
    bool permit_ = false;
    std::deque<std::shared_ptr<Waiter>> waiters_;
};

}  // namespace brelk::common
