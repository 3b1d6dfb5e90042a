#pragma once

// Small thread-safe waiting primitives for the ACP server's coroutines: a one-way
// latch, a cancellation signal, a one-shot slot, a completion signal and an
// unbounded single-consumer channel. Every wait can be raced against others with
// wait_any and honours Asio's per-operation cancellation.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace brelk::acp::async_tools {

// A flag that goes from unset to set once and wakes everybody waiting for it.
class Latch {
public:
    Latch() = default;
    Latch(const Latch&) = delete;
    Latch& operator=(const Latch&) = delete;

    // Sets the latch and runs the registered callbacks (outside the lock). Later calls do nothing.
    void set();
    bool is_set() const;

    // Registers a callback run once when the latch is set. Returns nothing (and does not
    // keep the callback) when the latch is already set.
    std::optional<std::uint64_t> add_callback(std::move_only_function<void()> fn) const;
    void remove_callback(std::uint64_t id) const;

    // Completes once the latch is set.
    boost::asio::awaitable<void> wait() const;

private:
    mutable std::mutex mutex_;
    bool set_ = false;
    mutable std::uint64_t next_id_ = 1;
    mutable std::vector<std::pair<std::uint64_t, std::move_only_function<void()>>> callbacks_;
};

// Waits until one of the latches is set and returns its index (the lowest set index when
// several are set already).
boost::asio::awaitable<std::size_t> wait_any(std::vector<const Latch*> latches);

// The waiting side of a cancellation signal. An empty token never fires.
class CancelToken {
public:
    // A token that never fires.
    CancelToken() : latch_(std::make_shared<Latch>()) {}
    explicit CancelToken(std::shared_ptr<Latch> latch) : latch_(std::move(latch)) {}

    bool fired() const { return latch_->is_set(); }
    const Latch& latch() const { return *latch_; }
    boost::asio::awaitable<void> wait() const { return latch().wait(); }

private:
    std::shared_ptr<Latch> latch_;
};

// The firing side of a cancellation signal; copies share the same signal.
class CancelSource {
public:
    CancelSource() : latch_(std::make_shared<Latch>()) {}
    void fire() const { latch_->set(); }
    bool fired() const { return latch_->is_set(); }
    CancelToken token() const { return CancelToken(latch_); }

    // A source that also fires when the parent token fires.
    static CancelSource derived_from(const CancelToken& parent);

private:
    std::shared_ptr<Latch> latch_;
};

// A value handed over once from a sender to one receiver. The receiver learns that the
// sender is gone without sending when the sender is destroyed.
template <class T>
class OneShot {
    struct State {
        std::mutex mutex;
        std::optional<T> value;
        bool receiver_gone = false;
        Latch done;
    };

public:
    class Sender {
    public:
        Sender() = default;
        explicit Sender(std::shared_ptr<State> s) : state_(std::move(s)) {}
        Sender(Sender&&) noexcept = default;
        Sender& operator=(Sender&& o) noexcept {
            if (this != &o) {
                release();
                state_ = std::move(o.state_);
            }
            return *this;
        }
        ~Sender() { release(); }

        // Puts the value into the slot. Returns false when the receiver is gone or the slot was
        // used already; the value is then dropped.
        bool send(T value) {
            if (!state_) return false;
            auto s = std::exchange(state_, nullptr);
            bool delivered = false;
            {
                std::lock_guard lock(s->mutex);
                if (!s->receiver_gone) {
                    s->value.emplace(std::move(value));
                    delivered = true;
                }
            }
            s->done.set();
            return delivered;
        }
        bool receiver_gone() const {
            if (!state_) return true;
            std::lock_guard lock(state_->mutex);
            return state_->receiver_gone;
        }

    private:
        void release() {
            if (state_) std::exchange(state_, nullptr)->done.set();
        }
        std::shared_ptr<State> state_;
    };

    class Receiver {
    public:
        Receiver() = default;
        explicit Receiver(std::shared_ptr<State> s) : state_(std::move(s)) {}
        Receiver(Receiver&&) noexcept = default;
        Receiver& operator=(Receiver&& o) noexcept {
            if (this != &o) {
                release();
                state_ = std::move(o.state_);
            }
            return *this;
        }
        ~Receiver() { release(); }

