/*
 * Counts free permits under a mutex and parks coroutines that find none. Returning a permit or
 * closing the gate wakes every waiter, and each one rechecks the state under the lock, so a
 * wake-up is a hint and not a grant.
 */
#include "brelk/common/gate.hpp"

namespace brelk::common {

GatePermit& GatePermit::operator=(GatePermit&& other) noexcept {
    if (this != &other) {
        // The permit held so far goes back first, or its slot would be lost for good.
        release();
        gate_ = other.gate_;
        other.gate_ = nullptr;
    }
    return *this;
}

void GatePermit::release() {
    if (gate_ != nullptr) {
        Gate* g = gate_;
        gate_ = nullptr;
        g->give_back();
    }
}

void Gate::give_back() {
    std::vector<std::shared_ptr<detail::Waker>> wake;
    {
        std::lock_guard lock(mutex_);
        ++available_;
        wake = waiters_.take_all();
    }
    // Woken after the lock is released, since woken waiters take the same mutex.
    detail::wake_all(wake);
}

std::size_t Gate::available() const {
    std::lock_guard lock(mutex_);
    return available_;
}

void Gate::close() {
    std::vector<std::shared_ptr<detail::Waker>> wake;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        wake = waiters_.take_all();
    }
    detail::wake_all(wake);
}

bool Gate::closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

std::optional<GatePermit> Gate::try_acquire() {
    std::lock_guard lock(mutex_);
    if (closed_ || available_ == 0) return std::nullopt;
    --available_;
    return GatePermit(this);
}

boost::asio::awaitable<Result<GatePermit>> Gate::acquire(CancellationToken token) {
    for (;;) {
        std::shared_ptr<detail::Waker> waker;
        {
            std::lock_guard lock(mutex_);
            // Closed is tested before cancellation and free permits, so a closed gate hands out
            // nothing even with slots left.
            if (closed_) co_return fail(ErrorKind::Closed, kGateClosedMessage);
            if (token.is_cancelled()) co_return fail(ErrorKind::Cancelled, kCancelledMessage);
            if (available_ > 0) {
                --available_;
                co_return GatePermit(this);
            }
            waker = waiters_.add();
        }
        detail::WaitGuard guard(mutex_, waiters_, waker);
        co_await detail::wait_or_cancelled(waker, token);
    }
}

}  // namespace brelk::common
