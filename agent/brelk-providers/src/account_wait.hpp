#pragma once

// Small waits of the account code that race a stop token.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <memory>
#include <stop_token>

namespace brelk::providers::account_wait {

// Waits for the delay; true when the stop token fired first (or before).
inline boost::asio::awaitable<bool> stopped_during(std::chrono::steady_clock::duration delay, std::stop_token stop) {
    if (stop.stop_requested()) co_return true;
    auto executor = co_await boost::asio::this_coro::executor;
    auto timer = std::make_shared<boost::asio::steady_timer>(executor, delay);
    const std::stop_callback on_stop(stop, [timer] {
        boost::asio::post(timer->get_executor(), [timer] { timer->cancel(); });
    });
    co_await timer->async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    co_return stop.stop_requested();
}

}  // namespace brelk::providers::account_wait