        // Set once the value arrived or the sender is gone.
        const Latch& ready() const { return state_->done; }
        // Waits and takes the value; nothing when the sender went away without sending.
        boost::asio::awaitable<std::optional<T>> receive() {
            co_await state_->done.wait();
            co_return take();
        }
        std::optional<T> take() {
            std::lock_guard lock(state_->mutex);
            return std::exchange(state_->value, std::nullopt);
        }
        bool valid() const { return static_cast<bool>(state_); }

    private:
        void release() {
            if (!state_) return;
            std::lock_guard lock(state_->mutex);
            state_->receiver_gone = true;
            state_->value.reset();
            state_ = nullptr;
        }
        std::shared_ptr<State> state_;
    };

    static std::pair<Sender, Receiver> make() {
        auto s = std::make_shared<State>();
        return {Sender(s), Receiver(s)};
    }
};

// A completion signal: the owner marks its work done (or drops the sender without doing
// so); any number of receivers see the work as finished either way.
class CompletionSignal {
    struct State {
        Latch finished;             // done or sender gone
        std::atomic<bool> done{false};
    };

public:
    class Sender {
    public:
        Sender() = default;
        explicit Sender(std::shared_ptr<State> s) : state_(std::move(s)) {}
        Sender(Sender&&) noexcept = default;
        Sender& operator=(Sender&&) noexcept = delete;
        ~Sender() {
            if (state_) state_->finished.set();
        }
        void complete() {
            if (!state_) return;
            state_->done.store(true);
            std::exchange(state_, nullptr)->finished.set();
        }

    private:
        std::shared_ptr<State> state_;
    };

    class Receiver {
    public:
        Receiver() = default;
        explicit Receiver(std::shared_ptr<State> s) : state_(std::move(s)) {}
        // True once the owner marked the work done.
        bool done() const { return state_->done.load(); }
        // True once the work is done or the sender is gone.
        bool finished() const { return state_->finished.is_set(); }
        const Latch& latch() const { return state_->finished; }
        boost::asio::awaitable<void> wait() const { return state_->finished.wait(); }

    private:
        std::shared_ptr<State> state_;
    };

    static std::pair<Sender, Receiver> make() {
        auto s = std::make_shared<State>();
        return {Sender(s), Receiver(s)};
    }
};

// An unbounded channel with any number of senders (on any thread) and one receiver.
template <class T>
class Channel {
public:
    void send(T value) {
        std::shared_ptr<Latch> wake;
        {
            std::lock_guard lock(mutex_);
            if (closed_) return;
            items_.push_back(std::move(value));
            wake = std::exchange(waiting_, nullptr);
        }
        if (wake) wake->set();
    }
    void close() {
        std::shared_ptr<Latch> wake;
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
            wake = std::exchange(waiting_, nullptr);
        }
        if (wake) wake->set();
    }
    // The next item; nothing when the channel is closed and drained, or when the
    // cancellation fires first.
    boost::asio::awaitable<std::optional<T>> receive(CancelToken cancel) {
        for (;;) {
            std::shared_ptr<Latch> wake;
            {
                std::lock_guard lock(mutex_);
                if (!items_.empty()) {
                    T v = std::move(items_.front());
                    items_.pop_front();
                    co_return std::optional<T>(std::move(v));
                }
                if (closed_) co_return std::nullopt;
                waiting_ = std::make_shared<Latch>();
                wake = waiting_;
            }
            if (cancel.fired()) co_return std::nullopt;
            std::vector<const Latch*> latches{wake.get(), &cancel.latch()};
            const auto which = co_await wait_any(std::move(latches));
            if (which == 1) co_return std::nullopt;
        }
    }

private:
    std::mutex mutex_;
    std::deque<T> items_;
    bool closed_ = false;
    std::shared_ptr<Latch> waiting_;
};

// Runs blocking work on another executor (a thread pool) and resumes the caller on its own.
boost::asio::awaitable<void> run_blocking(boost::asio::any_io_executor pool,
                                          std::move_only_function<void()> work);

}  // namespace brelk::acp::async_tools
