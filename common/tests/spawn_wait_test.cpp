/*
 * Checks a coroutine that waits for work spawned on another executor: it gets the value, the
 * exception, or an early end when it is cancelled. The main test aims a cancellation at the moment
 * the spawned work finishes, when both sides may be active on different threads. It does so for
 * each helper in a table, thousands of times. An access to something already destroyed would show
 * as a crash or a sanitizer report, not as a failed expectation.
 */
#include "brelk/common/spawn_wait.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include "async_support.hpp"
#include "brelk/common/blocking.hpp"
#include "brelk/common/select.hpp"

namespace brelk::common {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;

// The timer lives in the coroutine's frame. When the wait is cancelled, use_awaitable turns the
// error into an exception, which ends the coroutine early.
asio::awaitable<void> wait(std::chrono::microseconds delay) {
    asio::steady_timer timer(co_await asio::this_coro::executor, delay);
    co_await timer.async_wait(asio::use_awaitable);
}

// Every way a coroutine waits on work spawned on another executor: the helper itself, the races
// built on it and the blocking pool.
struct SpawnPath {
    const char* name;
    // Each entry takes about 200us, the same as the rival timer in raced_as_it_ends. A changed
    // delay here would move the cancellation away from the end of the work.
    std::function<asio::awaitable<void>(asio::any_io_executor, BlockingPool&)> run;
};

const SpawnPath kSpawnPaths[] = {
    {"spawn_and_wait",
     [](asio::any_io_executor executor, BlockingPool&) -> asio::awaitable<void> {
         // A new strand makes the work's executor differ from the caller's, so the result has to
         // cross over.
         co_await spawn_and_wait(asio::make_strand(executor), wait(200us));
     }},
    {"with_limit",
     [](asio::any_io_executor, BlockingPool&) -> asio::awaitable<void> {
         (void)co_await with_limit(wait(200us), std::chrono::seconds(1));
     }},
    {"first_of",
     [](asio::any_io_executor, BlockingPool&) -> asio::awaitable<void> {
         (void)co_await first_of(wait(200us), wait(std::chrono::seconds(1)));
     }},
    {"both",
     [](asio::any_io_executor, BlockingPool&) -> asio::awaitable<void> {
         // The slower side sets the duration, so this too ends at about 200us.
         co_await both(wait(200us), wait(150us));
     }},
    {"run_blocking",
     [](asio::any_io_executor, BlockingPool& pool) -> asio::awaitable<void> {
         // A cancellation cannot interrupt this sleep; the pool thread finishes it while the
         // waiting side may already have moved on.
         co_await run_blocking(pool, [] { std::this_thread::sleep_for(200us); });
     }},
};

// A task that ends about when the caller's race cancels it, the caller going on to its next
// wait at once.
asio::awaitable<void> raced_as_it_ends(const SpawnPath& path, BlockingPool& pool,
                                       std::atomic<int>& raced) {
    const auto executor = co_await asio::this_coro::executor;
    auto task = [&]() -> asio::awaitable<void> {
        co_await path.run(executor, pool);
        // The spawned work ends at about 200us, just when the rival timer fires. These extra 50us
        // keep this side from winning first, which would leave nothing to cancel.
        co_await wait(50us);
    };
    try {
        // The || operator waits for both sides to end before it returns, so task may capture this
        // frame by reference.
        co_await (task() || wait(200us));
    } catch (const std::exception&) {
    }
    // Counted after a win by either side and after an exception; the test waits for the full count
    // and would hang if a race were left out.
    ++raced;
}

// Thousands of such races on many threads, for each path: none reaches what is gone.
TEST(SpawnAndWait, ACancellationAsTheTaskEndsReachesNothingThatIsGone) {
    // Declared outside the loop so that the pool outlives every race that uses it.
    BlockingPool pool(4);
    for (const SpawnPath& path : kSpawnPaths) {
        SCOPED_TRACE(path.name);
        std::atomic<int> raced{0};
        constexpr int kRaces = 2000;
        testing::run_async(
            [&]() -> asio::awaitable<void> {
                const auto executor = co_await asio::this_coro::executor;
                // Each race has a strand of its own: its own steps never overlap, while different
                // races can run in parallel. They are detached and refer to raced, so this
                // coroutine stays until all 2000 have been counted.
                for (int i = 0; i < kRaces; ++i)
                    asio::co_spawn(asio::make_strand(executor), raced_as_it_ends(path, pool, raced),
                                   asio::detached);
                while (raced.load() < kRaces) co_await wait(1ms);
            },
            8);
        EXPECT_EQ(raced.load(), kRaces);
    }
}

TEST(SpawnAndWait, GivesTheValueOrTheExceptionOfTheTask) {
    testing::run_async([]() -> asio::awaitable<void> {
        const auto strand = asio::make_strand(co_await asio::this_coro::executor);
        auto value = []() -> asio::awaitable<std::string> { co_return "answer"; };
        EXPECT_EQ(co_await spawn_and_wait(strand, value()), "answer");
        auto failing = []() -> asio::awaitable<int> {
            throw std::runtime_error("the task failed");
            co_return 0;
        };
        try {
            (void)co_await spawn_and_wait(strand, failing());
            // Reached only when the await returns normally, so a swallowed exception cannot pass
            // unnoticed.
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "the task failed");
        }
    });
}

TEST(SpawnAndWait, TheCallersCancellationEndsTheTasksWait) {
    testing::run_async([]() -> asio::awaitable<void> {
        const auto strand = asio::make_strand(co_await asio::this_coro::executor);
        const auto started = std::chrono::steady_clock::now();
        // The cancel at 20ms has to travel through spawn_and_wait to the timer on the strand. If
        // it stopped on the way, the full 30 seconds would pass and break the 10-second bound
        // below.
        auto r = co_await with_limit(spawn_and_wait(strand, wait(std::chrono::seconds(30))), 20ms);
        EXPECT_FALSE(r.has_value());
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    });
}

}  // namespace
}  // namespace brelk::common
