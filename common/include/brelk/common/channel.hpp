#pragma once

// Message channels between coroutines (many senders, one receiver).
//
//     auto [tx, rx] = make_channel<Msg>(16);           // bounded: send waits for room
//     auto [utx, urx] = make_unbounded_channel<Msg>(); // send never waits
//
//     co_await tx.send(Msg{...}, token);     // Status: Closed / Cancelled on failure
//     tx.try_send(Msg{...});                 // Status: Closed, or Conflict when full
//     auto m = co_await rx.receive(token);   // Result<Msg>: Closed once closed and drained
//
// Sender is copyable; when the last copy is destroyed, the channel closes for
// the receiver, which still receives what was queued. Receiver is move-only;
// destroying it closes the channel (later sends fail with Closed) and drops
// what was queued. Receiver::close() and Sender::close() close it too, but
// what was queued is still delivered. A receive whose token fires gets
// ErrorKind::Cancelled and no message is lost by it. All of this is thread-safe;
// no lock is held while a coroutine waits.
//
// Raced by Asio's cancellation (first_of, with_limit), a wait ends by an
// exception that those helpers absorb; nothing is taken from the primitive then.

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "brelk/common/cancellation.hpp"
#include "brelk/common/detail/waker.hpp"
#include "brelk/common/error.hpp"

namespace brelk::common {

inline constexpr const char* kChannelClosedMessage = "The channel is closed.";
inline constexpr const char* kChannelFullMessage = "The channel is full.";

namespace detail {

template <class T>
struct ChannelState {
    explicit ChannelState(std::size_t cap) : capacity(cap) {}
    std::mutex mutex;
    std::deque<T> queue;
    std::size_t capacity;  // 0: unbounded
    std::size_t senders = 1;
    bool closed = false;
    WaitList receivers;
    WaitList senders_waiting;

    bool has_room() const { return capacity == 0 || queue.size() < capacity; }

    void close() {
        std::vector<std::shared_ptr<Waker>> wake;
        {
            std::lock_guard lock(mutex);
            closed = true;
            wake = receivers.take_all();
            auto more = senders_waiting.take_all();
            wake.insert(wake.end(), more.begin(), more.end());
        }
        wake_all(wake);
    }
};

}  // namespace detail

template <class T>
class Sender;
template <class T>
class Receiver;
template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity);
template <class T>
std::pair<Sender<T>, Receiver<T>> make_unbounded_channel();

template <class T>
class Sender {
  public:
    Sender(const Sender& other) : state_(other.state_) {
        if (state_) {
            std::lock_guard lock(state_->mutex);
            ++state_->senders;
        }
    }
    Sender(Sender&& other) noexcept = default;
    Sender& operator=(Sender other) noexcept {
        std::swap(state_, other.state_);
        return *this;
    }
    ~Sender() { drop(); }

    // Queues the message without waiting: Closed, or Conflict when the channel is full.
    Status try_send(T message) const {
        std::vector<std::shared_ptr<detail::Waker>> wake;
        {
            std::lock_guard lock(state_->mutex);
            if (state_->closed) return fail(ErrorKind::Closed, kChannelClosedMessage);
            if (!state_->has_room()) return fail(ErrorKind::Conflict, kChannelFullMessage);
            state_->queue.push_back(std::move(message));
            wake = state_->receivers.take_all();
        }
        detail::wake_all(wake);
        return {};
    }

    // Queues the message, waiting for room in a bounded channel.
    boost::asio::awaitable<Status> send(T message, CancellationToken token = {}) const {
        return send_impl(state_, std::move(message), std::move(token));
    }

    // Closes the channel for everyone; queued messages are still received.
    void close() const { state_->close(); }
    bool is_closed() const {
        std::lock_guard lock(state_->mutex);
        return state_->closed;
    }

