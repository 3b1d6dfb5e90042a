#pragma once

// One-shot reply channels: one value, sent once, received once.
//
//     auto [reply_tx, reply_rx] = make_reply<int>();
//     actor_inbox.try_send(Request{..., std::move(reply_tx)});
//     Result<int> r = co_await reply_rx.receive(token);
//     // Closed ("The reply was dropped.") when the ReplySender was destroyed unsent,
//     // Cancelled when the token fired first.
//
// ReplySender::send returns false when the receiver is gone or a value was sent
// already. Both ends are move-only and thread-safe.
//
// Raced by Asio's cancellation (first_of, with_limit), a wait ends by an
// exception that those helpers absorb; nothing is taken from the primitive then.

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "brelk/common/cancellation.hpp"
#include "brelk/common/detail/waker.hpp"
#include "brelk/common/error.hpp"

namespace brelk::common {

inline constexpr const char* kReplyDroppedMessage = "The reply was dropped.";

namespace detail {

template <class T>
struct ReplyState {
    std::mutex mutex;
    std::optional<T> value;
    bool sent = false;
    bool sender_gone = false;
    bool receiver_gone = false;
    WaitList waiters;
};

}  // namespace detail

template <class T>
class ReplySender;
template <class T>
class ReplyReceiver;
template <class T>
std::pair<ReplySender<T>, ReplyReceiver<T>> make_reply();

template <class T>
class ReplySender {
  public:
    ReplySender(ReplySender&&) noexcept = default;
    ReplySender& operator=(ReplySender&& other) noexcept {
        if (this != &other) {
            drop();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ReplySender(const ReplySender&) = delete;
    ReplySender& operator=(const ReplySender&) = delete;
    ~ReplySender() { drop(); }

    // Delivers the value; false when the receiver is gone or a value was sent.
    bool send(T value) {
        if (!state_) return false;
        std::vector<std::shared_ptr<detail::Waker>> wake;
        {
            std::lock_guard lock(state_->mutex);
            if (state_->sent || state_->receiver_gone) return false;
            state_->value.emplace(std::move(value));
            state_->sent = true;
            wake = state_->waiters.take_all();
        }
        detail::wake_all(wake);
        return true;
    }

    // True when the receiver is gone (nobody waits for the value any more).
    bool is_closed() const {
        if (!state_) return true;
        std::lock_guard lock(state_->mutex);
        return state_->receiver_gone;
    }

  private:
    friend std::pair<ReplySender<T>, ReplyReceiver<T>> make_reply<T>();
    explicit ReplySender(std::shared_ptr<detail::ReplyState<T>> state) : state_(std::move(state)) {}

    void drop() {
        if (!state_) return;
        std::vector<std::shared_ptr<detail::Waker>> wake;
        {
            std::lock_guard lock(state_->mutex);
            state_->sender_gone = true;
            wake = state_->waiters.take_all();
        }
        detail::wake_all(wake);
        state_.reset();
    }

    std::shared_ptr<detail::ReplyState<T>> state_;
};

template <class T>
class ReplyReceiver {
  public:
    ReplyReceiver(ReplyReceiver&&) noexcept = default;
    ReplyReceiver& operator=(ReplyReceiver&& other) noexcept {
        if (this != &other) {
            drop();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ReplyReceiver(const ReplyReceiver&) = delete;
    ReplyReceiver& operator=(const ReplyReceiver&) = delete;
    ~ReplyReceiver() { drop(); }

    // The value; Closed when the sender was dropped unsent (or the value was
    // taken already); Cancelled when the token fires first.
    boost::asio::awaitable<Result<T>> receive(CancellationToken token = {}) {
        return receive_impl(state_, std::move(token));
    }

    // The value when it has arrived.
    std::optional<T> try_receive() {
        std::lock_guard lock(state_->mutex);
        std::optional<T> out = std::move(state_->value);
        state_->value.reset();
        return out;
    }

  private:
    friend std::pair<ReplySender<T>, ReplyReceiver<T>> make_reply<T>();
    explicit ReplyReceiver(std::shared_ptr<detail::ReplyState<T>> state)
        : state_(std::move(state)) {}

    static boost::asio::awaitable<Result<T>> receive_impl(
        std::shared_ptr<detail::ReplyState<T>> state, CancellationToken token) {
        for (;;) {
            std::shared_ptr<detail::Waker> waker;
            {
                std::lock_guard lock(state->mutex);
                if (token.is_cancelled()) co_return fail(ErrorKind::Cancelled, kCancelledMessage);
                if (state->value) {
                    Result<T> out(std::move(*state->value));
                    state->value.reset();
                    co_return out;
                }
                if (state->sent || state->sender_gone)
                    co_return fail(ErrorKind::Closed, kReplyDroppedMessage);
                waker = state->waiters.add();
            }
            detail::WaitGuard guard(state->mutex, state->waiters, waker);
            co_await detail::wait_or_cancelled(waker, token);
        }
    }

    void drop() {
        if (!state_) return;
        std::optional<T> dropped;
        {
            std::lock_guard lock(state_->mutex);
            state_->receiver_gone = true;
            dropped = std::move(state_->value);
            state_->value.reset();
        }
        state_.reset();
    }

    std::shared_ptr<detail::ReplyState<T>> state_;
};

template <class T>
std::pair<ReplySender<T>, ReplyReceiver<T>> make_reply() {
    auto state = std::make_shared<detail::ReplyState<T>>();
    return {ReplySender<T>(state), ReplyReceiver<T>(state)};
}

}  // namespace brelk::common
