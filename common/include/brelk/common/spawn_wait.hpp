#pragma once

// Runs a coroutine on another executor and waits for it, the caller's cancellation passed on.
//
//     auto answer = co_await spawn_and_wait(asio::make_strand(executor), handle(request));
//
// Asio's own `co_await co_spawn(executor, op, use_awaitable)` (Boost 1.81) hands the caller's
// cancellation to `op` by posting a raw pointer to its signal onto `executor`. When `op` ends
// meanwhile and the caller goes on to its next wait, the signal is gone before the post runs:
// a race lost against a timer that fires as `op` ends (every timer of a process resumed after a
// stop fires at once) crashed the host. Here the caller's cancellation reaches `op` through a
// link that `op`'s executor owns: a cancellation after `op` ended finds it done and does nothing.
//
// `executor` runs one handler at a time (a strand, or a thread of its own), as the cancellation
// of `op` and its end must not run on two threads at once.

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <memory>
#include <utility>

namespace brelk::common {

namespace detail {

// What the caller and the spawned coroutine share; `done` is read and written on the
// coroutine's executor only.
struct SpawnLink {
    boost::asio::cancellation_signal signal;
    bool done = false;
};

template <class T>
struct SpawnSignature {
    using type = void(std::exception_ptr, T);
};
template <>
struct SpawnSignature<void> {
    using type = void(std::exception_ptr);
};

}  // namespace detail

template <class T, class Executor>
boost::asio::awaitable<T> spawn_and_wait(Executor executor, boost::asio::awaitable<T> op) {
    namespace asio = boost::asio;
    using Signature = typename detail::SpawnSignature<T>::type;
    auto link = std::make_shared<detail::SpawnLink>();
    auto initiation = [executor, link, op = std::move(op)](auto handler) mutable {
        auto caller = asio::get_associated_cancellation_slot(handler);
        if (caller.is_connected()) {
            caller.assign([executor, weak = std::weak_ptr(link)](asio::cancellation_type type) {
                asio::dispatch(executor, [weak, type] {
                    if (const auto held = weak.lock(); held && !held->done) held->signal.emit(type);
                });
            });
        }
        auto& signal = link->signal;
        asio::co_spawn(executor, std::move(op),
                       asio::bind_cancellation_slot(
                           signal.slot(), [link = std::move(link), handler = std::move(handler)](
                                              std::exception_ptr error, auto&&... value) mutable {
                               link->done = true;
                               auto target = asio::get_associated_executor(handler);
                               asio::dispatch(target, [handler = std::move(handler), error,
                                                       ... value = std::move(value)]() mutable {
                                   std::move(handler)(error, std::move(value)...);
                               });
                           }));
    };
    co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, Signature>(
        std::move(initiation), asio::use_awaitable);
}

}  // namespace brelk::common
