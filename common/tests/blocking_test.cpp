/*
 * Checks that a callable handed to a blocking pool runs on another thread than the coroutine
 * awaiting it, and that its result or its exception comes back through the co_await. Both tests go
 * through one helper, which drives the coroutine on an io_context with two threads and rethrows
 * whatever escaped it.
 */
#include "brelk/common/blocking.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <exception>
#include <stdexcept>
#include <string>
#include <thread>

namespace brelk::common {
namespace {

namespace asio = boost::asio;

// The program's order: io_context, then the pool; the io threads are joined
// before the pool goes, and the pool goes before the io_context.
template <class Make>
void run_with_pool(std::size_t pool_threads, Make make) {
    asio::io_context io;
    std::atomic<bool> finished{false};
    std::exception_ptr error;
    {
        BlockingPool pool(pool_threads);
        // Nothing stops the io_context: both run() calls return once no work is left. The handler
        // may run on either io thread, but error is read only after both have ended, so it needs
        // no lock.
        asio::co_spawn(io, make(pool), [&](std::exception_ptr e) {
            error = e;
            finished = true;
        });
        std::thread second([&] { io.run(); });
        io.run();
        second.join();
    }
    ASSERT_TRUE(finished.load());
    if (error) std::rethrow_exception(error);
}

TEST(Blocking, RunsOnPoolThreadAndReturnsValue) {
    run_with_pool(2, [](BlockingPool& pool) -> asio::awaitable<void> {
        const auto caller = std::this_thread::get_id();
        std::thread::id worker;
        // Capturing worker by reference works because the coroutine frame that holds it stays
        // suspended until the callable has returned its text.
        const std::string text = co_await run_blocking(pool, [&] {
            worker = std::this_thread::get_id();
            return std::string("done");
        });
        EXPECT_EQ(text, "done");
        EXPECT_NE(worker, caller);
        int side = 0;
        co_await run_blocking(pool, [&] { side = 7; });
        EXPECT_EQ(side, 7);
    });
}

TEST(Blocking, ExceptionReachesTheAwaiter) {
    run_with_pool(1, [](BlockingPool& pool) -> asio::awaitable<void> {
        bool caught = false;
        try {
            co_await run_blocking(pool, []() -> int { throw std::runtime_error("disk on fire"); });
        } catch (const std::runtime_error& e) {
            caught = std::string(e.what()) == "disk on fire";
        }
        EXPECT_TRUE(caught);
    });
}

}  // namespace
}  // namespace brelk::common
