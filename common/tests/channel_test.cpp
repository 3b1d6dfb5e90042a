/*
 * Exercises the channel from both ends: order, capacity, closing from either side, cancellation,
 * and races that must not lose a message. Where a handle has to go away, a test moves it into a
 * local that ends at once, because dropping the last sender or the receiver is what closes the
 * channel. Failures are told apart by kind: Closed, Conflict for a full queue, Cancelled for a
 * fired token and TimedOut for a lost race. run_async serves each coroutine with four threads, so
 * spawned producers can truly run beside the receiver.
 */
#include "brelk/common/channel.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <memory>
#include <set>
#include <string>

#include "async_support.hpp"
#include "brelk/common/select.hpp"
#include "brelk/common/task.hpp"

namespace brelk::common {
namespace {

namespace asio = boost::asio;
using testing::run_async;

TEST(Channel, DeliversInOrderThenClosesWhenSendersDrop) {
    run_async([]() -> asio::awaitable<void> {
        auto [tx, rx] = make_unbounded_channel<std::string>();
        EXPECT_TRUE(tx.try_send("a"));
        EXPECT_TRUE(co_await tx.send("b"));
        {
            // A second sender that ends before the first. Its end must not close the channel, as
            // tx is still there.
            auto copy = tx;
            EXPECT_TRUE(copy.try_send("c"));
        }
        { auto gone = std::move(tx); }
        EXPECT_EQ(co_await rx.receive(), Result<std::string>("a"));
        EXPECT_EQ(co_await rx.receive(), Result<std::string>("b"));
        EXPECT_EQ(co_await rx.receive(), Result<std::string>("c"));
        // All senders are gone and the queue is drained, so this receive reports Closed instead of
        // waiting.
        auto end = co_await rx.receive();
        CO_ASSERT_FALSE(end);
        EXPECT_EQ(end.error().kind, ErrorKind::Closed);
        EXPECT_EQ(end.error().message, kChannelClosedMessage);
    });
}

TEST(Channel, BoundedSendWaitsForRoom) {
    run_async([]() -> asio::awaitable<void> {
        auto [tx, rx] = make_channel<int>(2);
        EXPECT_TRUE(tx.try_send(1));
        EXPECT_TRUE(tx.try_send(2));
        // Two values fill the capacity of 2, so try_send refuses the third at once. The same value
        // is then given to send, which may wait.
        auto full = tx.try_send(3);
        CO_ASSERT_FALSE(full);
        EXPECT_EQ(full.error().kind, ErrorKind::Conflict);
        // A send that must wait finishes once the receiver makes room.
        auto ex = co_await asio::this_coro::executor;
        auto sending = spawn_task(ex, tx.send(3));
        // Taking 1 frees one place, which is all that the spawned send needs to finish. If that
        // send starts only now, it finds the room already there, and the order 1, 2, 3 is the
        // same.
        EXPECT_EQ(co_await rx.receive(), Result<int>(1));
        EXPECT_TRUE(co_await sending.join());
        EXPECT_EQ(co_await rx.receive(), Result<int>(2));
        EXPECT_EQ(co_await rx.receive(), Result<int>(3));
    });
}

TEST(Channel, ReceiveRacesTokenWithoutLosingMessages) {
    run_async([]() -> asio::awaitable<void> {
        auto [tx, rx] = make_unbounded_channel<int>();
        CancellationToken token;
        auto ex = co_await asio::this_coro::executor;
        asio::co_spawn(
            ex,
            [token]() -> asio::awaitable<void> {
                co_await sleep_for(std::chrono::milliseconds(1));
                token.cancel();
            },
            asio::detached);
        // The queue is empty and tx is still alive, so only the token can end this receive.
        auto r = co_await rx.receive(token);
        CO_ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, ErrorKind::Cancelled);
        // A message sent after the cancelled receive is still there.
        EXPECT_TRUE(tx.try_send(7));
        EXPECT_EQ(co_await rx.receive(), Result<int>(7));
        // A fired token wins even when a message is waiting.
        EXPECT_TRUE(tx.try_send(8));
        // The token stays fired from before. The receive has to leave 8 in the queue, where the
        // next line finds it.
        EXPECT_EQ((co_await rx.receive(token)).error().kind, ErrorKind::Cancelled);
        EXPECT_EQ(rx.try_receive(), std::optional<int>(8));
    });
}

TEST(Channel, ReceiverDropClosesForSenders) {
    run_async([]() -> asio::awaitable<void> {
        // A move-only type shows that values are moved through the channel, not copied. With a
        // capacity of 1, the first value leaves no room for the second.
        auto [tx, rx] = make_channel<std::unique_ptr<int>>(1);
        EXPECT_TRUE(tx.try_send(std::make_unique<int>(1)));
        auto ex = co_await asio::this_coro::executor;
        auto blocked = spawn_task(ex, tx.send(std::make_unique<int>(2)));
        { auto gone = std::move(rx); }
        // Whether the spawned send was already waiting or starts only after the receiver has gone,
        // it must end with Closed, since nobody is left to make room.
        auto r = co_await blocked.join();
        CO_ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, ErrorKind::Closed);
        EXPECT_EQ(tx.try_send(std::make_unique<int>(3)).error().kind, ErrorKind::Closed);
        EXPECT_TRUE(tx.is_closed());
    });
}

