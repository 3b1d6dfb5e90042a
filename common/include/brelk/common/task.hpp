#pragma once

// Spawned tasks that can be joined, with or without a time limit.
//
//     auto task = spawn_task(executor, run_round(token));   // starts at once
//     auto r = co_await task.join_for(5s);                  // TimedOut: the task runs on
//     auto r = co_await task.join(token);                   // Cancelled: the task runs on
//
// The joined value is the task's own Result/Status when it returns one, else
// Result<T> (Status for void). An exception that escapes the task becomes an
// ErrorKind::Internal error. The value can be taken once; later joins give an
// Internal error. A task is stopped only cooperatively: hand it a
// CancellationToken and fire that. Task handles are copyable and thread-safe.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "brelk/common/cancellation.hpp"
#include "brelk/common/detail/outcome.hpp"
#include "brelk/common/error.hpp"
#include "brelk/common/select.hpp"

namespace brelk::common {

template <class T>
class Task {
  public:
    using Outcome = detail::outcome_t<T>;

    // Waits for the task's end; Cancelled when the token fires first.
    boost::asio::awaitable<Outcome> join(CancellationToken token = {}) const {
        return join_impl(state_, std::nullopt, std::move(token));
    }
    // Waits at most `limit`; TimedOut when the task is still running then.
    boost::asio::awaitable<Outcome> join_for(Duration limit, CancellationToken token = {}) const {
        return join_impl(state_, limit, std::move(token));
    }
    bool is_done() const { return state_->done.is_cancelled(); }

    struct State {
        std::mutex mutex;
        std::optional<Outcome> outcome;
        bool taken = false;
        CancellationToken done;  // fired when the task has ended
    };

  private:
    template <class U>
    friend Task<U> spawn_task(const boost::asio::any_io_executor& executor,
                              boost::asio::awaitable<U> op);
    explicit Task(std::shared_ptr<State> state) : state_(std::move(state)) {}

    static boost::asio::awaitable<Outcome> join_impl(std::shared_ptr<State> state,
                                                     std::optional<Duration> limit,
                                                     CancellationToken token) {
        if (auto waited = co_await wait_fired(state->done, limit, std::move(token)); !waited) {
            co_return std::unexpected(waited.error());
        }
        std::lock_guard lock(state->mutex);
        if (state->taken || !state->outcome) {
            co_return std::unexpected(Error::internal("The task's result was already taken."));
        }
        state->taken = true;
        co_return std::move(*state->outcome);
    }

    std::shared_ptr<State> state_;
};

namespace detail {

template <class T>
boost::asio::awaitable<void> run_task(std::shared_ptr<typename Task<T>::State> state,
                                      boost::asio::awaitable<T> op) {
    std::optional<outcome_t<T>> outcome;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(op);
            outcome.emplace();
        } else {
            outcome.emplace(co_await std::move(op));
        }
    } catch (const std::exception& e) {
        outcome.emplace(std::unexpected(Error::internal(e.what())));
    } catch (...) {
        outcome.emplace(std::unexpected(Error::internal("unknown exception")));
    }
    {
        std::lock_guard lock(state->mutex);
        state->outcome = std::move(outcome);
    }
    state->done.cancel();
}

}  // namespace detail

// Starts `op` on the executor and returns its handle.
template <class T>
Task<T> spawn_task(const boost::asio::any_io_executor& executor, boost::asio::awaitable<T> op) {
    auto state = std::make_shared<typename Task<T>::State>();
    boost::asio::co_spawn(executor, detail::run_task<T>(state, std::move(op)),
                          boost::asio::detached);
    return Task<T>(std::move(state));
}

}  // namespace brelk::common
