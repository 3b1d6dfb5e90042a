#pragma once

// Racing waits: timeouts, tokens and "first of".
//
//     Status s = co_await sleep_for(250ms, token);      // Cancelled if the token fires
//     auto r = co_await with_limit(fetch(), 30s, token); // Result<T>, or fetch's own Result
//     auto r = co_await with_timeout(fetch(), 30s);      // ErrorKind::TimedOut after 30 s
//     auto r = co_await with_token(fetch(), token);      // ErrorKind::Cancelled when fired
//     std::size_t i = co_await first_of(a(), b(), token.wait());  // first to finish
//     auto [x, y] = co_await both(a(), b());             // both, together
//
// The losers are cancelled through Asio's per-operation cancellation and awaited
// before the call returns, so no branch outlives it. Each race runs on a strand
// of its own, so these are safe on a multi-threaded io_context. (Asio's own
// `a || b` is not, unless the calling coroutine runs on a strand.) A branch stops at its next
// cancellable wait (Asio timers, sockets and every wait of this toolkit); code
// that never waits runs on to its end. An exception thrown by the operation
// becomes an ErrorKind::Internal error in with_limit/with_timeout/with_token;
// first_of passes the winner's exception on.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <exception>
#include <optional>
#include <tuple>
#include <utility>

#include "brelk/common/cancellation.hpp"
#include "brelk/common/detail/outcome.hpp"
#include "brelk/common/error.hpp"
#include "brelk/common/spawn_wait.hpp"

namespace brelk::common {

inline constexpr const char* kTimedOutMessage = "The operation timed out.";

using Duration = std::chrono::steady_clock::duration;

// Waits `delay`; Cancelled when the token fires first.
boost::asio::awaitable<Status> sleep_for(Duration delay, CancellationToken token = {});

// Waits until `event` fires (ok), `limit` passes (TimedOut) or `token` fires
// (Cancelled). No limit when `limit` is empty.
boost::asio::awaitable<Status> wait_fired(CancellationToken event, std::optional<Duration> limit,
                                          CancellationToken token = {});

namespace detail {

// Runs `op` on a strand of its own and waits for it. A race of awaitables
// (Asio's parallel groups) must run on one strand: its branches' completions
// and the cancellation of the losers may not run on two threads at once.
template <class T>
boost::asio::awaitable<T> on_own_strand(boost::asio::awaitable<T> op) {
    auto strand = boost::asio::make_strand(co_await boost::asio::this_coro::executor);
    co_return co_await spawn_and_wait(strand, std::move(op));
}

template <class... More>
boost::asio::awaitable<std::size_t> first_of_here(boost::asio::awaitable<void> a,
                                                  boost::asio::awaitable<void> b, More... more) {
    using namespace boost::asio::experimental::awaitable_operators;
    auto which = co_await ((std::move(a) || std::move(b)) || ... || std::move(more));
    co_return which.index();
}

}  // namespace detail

namespace detail {

// What `a && b` gives: the non-void values, a tuple when both have one.
template <class A, class B>
struct both_value {
    using type = std::tuple<A, B>;
};
template <class A>
struct both_value<A, void> {
    using type = A;
};
template <class B>
struct both_value<void, B> {
    using type = B;
};
template <>
struct both_value<void, void> {
    using type = void;
};

template <class A, class B>
boost::asio::awaitable<typename both_value<A, B>::type> both_here(boost::asio::awaitable<A> a,
                                                                  boost::asio::awaitable<B> b) {
    using namespace boost::asio::experimental::awaitable_operators;
    co_return co_await (std::move(a) && std::move(b));
}

}  // namespace detail

// Runs `a` and `b` together and waits for both; their values (a tuple when both
// have one, the one value when the other is void). When one throws, the other
// is cancelled and the exception passed on (Asio's multiple_exceptions when the
// other ends by throwing too). They run on a strand of their own.
template <class A, class B>
boost::asio::awaitable<typename detail::both_value<A, B>::type> both(boost::asio::awaitable<A> a,
                                                                     boost::asio::awaitable<B> b) {
    return detail::on_own_strand(detail::both_here(std::move(a), std::move(b)));
}

// Index (0-based) of the first awaitable to finish; the others are cancelled.
// The awaitables run on a strand of their own.
template <class... More>
boost::asio::awaitable<std::size_t> first_of(boost::asio::awaitable<void> a,
                                             boost::asio::awaitable<void> b, More... more) {
    return detail::on_own_strand(
        detail::first_of_here(std::move(a), std::move(b), std::move(more)...));
}

namespace detail {

// Runs `op` and keeps its value in `slot`, or what it threw in `thrown`.
template <class T>
boost::asio::awaitable<void> run_into(boost::asio::awaitable<T> op,
                                      std::optional<outcome_t<T>>& slot,
                                      std::optional<Error>& thrown) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(op);
            slot.emplace();
        } else {
            slot.emplace(co_await std::move(op));
        }
    } catch (const std::exception& e) {
        thrown.emplace(Error::internal(e.what()));
    } catch (...) {
        thrown.emplace(Error::internal("unknown exception"));
    }
}

}  // namespace detail

