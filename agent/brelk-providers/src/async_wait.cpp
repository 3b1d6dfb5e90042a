#include "async_wait.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace brelk::providers::detail {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

asio::awaitable<WaitResult> wait_notify(Notify& notify, common::CancellationToken stop,
                                        std::optional<std::chrono::steady_clock::time_point> deadline) {
    if (stop.is_cancelled()) {
        co_return WaitResult::Stopped;
    }
    // The stop callback wakes the same channel; the token is checked again after every wake-up.
    const auto registration = stop.on_cancel([&notify] { notify.try_send(boost::system::error_code{}); });
    constexpr auto token = asio::as_tuple(asio::use_awaitable);
    if (!deadline) {
        const auto [ec] = co_await notify.async_receive(token);
        if (ec && !stop.is_cancelled()) {
            co_return WaitResult::Aborted;
        }
    } else {
        asio::steady_timer timer(co_await asio::this_coro::executor, *deadline);
        const auto r = co_await (notify.async_receive(token) || timer.async_wait(token));
        if (stop.is_cancelled()) {
            co_return WaitResult::Stopped;
        }
        const auto ec = r.index() == 0 ? std::get<0>(std::get<0>(r)) : std::get<0>(std::get<1>(r));
        if (r.index() == 1) {
            co_return ec ? WaitResult::Aborted : WaitResult::TimedOut;
        }
        if (ec) {
            co_return WaitResult::Aborted;
        }
    }
    co_return stop.is_cancelled() ? WaitResult::Stopped : WaitResult::Notified;
}

asio::awaitable<bool> sleep_until(std::chrono::steady_clock::time_point deadline, common::CancellationToken stop) {
    Notify notify(co_await asio::this_coro::executor, 1);
    while (true) {
        const auto r = co_await wait_notify(notify, stop, deadline);
        if (r == WaitResult::Stopped || r == WaitResult::Aborted) {
            co_return false;
        }
        if (r == WaitResult::TimedOut || std::chrono::steady_clock::now() >= deadline) {
            co_return true;
        }
    }
}

}  // namespace brelk::providers::detail
