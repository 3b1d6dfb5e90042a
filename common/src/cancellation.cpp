/*
 * Builds cancellation on std::stop_source: copies of a token share one State, and firing it runs
 * the callbacks registered through on_cancel. A child has its own source linked to the parent's,
 * so firing travels down and not up. wait() turns such a callback into a coroutine wake-up.
 */
#include "brelk/common/cancellation.hpp"

#include <optional>
#include <stop_token>

#include "brelk/common/detail/waker.hpp"

namespace brelk::common {

using Callback = std::stop_callback<std::function<void()>>;

struct CancellationToken::State {
    std::stop_source source;
    // Forwards the parent's firing to this token; unregistered with the state.
    std::optional<Callback> parent_link;
};

struct CancelRegistration::Impl {
    std::shared_ptr<CancellationToken::State> keep;  // the flag outlives the callback
    std::optional<Callback> callback;
};

CancellationToken::CancellationToken() : state_(std::make_shared<State>()) {}

CancellationToken CancellationToken::child() const {
    auto child = std::make_shared<State>();
    // Holds a copy of the source, not the child State: State owns this callback, so a shared
    // pointer here would form a cycle. If the parent has already fired, emplace runs it at once.
    std::function<void()> forward = [source = child->source]() mutable { source.request_stop(); };
    child->parent_link.emplace(state_->source.get_token(), std::move(forward));
    return CancellationToken(std::move(child));
}

void CancellationToken::cancel() const { state_->source.request_stop(); }

bool CancellationToken::is_cancelled() const { return state_->source.stop_requested(); }

// When the token has already fired, the callback runs on this thread before on_cancel returns;
// otherwise it runs inside cancel().
CancelRegistration CancellationToken::on_cancel(std::function<void()> callback) const {
    CancelRegistration reg;
    reg.impl_ = std::make_unique<CancelRegistration::Impl>();
    reg.impl_->keep = state_;
    reg.impl_->callback.emplace(state_->source.get_token(), std::move(callback));
    return reg;
}

namespace {

// Takes the token by value so the coroutine frame keeps its state alive.
boost::asio::awaitable<void> wait_for(CancellationToken token) {
    if (token.is_cancelled()) co_return;
    auto waker = std::make_shared<detail::Waker>();
    auto reg = token.on_cancel([waker] { waker->wake(); });
    co_await waker->wait();
}

}  // namespace

boost::asio::awaitable<void> CancellationToken::wait() const { return wait_for(*this); }

CancelRegistration::CancelRegistration(CancelRegistration&&) noexcept = default;
CancelRegistration& CancelRegistration::operator=(CancelRegistration&&) noexcept = default;
CancelRegistration::~CancelRegistration() = default;

void CancelRegistration::reset() { impl_.reset(); }

}  // namespace brelk::common