TEST(Channel, SenderCloseStillDeliversQueued) {
    run_async([]() -> asio::awaitable<void> {
        auto [tx, rx] = make_unbounded_channel<int>();
        EXPECT_TRUE(tx.try_send(1));
        // Closing stops new sends at once but keeps what is queued: 2 is refused, 1 is still
        // delivered, and only then does the receiver see Closed.
        tx.close();
        EXPECT_EQ(tx.try_send(2).error().kind, ErrorKind::Closed);
        EXPECT_EQ(co_await rx.receive(), Result<int>(1));
        EXPECT_EQ((co_await rx.receive()).error().kind, ErrorKind::Closed);
    });
}

TEST(Channel, ManyProducersOnManyThreadsLoseNothing) {
    run_async([]() -> asio::awaitable<void> {
        auto ex = co_await asio::this_coro::executor;
        auto [tx, rx] = make_channel<int>(4);
        constexpr int kProducers = 8;
        constexpr int kEach = 200;
        for (int p = 0; p < kProducers; ++p) {
            // Each producer owns a copy of the sender, which lives as long as its coroutine. The
            // channel therefore closes when the last producer is done.
            asio::co_spawn(
                ex,
                [tx = tx, p]() -> asio::awaitable<void> {
                    for (int i = 0; i < kEach; ++i) {
                        // No two producers send the same number: the first sends 0 to 199, the
                        // last 1400 to 1599. With room for only 4 values, sends often have to
                        // wait.
                        auto ok = co_await tx.send(p * kEach + i);
                        EXPECT_TRUE(ok);
                    }
                },
                asio::detached);
        }
        { auto gone = std::move(tx); }
        std::set<int> seen;
        for (;;) {
            auto r = co_await rx.receive();
            if (!r) {
                EXPECT_EQ(r.error().kind, ErrorKind::Closed);
                break;
            }
            // The insert fails for a number already seen, which catches duplicates; the size check
            // of 8 * 200 = 1600 after the loop catches losses. Order is not checked, as the
            // producers interleave freely.
            EXPECT_TRUE(seen.insert(*r).second);
        }
        EXPECT_EQ(seen.size(), static_cast<std::size_t>(kProducers * kEach));
    });
}

TEST(Channel, ReceiveLosesNothingWhenRacedByFirstOf) {
    run_async([]() -> asio::awaitable<void> {
        auto ex = co_await asio::this_coro::executor;
        auto [tx, rx] = make_unbounded_channel<int>();
        constexpr int kCount = 300;
        asio::co_spawn(
            ex,
            [tx = tx]() -> asio::awaitable<void> {
                for (int i = 0; i < kCount; ++i) {
                    EXPECT_TRUE(tx.try_send(i));
                    // The pauses after 0, 7, 14 and so on let the queue run empty, so that some
                    // receives can time out while others find a message.
                    if (i % 7 == 0) co_await sleep_for(std::chrono::microseconds(50));
                }
            },
            asio::detached);
        { auto gone = std::move(tx); }
        int expected = 0;
        while (expected < kCount) {
            // Receives that lose the race against a short timer must not eat a message.
            auto r = co_await with_timeout(rx.receive(), std::chrono::microseconds(20));
            if (!r) {
                EXPECT_EQ(r.error().kind, ErrorKind::TimedOut);
                continue;
            }
            // The expected number moves on only when a value arrives. If a timed-out receive had
            // swallowed 40, the next value would be 41 and fail here.
            EXPECT_EQ(*r, expected);
            ++expected;
        }
        EXPECT_EQ((co_await rx.receive()).error().kind, ErrorKind::Closed);
    });
}

}  // namespace
}  // namespace brelk::common
