/*
 * Pins down what firing a cancellation token means: it is sticky, it reaches callbacks, copies and
 * descendants, and it does not travel up to a parent. Most tests are plain calls on one thread and
 * one races real threads. The last two suspend a coroutine in wait() under run_async, so a wakeup
 * that gets lost fails the test instead of hanging it.
 */
#include "brelk/common/cancellation.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <thread>
#include <vector>

#include "async_support.hpp"
#include "brelk/common/select.hpp"

namespace brelk::common {
namespace {

namespace asio = boost::asio;
using testing::run_async;

TEST(CancellationToken, FiresOnceAndStaysFired) {
    CancellationToken token;
    int calls = 0;
    // The registration has to be kept in a variable, since dropping it takes the callback off the
    // token again.
    auto reg = token.on_cancel([&] { ++calls; });
    EXPECT_FALSE(token.is_cancelled());
    token.cancel();
    token.cancel();
    EXPECT_TRUE(token.is_cancelled());
    EXPECT_EQ(calls, 1);
    // A copy shares the flag; a late registration runs at once.
    CancellationToken copy = token;
    EXPECT_TRUE(copy.is_cancelled());
    int late = 0;
    auto reg2 = copy.on_cancel([&] { ++late; });
    EXPECT_EQ(late, 1);
}

TEST(CancellationToken, ChildrenFollowParentButNotTheOtherWay) {
    CancellationToken root;
    auto child = root.child();
    auto grandchild = child.child();
    auto sibling = root.child();
    // The lowest token fires first, while its ancestors are still unfired. After root.cancel() a
    // leak upwards could no longer be seen.
    grandchild.cancel();
    EXPECT_TRUE(grandchild.is_cancelled());
    EXPECT_FALSE(child.is_cancelled());
    EXPECT_FALSE(root.is_cancelled());
    root.cancel();
    EXPECT_TRUE(child.is_cancelled());
    EXPECT_TRUE(sibling.is_cancelled());
    // A child of a fired token is born fired.
    EXPECT_TRUE(root.child().is_cancelled());
}

TEST(CancellationToken, UnregisteredCallbackDoesNotRun) {
    CancellationToken token;
    int calls = 0;
    {
        auto reg = token.on_cancel([&] { ++calls; });
    }
    auto reg = token.on_cancel([&] { ++calls; });
    // The first registration ended with its scope and this one ends by reset(). If either way
    // failed to unregister, the count below would be 1 or 2 instead of 0.
    reg.reset();
    token.cancel();
    EXPECT_EQ(calls, 0);
}

TEST(CancellationToken, ChildOutlivesDroppedParentHandle) {
    CancellationToken child;
    {
        CancellationToken parent;
        // The parent's only named handle ends with this scope. That must neither fire the child
        // nor leave it unable to fire by itself.
        child = parent.child();
    }
    EXPECT_FALSE(child.is_cancelled());
    child.cancel();
    EXPECT_TRUE(child.is_cancelled());
}

TEST(CancellationToken, ConcurrentCancelAndRegistration) {
    for (int round = 0; round < 50; ++round) {
        CancellationToken root;
        std::atomic<int> calls{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; ++i) {
            threads.emplace_back([&] {
                auto child = root.child();
                // The root may fire before child(), between child() and this call, or after it;
                // each order must run the callback exactly once, which makes 4 a round. The loop
                // below keeps the registration alive until the flag is seen, and the callback must
                // count even if the flag shows first.
                auto reg = child.on_cancel([&] { calls.fetch_add(1); });
                while (!child.is_cancelled()) std::this_thread::yield();
            });
        }
        threads.emplace_back([&] { root.cancel(); });
        for (auto& t : threads) t.join();
        EXPECT_EQ(calls.load(), 4);
    }
}

TEST(CancellationToken, WaitResumesWhenFiredFromAnotherThread) {
    run_async([]() -> asio::awaitable<void> {
        CancellationToken token;
        // The thread may fire before, while or after the coroutine suspends, and wait() has to
        // return in each case.
        std::thread firer([token] { token.cancel(); });
        co_await token.wait();
        EXPECT_TRUE(token.is_cancelled());
        firer.join();
        co_await token.wait();  // already fired: returns at once
    });
}

TEST(CancellationToken, WaitOnChildWakesWithParent) {
    run_async([]() -> asio::awaitable<void> {
        CancellationToken root;
        auto child = root.child();
        auto ex = co_await asio::this_coro::executor;
        asio::co_spawn(
            ex,
            [root]() -> asio::awaitable<void> {
                co_await sleep_for(std::chrono::milliseconds(1));
                root.cancel();
            },
            asio::detached);
        // The wait is on the child while only the root is fired. The short sleep in the other
        // coroutine makes it likely that this wait is already suspended by then.
        co_await child.wait();
        EXPECT_TRUE(child.is_cancelled());
    });
}

}  // namespace
}  // namespace brelk::common
