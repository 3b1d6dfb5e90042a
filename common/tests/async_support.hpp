#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <exception>
#include <functional>
#include <thread>
#include <vector>

#include "brelk/common/cancellation.hpp"
#include "brelk/common/select.hpp"

// gtest's ASSERT_* return from the function, which a coroutine cannot do.
#define CO_ASSERT_TRUE(cond)                      \
    if (!static_cast<bool>(cond)) {               \
        ADD_FAILURE() << "expected true: " #cond; \
        co_return;                                \
    }
#define CO_ASSERT_FALSE(cond)                      \
    if (static_cast<bool>(cond)) {                 \
        ADD_FAILURE() << "expected false: " #cond; \
        co_return;                                 \
    }

namespace brelk::common::testing {

// Runs the coroutine made by `make` on an io_context served by `threads`
// threads until it ends. A run that has not ended after a generous bound fails
// the test instead of hanging it.
template <class Make>
void run_async(Make make, int threads = 4) {
    boost::asio::io_context io;
    std::atomic<bool> finished{false};
    std::exception_ptr error;
    boost::asio::co_spawn(io, make(), [&](std::exception_ptr e) {
        error = e;
        finished = true;
        io.stop();
    });
    boost::asio::steady_timer guard(io, std::chrono::seconds(60));
    guard.async_wait([&](const boost::system::error_code& ec) {
        if (!ec) io.stop();
    });
    std::vector<std::thread> pool;
    for (int i = 1; i < threads; ++i) pool.emplace_back([&] { io.run(); });
    io.run();
    for (auto& t : pool) t.join();
    ASSERT_TRUE(finished.load()) << "the coroutine did not finish in time";
    if (error) std::rethrow_exception(error);
}

// Cancels `token` about a millisecond later, from a coroutine of its own, so the
// caller's next wait on it is under way when it fires.
inline boost::asio::awaitable<void> cancel_soon(CancellationToken token) {
    auto ex = co_await boost::asio::this_coro::executor;
    boost::asio::co_spawn(
        ex,
        [token]() -> boost::asio::awaitable<void> {
            co_await sleep_for(std::chrono::milliseconds(1));
            token.cancel();
        },
        boost::asio::detached);
}

}  // namespace brelk::common::testing