namespace detail {

// g++ 12 at -O2, inlining the frame allocator of this coroutine, pairs Asio's frame delete with
// the aligned_alloc behind its frame new and reports them as mismatched: they are Asio's own
// matching pair, a false report of the compiler's.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
template <class T>
boost::asio::awaitable<outcome_t<T>> with_limit_here(boost::asio::awaitable<T> op,
                                                     std::optional<Duration> limit,
                                                     CancellationToken token) {
    using namespace boost::asio::experimental::awaitable_operators;
    if (token.is_cancelled()) co_return std::unexpected(Error::cancelled(kCancelledMessage));
    std::optional<outcome_t<T>> slot;
    std::optional<Error> thrown;
    std::size_t which = 0;
    try {
        if (limit) {
            boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, *limit);
            auto r = co_await (run_into(std::move(op), slot, thrown) ||
                               timer.async_wait(boost::asio::use_awaitable) || token.wait());
            which = r.index();
        } else {
            auto r = co_await (run_into(std::move(op), slot, thrown) || token.wait());
            which = r.index() == 0 ? 0 : 2;
        }
    } catch (const std::exception& e) {
        co_return std::unexpected(Error::internal(e.what()));
    }
    if (slot) co_return std::move(*slot);
    if (which == 1) co_return std::unexpected(Error::timed_out(kTimedOutMessage));
    if (which == 2) co_return std::unexpected(Error::cancelled(kCancelledMessage));
    if (thrown) co_return std::unexpected(*thrown);
    co_return std::unexpected(Error::internal("The operation ended without a result."));
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace detail

// Runs `op` until it finishes, `limit` passes (TimedOut, when a limit is given)
// or `token` fires (Cancelled). When the operation finished with a result while
// the limit or token won the race, the result is returned: nothing it took
// (a received message, say) is lost. `op` runs on a strand of its own.
template <class T>
boost::asio::awaitable<detail::outcome_t<T>> with_limit(boost::asio::awaitable<T> op,
                                                        std::optional<Duration> limit,
                                                        CancellationToken token = {}) {
    return detail::on_own_strand(detail::with_limit_here(std::move(op), limit, std::move(token)));
}

template <class T>
boost::asio::awaitable<detail::outcome_t<T>> with_timeout(boost::asio::awaitable<T> op,
                                                          Duration limit) {
    return with_limit(std::move(op), std::optional<Duration>(limit), CancellationToken{});
}

template <class T>
boost::asio::awaitable<detail::outcome_t<T>> with_token(boost::asio::awaitable<T> op,
                                                        CancellationToken token) {
    return with_limit(std::move(op), std::nullopt, std::move(token));
}

}  // namespace brelk::common
