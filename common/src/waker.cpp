#include "brelk/common/detail/waker.hpp"

#include <algorithm>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace brelk::common::detail {

namespace asio = boost::asio;
using Signal = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

struct Waker::Impl {
    mutable std::mutex mutex;
    bool woken = false;
    std::shared_ptr<Signal> signal;  // set while a coroutine waits
};

Waker::Waker() : impl_(std::make_unique<Impl>()) {}
Waker::~Waker() = default;

void Waker::wake() {
    std::shared_ptr<Signal> signal;
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->woken) return;
        impl_->woken = true;
        signal = impl_->signal;
    }
    if (!signal) return;
    // Resume the waiter from its executor's queue, never inside the caller. The waiter's
    // executor may end as soon as the waiter has resumed, so the handler waits until this
    // thread has left the post, and this thread keeps no part of the signal after it.
    const auto posting = std::make_shared<std::mutex>();
    const std::lock_guard held(*posting);
    const auto executor = signal->get_executor();
    asio::post(executor, [signal = std::move(signal), posting] {
        { const std::lock_guard posted(*posting); }
        signal->try_send(boost::system::error_code{});
    });
}

bool Waker::woken() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->woken;
}

asio::awaitable<void> Waker::wait() {
    auto signal = std::make_shared<Signal>(co_await asio::this_coro::executor, 1);
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->woken) co_return;
        impl_->signal = signal;
    }
    struct Detach {
        Impl& impl;
        ~Detach() {
            std::lock_guard lock(impl.mutex);
            impl.signal.reset();
        }
    } detach{*impl_};
    co_await signal->async_receive(asio::use_awaitable);
}

asio::awaitable<bool> wait_or_cancelled(std::shared_ptr<Waker> waker, CancellationToken token) {
    auto reg = token.on_cancel([waker] { waker->wake(); });
    co_await waker->wait();
    co_return token.is_cancelled();
}

std::shared_ptr<Waker> WaitList::add() {
    auto w = std::make_shared<Waker>();
    waiters_.push_back(w);
    return w;
}

void WaitList::remove(const std::shared_ptr<Waker>& waker) {
    const auto it = std::find(waiters_.begin(), waiters_.end(), waker);
    if (it != waiters_.end()) waiters_.erase(it);
}

std::vector<std::shared_ptr<Waker>> WaitList::take_all() {
    std::vector<std::shared_ptr<Waker>> out;
    out.swap(waiters_);
    return out;
}

void wake_all(const std::vector<std::shared_ptr<Waker>>& wakers) {
    for (const auto& w : wakers) w->wake();
}

}  // namespace brelk::common::detail
