/*
 * Lets ordinary blocking tests drive coroutine code and watch the events it sends. The test thread
 * hands a coroutine to Runtime::run and sleeps while the pool works, then gets the value or the
 * exception back. RecordingSink is written to from the pool and read from the test thread, so its
 * mutex guards the shared lists and the current hold token.
 */
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "brelk/session/events.hpp"

namespace brelk::session::testing {

// Long enough for a slow machine, yet a stuck test ends with a failure instead of hanging.
inline constexpr auto kBound = std::chrono::seconds(30);

// An io_context run by two threads for the length of a test.
class Runtime {
  public:
    Runtime() : guard_(io_.get_executor()) {
        for (int i = 0; i < 2; ++i) {
            // std::thread has no join with a time limit, so each thread reports its end through a
            // promise that the destructor can wait on. The shared pointer keeps the promise alive
            // after this loop step.
            auto done = std::make_shared<std::promise<void>>();
            finished_.push_back(done->get_future());
            threads_.emplace_back([this, done] {
                io_.run();
                done->set_value();
            });
        }
    }
    ~Runtime() {
        // Outstanding work finishes first: a shell run's thread holds the context until its
        // killed command is reaped. Whatever still waits after the bound is stopped.
        guard_.reset();
        for (auto& f : finished_) {
            // One thread over the limit is enough to give up waiting; stop() below then makes
            // io_.run() return once the handler in progress ends.
            if (f.wait_for(kBound) != std::future_status::ready) break;
        }
        io_.stop();
        for (auto& t : threads_) t.join();
    }
    boost::asio::any_io_executor executor() { return io_.get_executor(); }

    // Runs the coroutine on the pool and waits (with a generous bound) for its value.
    template <class T>
    T run(boost::asio::awaitable<T> op) {
        std::promise<T> promise;
        auto future = promise.get_future();
        // When e is set, value carries no result and is ignored.
        boost::asio::co_spawn(io_, std::move(op), [&promise](std::exception_ptr e, T value) {
            if (e) {
                promise.set_exception(e);
            } else {
                promise.set_value(std::move(value));
            }
        });
        if (future.wait_for(kBound) != std::future_status::ready)
            throw std::runtime_error("coroutine did not finish");
        // Rethrows here, on the calling thread, whatever the coroutine threw.
        return future.get();
    }
    // A separate overload because a void coroutine's completion handler gets only the exception
    // pointer.
    void run(boost::asio::awaitable<void> op) {
        std::promise<void> promise;
        auto future = promise.get_future();
        boost::asio::co_spawn(io_, std::move(op), [&promise](std::exception_ptr e) {
            if (e) {
                promise.set_exception(e);
            } else {
                promise.set_value();
            }
        });
        if (future.wait_for(kBound) != std::future_status::ready)
            throw std::runtime_error("coroutine did not finish");
        future.get();
    }

  private:
    boost::asio::io_context io_;
    // Keeps io_.run() from returning while there is nothing to do. It is declared after io_
    // because it is built from that context's executor.
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
    std::vector<std::thread> threads_;
    std::vector<std::future<void>> finished_;
};

// A front end that records every event; it may hold emits until released.
class RecordingSink final : public events::EventSink {
  public:
    explicit RecordingSink(bool progress = false) : progress_(progress) {}

    boost::asio::awaitable<void> emit(events::SessionEvent event) override {
        // The token is copied under the lock and awaited outside it. Waiting with the mutex held
        // would block release(), and the coroutine might resume on the other pool thread, which
        // may not unlock it.
        common::CancellationToken hold;
        {
            std::lock_guard lock(mutex_);
            hold = hold_;
        }
        (void)co_await hold.wait();
        {
            std::lock_guard lock(mutex_);
            // Event and time are added under one lock, so the same index in events() and times()
            // refers to the same event.
            events_.push_back(std::move(event));
            times_.push_back(std::chrono::steady_clock::now());
        }
        cv_.notify_all();
    }
    bool wants_progress() const override { return progress_; }
    boost::asio::awaitable<void> user_message(std::string id, events::MessageSnapshot messages,
                                              events::DeferredAction action) override {
        // The action comes first and is not delayed by hold(); if it throws, no UserMessage is
        // recorded.
        if (action) co_await action();
        events::SessionEvent event = events::UserMessage{std::move(id), std::move(messages)};
        co_await emit(std::move(event));
    }

    // Emits wait until release() (from the time this is called).
    void hold() {
        std::lock_guard lock(mutex_);
        // Emits that already copied the earlier token are not affected. Call release() before
        // holding again, since it fires only the latest token.
        hold_ = common::CancellationToken{};
    }
    void release() {
        common::CancellationToken h;
        {
            std::lock_guard lock(mutex_);
            h = hold_;
        }
        // Fired outside the lock because the emits it wakes need the mutex to record their events.
        h.cancel();
    }

    std::vector<events::SessionEvent> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<std::chrono::steady_clock::time_point> times() const {
        std::lock_guard lock(mutex_);
        return times_;
    }
    // Waits until `done(events)` holds; false after the bound.
    bool wait_for(const std::function<bool(const std::vector<events::SessionEvent>&)>& done) const {
        std::unique_lock lock(mutex_);
        // The condition is checked at once, so events that came earlier count. It runs with the
        // mutex held and must not call events() or times() on this sink, which would lock the
        // mutex again.
        return cv_.wait_for(lock, kBound, [&] { return done(events_); });
    }

  private:
    const bool progress_;
    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    // Starts out fired, so emits pass straight through until hold() is called.
    common::CancellationToken hold_ = fired();
    std::vector<events::SessionEvent> events_;
    std::vector<std::chrono::steady_clock::time_point> times_;

    static common::CancellationToken fired() {
        common::CancellationToken t;
        t.cancel();
        return t;
    }
};

// Copies out the events of one type in their recorded order. E must be one of the variant's
// alternatives, or get_if does not compile.
template <class E>
std::vector<E> of_kind(const std::vector<events::SessionEvent>& all) {
    std::vector<E> out;
    for (const auto& e : all) {
        if (const auto* p = std::get_if<E>(&e)) out.push_back(*p);
    }
    return out;
}

}  // namespace brelk::session::testing
