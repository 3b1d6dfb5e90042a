/*
 * Tests the primitives through which coroutines and threads pass on signals, turns and values:
 * Notify, Gate, Watch and the two ends of a reply. Most tests run as one coroutine under
 * run_async, with spawned tasks or plain threads as the other side. A wait that fails gives an
 * error whose kind tells a timeout, a cancellation and a closed source apart. Limits of 1ms show
 * that nothing arrives, while limits of 30s keep a lost wake-up from hanging the run. Tasks and
 * threads hold references to objects in the test's frame, so they are joined before it ends.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "async_support.hpp"
#include "brelk/common/gate.hpp"
#include "brelk/common/notify.hpp"
#include "brelk/common/reply.hpp"
#include "brelk/common/select.hpp"
#include "brelk/common/task.hpp"
#include "brelk/common/watch.hpp"

namespace brelk::common {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::run_async;

TEST(Notify, StoresOnePermitWhenNobodyWaits) {
    run_async([]() -> asio::awaitable<void> {
        Notify n;
        n.notify_one();
        n.notify_one();
        EXPECT_TRUE(co_await n.wait());
        // Only one permit was stored: the next wait runs into the limit.
        auto r = co_await with_timeout(n.wait(), 1ms);
        CO_ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, ErrorKind::TimedOut);
    });
}

TEST(Notify, WakesWaiterFromAnotherThreadAndHonoursToken) {
    run_async([]() -> asio::awaitable<void> {
        Notify n;
        // The notification may come before or after the wait starts. A stored permit covers the
        // first case and a wake-up the second, so the order of the threads does not matter.
        std::thread t([&] { n.notify_one(); });
        EXPECT_TRUE(co_await n.wait());
        t.join();
        CancellationToken token;
        token.cancel();
        // The earlier wait used up the notification, so only the token, already cancelled, can end
        // this one.
        auto r = co_await n.wait(token);
        CO_ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, ErrorKind::Cancelled);
        EXPECT_EQ(r.error().message, kCancelledMessage);
    });
}

TEST(Notify, NotifyAllWakesEveryWaiterAndStoresNothing) {
    run_async([]() -> asio::awaitable<void> {
        auto ex = co_await asio::this_coro::executor;
        Notify n;
        std::atomic<int> woken{0};
        std::vector<Task<Status>> waiters;
        for (int i = 0; i < 3; ++i) waiters.push_back(spawn_task(ex, n.wait()));
        // notify_all stores nothing, so wait until the three have registered.
        while (n.waiting() < 3) co_await sleep_for(0ms);
        n.notify_all();
        // A waiter that was missed would run into its 30s limit and leave the total below 3.
        for (auto& w : waiters) {
            if (co_await w.join_for(30s)) ++woken;
        }
        EXPECT_EQ(woken.load(), 3);
        // A permit left behind by notify_all would let this wait succeed.
        auto r = co_await with_timeout(n.wait(), 1ms);
        EXPECT_EQ(r.error().kind, ErrorKind::TimedOut);
    });
}

TEST(Notify, CancelledWaiterPassesNotificationOn) {
    run_async([]() -> asio::awaitable<void> {
        // Stress: notify_one racing a timed-out waiter must not lose the notification.
        for (int i = 0; i < 200; ++i) {
            // A new Notify for each round, so that a permit left over from one round cannot
            // satisfy the next.
            Notify n;
            auto ex = co_await asio::this_coro::executor;
            // The lambda is passed without being called, so co_spawn keeps the closure, and with
            // it the reference to n, for as long as the coroutine runs.
            asio::co_spawn(
                ex,
                [&n]() -> asio::awaitable<void> {
                    n.notify_one();
                    co_return;
                },
                asio::detached);
            // The limit cycles through 0 to 4 microseconds, for example 2 in round 7, so that the
            // timeout can fall before, during or after the notification.
            const bool first = static_cast<bool>(
                co_await with_timeout(n.wait(), std::chrono::microseconds(i % 5)));
            // The one notification is taken exactly once: by the first wait, or, when
            // that one gave up (even after being handed it), by the next.
            bool second = false;
            if (!first) {
                // The notification may still be on its way or may have been passed on by the first
                // waiter, so this wait gets a long limit.
                second = static_cast<bool>(co_await with_timeout(n.wait(), 30s));
            } else {
                // The first wait took the notification; the short limit shows that there is no
                // second one.
                second = static_cast<bool>(co_await with_timeout(n.wait(), 1ms));
            }
            // Exactly one of the two must be true. Both true would mean a notification delivered
            // twice, both false a lost one.
            EXPECT_NE(first, second) << i;
        }
    });
}

TEST(Gate, SerialisesHoldersAcrossAwaits) {
    run_async([]() -> asio::awaitable<void> {
        auto ex = co_await asio::this_coro::executor;
        Gate gate;
        std::atomic<int> inside{0};
        std::atomic<int> max_inside{0};
        std::vector<Task<Status>> tasks;
        for (int i = 0; i < 8; ++i) {
            // The lambda takes its state as parameters because it is called on the spot: captures
            // would die with the temporary closure while the coroutine is still running.
            tasks.push_back(spawn_task(
                ex,
                [](Gate& g, std::atomic<int>& in, std::atomic<int>& mx) -> asio::awaitable<Status> {
                    for (int k = 0; k < 20; ++k) {
                        auto permit = co_await g.acquire();
                        if (!permit) co_return std::unexpected(permit.error());
                        const int now = ++in;
                        int seen = mx.load();
                        // With mx at 1 and now at 2 the exchange stores 2. If another task has
                        // stored 3 in the meantime, seen becomes 3 and the loop ends.
                        while (now > seen && !mx.compare_exchange_weak(seen, now)) {
                        }
                        // Suspends with the permit held, so that the other tasks run and would get
                        // in if the gate let them.
                        co_await sleep_for(0ms);
                        // The permit is freed at the end of this pass, after the count has
                        // dropped, so the next holder does not count this one.
                        --in;
                    }
                    co_return Status{};
                }(gate, inside, max_inside)));
        }
        for (auto& t : tasks) EXPECT_TRUE(co_await t.join_for(30s));
        // Eight tasks of 20 passes make 160 acquisitions, none of which may overlap another.
        // Afterwards the gate's one permit must be back.
        EXPECT_EQ(max_inside.load(), 1);
        EXPECT_EQ(gate.available(), 1u);
    });
}

TEST(Gate, TryAcquireAndCancelledAcquire) {
    run_async([]() -> asio::awaitable<void> {
        Gate gate;
        auto held = gate.try_acquire();
        CO_ASSERT_TRUE(held);
        // With the permit taken, try_acquire gives an empty result instead of waiting.
        EXPECT_FALSE(gate.try_acquire());
        CancellationToken token;
        co_await testing::cancel_soon(token);
        auto r = co_await gate.acquire(token);
        CO_ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, ErrorKind::Cancelled);
        held->release();
        // The optional still contains the permit object after release, so its state can be asked
        // for.
        EXPECT_FALSE(held->held());
        auto again = co_await gate.acquire();
        EXPECT_TRUE(again);
        // The permit in again is still alive at this point, hence 0. The cancelled acquire did not
        // stop the gate from being taken afterwards.
        EXPECT_EQ(gate.available(), 0u);
    });
}

TEST(Gate, PermitReleasedWhileAnotherWaitsHandsOver) {
    run_async([]() -> asio::awaitable<void> {
        auto ex = co_await asio::this_coro::executor;
        Gate gate;
        auto first = gate.try_acquire();
        auto waiting = spawn_task(ex, [](Gate& g) -> asio::awaitable<Status> {
            auto p = co_await g.acquire();
            if (!p) co_return std::unexpected(p.error());
            co_return Status{};
        }(gate));
        // The timeout shows that the task is stuck in acquire. Only the join gives up, and the
        // task keeps its place.
        EXPECT_EQ((co_await waiting.join_for(1ms)).error().kind, ErrorKind::TimedOut);
        // Destroying the permit must free the gate just as release does.
        first.reset();
        EXPECT_TRUE(co_await waiting.join_for(30s));
    });
}

TEST(Gate, CloseFailsWaitersAndLaterAcquires) {
    run_async([]() -> asio::awaitable<void> {
        auto ex = co_await asio::this_coro::executor;
        Gate gate;
        auto held = gate.try_acquire();
        CO_ASSERT_TRUE(held);
        auto waiting = spawn_task(ex, [](Gate& g) -> asio::awaitable<Status> {
            auto p = co_await g.acquire();
            if (!p) co_return std::unexpected(p.error());
            co_return Status{};
        }(gate));
        // Besides showing that the task is blocked, this gives it time to reach acquire before the
        // gate is closed.
        EXPECT_EQ((co_await waiting.join_for(1ms)).error().kind, ErrorKind::TimedOut);
        // The permit is still out, so the waiter can be woken only by the close itself.
        gate.close();
        auto woken = co_await waiting.join_for(30s);
        CO_ASSERT_FALSE(woken);
        EXPECT_EQ(woken.error().kind, ErrorKind::Closed);
        // A permit taken before the close can still be given back, but that does not reopen the
        // gate: the attempts below fail all the same.
        held->release();
        EXPECT_TRUE(gate.closed());
        EXPECT_FALSE(gate.try_acquire());
        auto later = co_await gate.acquire();
        CO_ASSERT_FALSE(later);
        EXPECT_EQ(later.error(), (Error{ErrorKind::Closed, kGateClosedMessage}));
    });
}

TEST(Watch, WaiterSeesLatestValueAndFoldsChanges) {
    run_async([]() -> asio::awaitable<void> {
        Watch<int> watch(5);
        const auto start = watch.borrow();
        EXPECT_EQ(start.value, 5);
        // The initial value has version 0, and each send adds one.
        EXPECT_EQ(start.version, 0u);
        // Given the current version, changed waits for a send, and none has happened yet.
        auto none = co_await with_timeout(watch.changed(start.version), 1ms);
        CO_ASSERT_FALSE(none);
        EXPECT_EQ(none.error().kind, ErrorKind::TimedOut);
        watch.send(6);
        watch.send(7);
        // Two sends have followed version 0, yet one wait returns with the latest state, 7 at
        // version 2. The 6 is never seen.
        auto next = co_await watch.changed(start.version);
        CO_ASSERT_TRUE(next);
        EXPECT_EQ(next->value, 7);
        EXPECT_EQ(next->version, 2u);
        CancellationToken token;
        co_await testing::cancel_soon(token);
        // With the version just received, no change is pending, so only the token can end this
        // wait.
        auto cancelled = co_await watch.changed(next->version, token);
        CO_ASSERT_FALSE(cancelled);
        EXPECT_EQ(cancelled.error().kind, ErrorKind::Cancelled);
    });
}

TEST(Watch, SendFromAnotherThreadWakesEveryWaiter) {
    run_async([]() -> asio::awaitable<void> {
        auto ex = co_await asio::this_coro::executor;
        Watch<int> watch;
        std::vector<Task<int>> waiters;
        for (int i = 0; i < 8; ++i) {
            waiters.push_back(spawn_task(ex, [](Watch<int>& w) -> asio::awaitable<int> {
                // Version 0 is the initial state, so each waiter stays here until the first send.
                auto seen = co_await w.changed(0);
                // A failed wait gives -1, which cannot be taken for the 42 expected below.
                co_return seen ? seen->value : -1;
            }(watch)));
        }
        while (watch.waiting() < waiters.size()) co_await sleep_for(0ms);
        // All eight have registered by now, so this one send has to wake each of them. A waiter
        // that came later would find the new version at once and would not test the wake-up.
        std::thread writer([&watch] { watch.send(42); });
        for (auto& w : waiters) EXPECT_EQ(co_await w.join(), Result<int>(42));
        writer.join();
    });
}

TEST(Reply, DeliversValueAcrossThreads) {
    run_async([]() -> asio::awaitable<void> {
        auto [tx, rx] = make_reply<std::string>();
        std::thread t([tx = std::move(tx)]() mutable { EXPECT_TRUE(tx.send("done")); });
        EXPECT_EQ(co_await rx.receive(), Result<std::string>("done"));
        t.join();
    });
}

TEST(Reply, DroppedSenderAndSecondSend) {
    run_async([]() -> asio::awaitable<void> {
        {
            auto [tx, rx] = make_reply<int>();
            { auto gone = std::move(tx); }
            // The sender was moved into gone and destroyed with it, so no value can come any more.
            // The receiver gets an error instead of waiting for ever.
            auto r = co_await rx.receive();
            CO_ASSERT_FALSE(r);
            EXPECT_EQ(r.error().kind, ErrorKind::Closed);
            EXPECT_EQ(r.error().message, kReplyDroppedMessage);
        }
        {
            auto [tx, rx] = make_reply<int>();
            EXPECT_TRUE(tx.send(1));
            // A reply carries one value: the second send is refused and the 1 stays in place.
            EXPECT_FALSE(tx.send(2));
            EXPECT_EQ(rx.try_receive(), std::optional<int>(1));
            // try_receive has taken the only value, so a further receive reports Closed.
            EXPECT_EQ((co_await rx.receive()).error().kind, ErrorKind::Closed);
        }
        {
            auto [tx, rx] = make_reply<int>();
            EXPECT_FALSE(tx.is_closed());
            { auto gone = std::move(rx); }
            // The sender can find out that the receiver is gone before it sends; a send made
            // anyway returns false.
            EXPECT_TRUE(tx.is_closed());
            EXPECT_FALSE(tx.send(3));
        }
    });
}

// The waiter's io_context may end as soon as the value has arrived, while the sending
// thread is still on its way out of the wake; the sender must be done with the context by then.
TEST(Reply, TheReceiversContextMayEndAsSoonAsTheValueArrives) {
    // The window between the arrival of the value and the end of the context is short, so the race
    // is repeated to give it many chances to be hit.
    for (int round = 0; round < 300; ++round) {
        auto [tx, rx] = make_reply<int>();
        // Declared outside the inner block because the thread may still be returning from send
        // when io is destroyed at the end of that block.
        std::optional<std::thread> sender;
        {
            asio::io_context io;
            std::optional<Result<int>> got;
            asio::co_spawn(
                io, [&]() -> asio::awaitable<void> { got = co_await rx.receive(); },
                asio::detached);
            // The io_context's thread sleeps in its wait when the value is sent.
            sender.emplace([tx = std::move(tx), round]() mutable {
                std::this_thread::sleep_for(1ms);
                EXPECT_TRUE(tx.send(round));
            });
            // Returns once the receiving coroutine has finished, as the context has no other work.
            io.run();
            EXPECT_EQ(got, std::optional<Result<int>>(round));
        }
        // Joined only after io is gone. A join inside the block would make the sender finish first
        // and close the very window under test.
        sender->join();
    }
}

TEST(Reply, ReceiveHonoursToken) {
    run_async([]() -> asio::awaitable<void> {
        auto [tx, rx] = make_reply<int>();
        CancellationToken token;
        co_await testing::cancel_soon(token);
        // Nothing has been sent and tx is still alive, so only the token can end this receive.
        auto r = co_await rx.receive(token);
        CO_ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, ErrorKind::Cancelled);
        // The value sent afterwards is still there for a later receive.
        EXPECT_TRUE(tx.send(5));
        EXPECT_EQ(co_await rx.receive(), Result<int>(5));
    });
}

}  // namespace
}  // namespace brelk::common