  private:
    static boost::asio::awaitable<Status> send_impl(std::shared_ptr<detail::ChannelState<T>> state,
                                                    T message, CancellationToken token) {
        for (;;) {
            std::shared_ptr<detail::Waker> waker;
            std::vector<std::shared_ptr<detail::Waker>> wake;
            {
                std::lock_guard lock(state->mutex);
                if (token.is_cancelled()) co_return fail(ErrorKind::Cancelled, kCancelledMessage);
                if (state->closed) co_return fail(ErrorKind::Closed, kChannelClosedMessage);
                if (state->has_room()) {
                    state->queue.push_back(std::move(message));
                    wake = state->receivers.take_all();
                } else {
                    waker = state->senders_waiting.add();
                }
            }
            if (!waker) {
                detail::wake_all(wake);
                co_return Status{};
            }
            detail::WaitGuard guard(state->mutex, state->senders_waiting, waker);
            co_await detail::wait_or_cancelled(waker, token);
        }
    }

    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> make_channel(std::size_t capacity);
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> make_unbounded_channel();
    explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

    void drop() {
        if (!state_) return;
        bool last = false;
        {
            std::lock_guard lock(state_->mutex);
            last = --state_->senders == 0;
        }
        if (last) state_->close();
        state_.reset();
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
  public:
    Receiver(Receiver&& other) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            drop();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { drop(); }

    // The next message; Closed once the channel is closed and empty; Cancelled
    // when the token fires first.
    boost::asio::awaitable<Result<T>> receive(CancellationToken token = {}) {
        return receive_impl(state_, std::move(token));
    }

    // The next message when one is queued now.
    std::optional<T> try_receive() {
        std::optional<T> message;
        std::vector<std::shared_ptr<detail::Waker>> wake;
        {
            std::lock_guard lock(state_->mutex);
            if (state_->queue.empty()) return std::nullopt;
            message.emplace(std::move(state_->queue.front()));
            state_->queue.pop_front();
            wake = state_->senders_waiting.take_all();
        }
        detail::wake_all(wake);
        return message;
    }

    // Stops new sends; what is queued can still be received.
    void close() { state_->close(); }
    bool is_closed() const {
        std::lock_guard lock(state_->mutex);
        return state_->closed;
    }
    std::size_t size() const {
        std::lock_guard lock(state_->mutex);
        return state_->queue.size();
    }

  private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> make_channel(std::size_t capacity);
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> make_unbounded_channel();
    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

    static boost::asio::awaitable<Result<T>> receive_impl(
        std::shared_ptr<detail::ChannelState<T>> state, CancellationToken token) {
        for (;;) {
            std::shared_ptr<detail::Waker> waker;
            std::optional<T> message;
            std::vector<std::shared_ptr<detail::Waker>> wake;
            {
                std::lock_guard lock(state->mutex);
                if (token.is_cancelled()) co_return fail(ErrorKind::Cancelled, kCancelledMessage);
                if (!state->queue.empty()) {
                    message.emplace(std::move(state->queue.front()));
                    state->queue.pop_front();
                    wake = state->senders_waiting.take_all();
                } else if (state->closed) {
                    co_return fail(ErrorKind::Closed, kChannelClosedMessage);
                } else {
                    waker = state->receivers.add();
                }
            }
            if (message) {
                detail::wake_all(wake);
                co_return std::move(*message);
            }
            detail::WaitGuard guard(state->mutex, state->receivers, waker);
            co_await detail::wait_or_cancelled(waker, token);
        }
    }

    void drop() {
        if (!state_) return;
        state_->close();
        std::deque<T> dropped;
        {
            std::lock_guard lock(state_->mutex);
            dropped.swap(state_->queue);
        }
        state_.reset();
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

// A channel that holds at most `capacity` queued messages (at least 1).
template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity) {
    auto state = std::make_shared<detail::ChannelState<T>>(capacity == 0 ? 1 : capacity);
    return {Sender<T>(state), Receiver<T>(state)};
}

// A channel without a limit on queued messages.
template <class T>
std::pair<Sender<T>, Receiver<T>> make_unbounded_channel() {
    auto state = std::make_shared<detail::ChannelState<T>>(0);
    return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace brelk::common
