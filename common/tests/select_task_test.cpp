/*
 * Tests the helpers that put a limit on a coroutine, race several or wait for two, and the tasks
 * that run on their own and are joined later. Small coroutines supply the cases: one waits for a
 * notification, one returns an error, one throws and one ends only with its token. Failures come
 * back as errors with a kind, except from both, which lets the exception through. Waits that
 * should run out get one millisecond, and waits that should succeed get far longer, so that a slow
 * machine has room.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <csignal>
#include <stdexcept>
#include <string>

#include "async_support.hpp"
#include "brelk/common/notify.hpp"
#include "brelk/common/select.hpp"
#include "brelk/common/task.hpp"

namespace brelk::common {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::run_async;

// The coroutine keeps a reference to go, which must outlive it. A failed wait becomes an exception
// because a plain int cannot carry an error.
asio::awaitable<int> value_after(Notify& go, int v) {
    if (auto s = co_await go.wait(); !s) throw std::runtime_error("not notified");
    co_return v;
}

asio::awaitable<Result<int>> failing() { co_return std::unexpected(Error::input("bad input")); }

asio::awaitable<int> throwing() {
    throw std::runtime_error("boom");
    // Never reached, but it makes the function a coroutine, so the exception comes out when the
    // result is awaited and not from the call itself.
    co_return 0;
}

// The token is taken by value, so the coroutine has its own copy; cancelling the caller's copy
// still ends the wait.
asio::awaitable<void> never(CancellationToken token) { co_await token.wait(); }

TEST(Select, SleepEndsOrIsCancelled) {
    run_async([]() -> asio::awaitable<void> {
        EXPECT_TRUE(co_await sleep_for(1ms));
        CancellationToken token;
        token.cancel();
        // The token has fired before the sleep starts, so the hour must not even begin to count.
        EXPECT_EQ((co_await sleep_for(1h, token)).error().kind, ErrorKind::Cancelled);
        CancellationToken later;
        co_await testing::cancel_soon(later);
        EXPECT_EQ((co_await sleep_for(1h, later)).error().kind, ErrorKind::Cancelled);
    });
}

TEST(Select, WithLimitGivesValueTimeoutOrCancel) {
    run_async([]() -> asio::awaitable<void> {
        Notify go;
        // The notification is stored before anyone waits, so value_after can finish with 4 well
        // inside the limit.
        go.notify_one();
        EXPECT_EQ(co_await with_timeout(value_after(go, 4), 1h), Result<int>(4));

        Notify silent;
        auto late = co_await with_timeout(value_after(silent, 1), 1ms);
        CO_ASSERT_FALSE(late);
        EXPECT_EQ(late.error().kind, ErrorKind::TimedOut);
        EXPECT_EQ(late.error().message, kTimedOutMessage);

        CancellationToken token;
        co_await testing::cancel_soon(token);
        auto cancelled = co_await with_limit(value_after(silent, 1), 1h, token);
        CO_ASSERT_FALSE(cancelled);
        EXPECT_EQ(cancelled.error().kind, ErrorKind::Cancelled);
        // The token has fired already and nothing notifies silent, so the token is the only way
        // out of this wait.
        auto fired = co_await with_token(value_after(silent, 1), token);
        EXPECT_EQ(fired.error().kind, ErrorKind::Cancelled);
    });
}

TEST(Select, OperationErrorsAndExceptionsComeBackAsErrors) {
    run_async([]() -> asio::awaitable<void> {
        // A Result-returning operation keeps its own error (no nesting).
        Result<int> r = co_await with_timeout(failing(), 1h);
        CO_ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, ErrorKind::Input);
        EXPECT_EQ(r.error().message, "bad input");
        auto thrown = co_await with_timeout(throwing(), 1h);
        CO_ASSERT_FALSE(thrown);
        // An exception brings no error kind, so it is reported as Internal with its what() text as
        // the message.
        EXPECT_EQ(thrown.error().kind, ErrorKind::Internal);
        EXPECT_EQ(thrown.error().message, "boom");
    });
}

TEST(Select, FirstOfGivesIndexOfWinner) {
    run_async([]() -> asio::awaitable<void> {
        CancellationToken a, b;
        b.cancel();
        // Nothing cancels a in this test, so each race below can be won only by the operation at
        // index 1.
        EXPECT_EQ(co_await first_of(never(a), never(b)), 1u);
        CancellationToken c;
        auto ex = co_await asio::this_coro::executor;
        co_await testing::cancel_soon(c);
        EXPECT_EQ(co_await first_of(never(a), c.wait(), never(a)), 1u);
        // The timer is a local of this frame because it has to live as long as the wait started on
        // it.
        asio::steady_timer timer(ex, 1ms);
        EXPECT_EQ(co_await first_of(never(a), timer.async_wait(asio::use_awaitable)), 1u);
    });
}

TEST(Select, BothGivesBothValues) {
    run_async([]() -> asio::awaitable<void> {
        auto seven = []() -> asio::awaitable<int> { co_return 7; };
        auto word = []() -> asio::awaitable<std::string> { co_return "seven"; };
        auto [n, w] = co_await both(seven(), word());
        EXPECT_EQ(n, 7);
        EXPECT_EQ(w, "seven");
        CancellationToken done;
        done.cancel();
        // A void operation adds nothing to the result, so this gives 7 itself and not a pair.
        EXPECT_EQ(co_await both(done.wait(), seven()), 7);
        bool caught = false;
        try {
            (void)co_await both(seven(), throwing());
        } catch (const std::runtime_error&) {
            caught = true;
        }
        EXPECT_TRUE(caught);
    });
}

TEST(Task, JoinGivesResultAndJoinForTimesOut) {
    run_async([]() -> asio::awaitable<void> {
        auto ex = co_await asio::this_coro::executor;
        Notify go;
        auto task = spawn_task(ex, value_after(go, 42));
        // Only the join gives up here. The task goes on waiting for go, and the timed-out join
        // must not use up its result, which the next join_for collects.
        auto early = co_await task.join_for(1ms);
        CO_ASSERT_FALSE(early);
        EXPECT_EQ(early.error().kind, ErrorKind::TimedOut);
        EXPECT_FALSE(task.is_done());
        go.notify_one();
        EXPECT_EQ(co_await task.join_for(30s), Result<int>(42));
        EXPECT_TRUE(task.is_done());
        // The value is taken once.
        EXPECT_EQ((co_await task.join()).error().kind, ErrorKind::Internal);
    });
}

TEST(Task, ErrorsExceptionsVoidAndCancelledJoin) {
    run_async([]() -> asio::awaitable<void> {
        auto ex = co_await asio::this_coro::executor;
        auto bad = spawn_task(ex, failing());
        Result<int> r = co_await bad.join();
        EXPECT_EQ(r.error().message, "bad input");
        auto thrown = spawn_task(ex, throwing());
        EXPECT_EQ((co_await thrown.join()).error().message, "boom");

        CancellationToken stop;
        auto waiting = spawn_task(ex, never(stop));
        CancellationToken give_up;
        // give_up ends the wait for the task, not the task itself. That one ends through stop, and
        // the later join still succeeds.
        give_up.cancel();
        EXPECT_EQ((co_await waiting.join(give_up)).error().kind, ErrorKind::Cancelled);
        stop.cancel();
        Status done = co_await waiting.join();
        EXPECT_TRUE(done);
    });
}

}  // namespace
}  // namespace brelk::common
