/*
 * Two cancellable waits: a plain delay, and a wait for one token to fire with an optional time
 * limit. The public functions run the local coroutines through detail::on_own_strand and report
 * the outcome as a Status.
 */
#include "brelk/common/select.hpp"

#include "brelk/common/detail/waker.hpp"

namespace brelk::common {

namespace asio = boost::asio;
using namespace boost::asio::experimental::awaitable_operators;

namespace {

asio::awaitable<Status> sleep_here(Duration delay, CancellationToken token) {
    if (token.is_cancelled()) co_return fail(ErrorKind::Cancelled, kCancelledMessage);
    asio::steady_timer timer(co_await asio::this_coro::executor, delay);
    const auto r = co_await (timer.async_wait(asio::use_awaitable) || token.wait());
    // Index 1 is the right-hand side of `||`: the token ended the race before the timer.
    if (r.index() == 1) co_return fail(ErrorKind::Cancelled, kCancelledMessage);
    co_return Status{};
}

asio::awaitable<Status> wait_fired_here(CancellationToken event, std::optional<Duration> limit,
                                        CancellationToken token) {
    if (event.is_cancelled()) co_return Status{};
    if (token.is_cancelled()) co_return fail(ErrorKind::Cancelled, kCancelledMessage);
    // Both callbacks share ownership of the one waker, which tells only that something fired, not
    // what; the checks after the wait find that out.
    auto waker = std::make_shared<detail::Waker>();
    const auto on_event = event.on_cancel([waker] { waker->wake(); });
    const auto on_token = token.on_cancel([waker] { waker->wake(); });
    if (limit) {
        asio::steady_timer timer(co_await asio::this_coro::executor, *limit);
        co_await (waker->wait() || timer.async_wait(asio::use_awaitable));
    } else {
        co_await waker->wait();
    }
    // The event is checked first, so it wins when both tokens have fired. With neither fired, the
    // timer ended the wait.
    if (event.is_cancelled()) co_return Status{};
    if (token.is_cancelled()) co_return fail(ErrorKind::Cancelled, kCancelledMessage);
    co_return fail(ErrorKind::TimedOut, kTimedOutMessage);
}

}  // namespace

asio::awaitable<Status> sleep_for(Duration delay, CancellationToken token) {
    return detail::on_own_strand(sleep_here(delay, std::move(token)));
}

asio::awaitable<Status> wait_fired(CancellationToken event, std::optional<Duration> limit,
                                   CancellationToken token) {
    return detail::on_own_strand(wait_fired_here(std::move(event), limit, std::move(token)));
}

}  // namespace brelk::common
