#include "brelk/common/spawn_wait.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <chrono>
#include <stdexcept>
#include <string>

#include "async_support.hpp"

namespace brelk::common {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;

asio::awaitable<void> wait(std::chrono::microseconds delay) {
    asio::steady_timer timer(co_await asio::this_coro::executor, delay);
    co_await timer.async_wait(asio::use_awaitable);
}

// A task on a strand of its own that ends about when the caller's race cancels it, the caller
// going on to its next wait at once: thousands of such races, many threads.
asio::awaitable<void> raced_as_it_ends(std::atomic<int>& raced) {
    const auto executor = co_await asio::this_coro::executor;
    auto task = [&]() -> asio::awaitable<void> {
        co_await spawn_and_wait(asio::make_strand(executor), wait(200us));
        co_await wait(50us);
    };
    try {
        co_await (task() || wait(200us));
    } catch (const std::exception&) {
    }
    ++raced;
}

TEST(SpawnAndWait, ACancellationAsTheTaskEndsReachesNothingThatIsGone) {
    std::atomic<int> raced{0};
    constexpr int kRaces = 4000;
    testing::run_async(
        [&]() -> asio::awaitable<void> {
            const auto executor = co_await asio::this_coro::executor;
            std::atomic<int> started{0};
            for (int i = 0; i < kRaces; ++i) {
                asio::co_spawn(asio::make_strand(executor), raced_as_it_ends(raced),
                               asio::detached);
                ++started;
            }
            while (raced.load() < kRaces) co_await wait(1ms);
        },
        8);
    EXPECT_EQ(raced.load(), kRaces);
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
        auto r = co_await with_limit(spawn_and_wait(strand, wait(std::chrono::seconds(30))), 20ms);
        EXPECT_FALSE(r.has_value());
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    });
}

}  // namespace
}  // namespace brelk::common
