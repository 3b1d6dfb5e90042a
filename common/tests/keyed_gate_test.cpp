/*
 * Exercises locks handed out per string key: one holder for a key, other keys unaffected, and a
 * count of keys in use that returns to zero. A permit is given up by release or by going out of
 * scope. The concurrency test counts how many tasks are inside the lock instead of relying on
 * timing.
 */
#include "brelk/common/keyed_gate.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <vector>

#include "async_support.hpp"
#include "brelk/common/task.hpp"

namespace brelk::common {
namespace {

namespace asio = boost::asio;
using testing::run_async;

TEST(KeyedGates, OneHolderPerKeyAndOtherKeysGoAhead) {
    run_async([]() -> asio::awaitable<void> {
        KeyedGates gates;
        auto first = co_await gates.acquire("a");
        CO_ASSERT_TRUE(first);
        auto other = co_await gates.acquire("b");
        CO_ASSERT_TRUE(other);
        EXPECT_EQ(gates.keys_in_use(), 2u);

        // A second holder of "a" gives up when its token fires while it waits.
        CancellationToken token;
        const auto ex = co_await asio::this_coro::executor;
        // The cancel runs as a coroutine of its own because this one is about to suspend in
        // acquire. As first still holds "a", only the token can end that wait.
        asio::co_spawn(ex, testing::cancel_soon(token), asio::detached);
        auto waiting = co_await gates.acquire("a", token);
        CO_ASSERT_FALSE(waiting);
        EXPECT_EQ(waiting.error().kind, ErrorKind::Cancelled);

        other->release();
        EXPECT_EQ(gates.keys_in_use(), 1u);
        // Zero after this release shows that the cancelled waiter left no entry for "a" behind.
        first->release();
        EXPECT_EQ(gates.keys_in_use(), 0u);
        auto again = co_await gates.acquire("a");
        EXPECT_TRUE(again && again->held());
    });
}

// Holds the key's lock across a suspension and notes how many tasks were inside.
asio::awaitable<void> hold(KeyedGates& gates, std::atomic<int>& inside, std::atomic<int>& most) {
    auto permit = co_await gates.acquire("project");
    CO_ASSERT_TRUE(permit);
    const int now = ++inside;
    int seen = most.load();
    // Raises most to now. A failed exchange reloads seen, so the loop ends once another task has
    // stored a value at least as high.
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    // Each post gives the other tasks a turn while the permit is held; a second holder would then
    // push most to 2.
    for (int i = 0; i < 3; ++i)
        co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    // The permit lives until the coroutine ends, so the count drops before the next task can
    // enter.
    --inside;
}

TEST(KeyedGates, SerialisesConcurrentTasksOfOneKeyAcrossSuspensions) {
    run_async([]() -> asio::awaitable<void> {
        const auto ex = co_await asio::this_coro::executor;
        KeyedGates gates;
        std::atomic<int> inside{0};
        std::atomic<int> most{0};
        std::vector<Task<void>> tasks;
        for (int i = 0; i < 8; ++i) {
            tasks.push_back(spawn_task(ex, hold(gates, inside, most)));
        }
        // The tasks refer to gates and both counters in this frame, so they must all end before it
        // does.
        for (auto& task : tasks) co_await task.join();
        EXPECT_EQ(most.load(), 1);
        EXPECT_EQ(gates.keys_in_use(), 0u);
    });
}

TEST(KeyedGates, PermitOutlivesItsTable) {
    run_async([]() -> asio::awaitable<void> {
        KeyedPermit kept;
        {
            KeyedGates gates;
            auto permit = co_await gates.acquire("x");
            CO_ASSERT_TRUE(permit);
            // Moving the permit out lets it outlive gates, which is destroyed at the end of this
            // block.
            kept = std::move(*permit);
        }
        EXPECT_TRUE(kept.held());
        kept.release();
        EXPECT_FALSE(kept.held());
    });
}

}  // namespace
}  // namespace brelk::common
