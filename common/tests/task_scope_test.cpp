/*
 * Checks that a coroutine spawned on a ScopedExecutor finds its own scope object through
 * current_scope whenever it runs, and that the thread has none afterwards. The coroutines append
 * the tag they see to vectors owned by the test, and the expectations read those vectors once
 * io.run() has returned. One thread runs each io_context, so a scope left behind by one handler
 * would appear as a wrong tag in the next. Two block-bound guards are covered as well:
 * OutsideScope hides a scope and CarriedScope sets one without an executor.
 */
#include "brelk/common/task_scope.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "brelk/common/channel.hpp"
#include "brelk/common/select.hpp"

namespace brelk::common {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

struct Tag {
    std::string name;
};

// A missing scope becomes "-", so its absence can be compared and recorded like any other tag.
std::string current_tag() {
    const Tag* tag = current_scope<Tag>();
    return tag ? tag->name : "-";
}

ScopedExecutor<Tag> tagged(asio::io_context& io, std::string name) {
    return ScopedExecutor<Tag>(io.get_executor(), std::make_shared<Tag>(Tag{std::move(name)}));
}

// Records the tag seen at every resumption: after a yield, a timer, a race of
// the toolkit and a channel message from the other task.
asio::awaitable<void> record(std::vector<std::string>& seen, Sender<int> to_other,
                             Receiver<int>& from_other) {
    // This is the scoped executor the task was spawned on; the post and the timer below resume
    // through it, which is what brings the tag back.
    auto ex = co_await asio::this_coro::executor;
    seen.push_back(current_tag());
    co_await asio::post(ex, asio::use_awaitable);
    seen.push_back(current_tag());
    asio::steady_timer timer(ex, 1ms);
    co_await timer.async_wait(asio::use_awaitable);
    seen.push_back(current_tag());
    co_await sleep_for(1ms);
    seen.push_back(current_tag());
    // Both tasks send before they receive. If a send had to wait for its receiver, each task would
    // wait for the other and neither would reach the fifth push.
    co_await to_other.send(1);
    auto got = co_await from_other.receive();
    EXPECT_TRUE(got.has_value());
    seen.push_back(current_tag());
}

TEST(TaskScope, InterleavedTasksOnOneThreadEachSeeTheirOwnScope) {
    asio::io_context io;
    // Both ends of one channel are named from opposite sides: task a sends on to_b and task b
    // receives on from_a. The receivers are passed by reference, so they must stay in this frame
    // until io.run() returns.
    auto [to_b, from_a] = make_channel<int>(1);
    auto [to_a, from_b] = make_channel<int>(1);
    std::vector<std::string> a_seen, b_seen, order;
    asio::co_spawn(tagged(io, "a"), record(a_seen, to_b, from_b), asio::detached);
    asio::co_spawn(tagged(io, "b"), record(b_seen, to_a, from_a), asio::detached);
    io.run();
    // Five entries match the five pushes in record: at the start, then after the post, the timer,
    // sleep_for and the receive.
    EXPECT_EQ(a_seen, std::vector<std::string>(5, "a"));
    EXPECT_EQ(b_seen, std::vector<std::string>(5, "b"));
    EXPECT_EQ(current_tag(), "-");
}

TEST(TaskScope, WorkOutsideTheTaskSeesNoScope) {
    asio::io_context io;
    std::vector<std::string> seen;
    // The coroutine uses the captures of this closure after its first suspension, so the closure
    // is a named local that outlives io.run().
    auto request = [&]() -> asio::awaitable<void> {
        auto ex = co_await asio::this_coro::executor;
        // A task started on the plain executor and a plain handler are not part of
        // this task; co_spawn may start the new task inline, hence the guard.
        {
            OutsideScope<Tag> outside;
            // inner() yields the executor beneath the tag, so "x" must not turn up in the results.
            asio::co_spawn(
                tagged(io, "x").inner(),
                [&]() -> asio::awaitable<void> {
                    seen.push_back("plain task " + current_tag());
                    co_return;
                },
                asio::detached);
        }
        // post never runs its handler inside the call, so no guard is needed here: the handler
        // runs later from the io_context's loop.
        asio::post(io.get_executor(), [&] { seen.push_back("plain handler " + current_tag()); });
        // A child on the task's own executor shares its scope.
        asio::co_spawn(
            ex,
            [&]() -> asio::awaitable<void> {
                seen.push_back("child " + current_tag());
                co_return;
            },
            asio::detached);
        seen.push_back("request " + current_tag());  // the guard put the scope back
        co_await asio::post(ex, asio::use_awaitable);
        seen.push_back("request " + current_tag());
    };
    asio::co_spawn(tagged(io, "r"), request(), asio::detached);
    io.run();
    // Sorting leaves the order in which the tasks and the handler ran out of the comparison; only
    // the tags they saw count.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"child r", "plain handler -", "plain task -",
                                              "request r", "request r"}));
}

TEST(TaskScope, ScopesOfDifferentTypesNestAndRestore) {
    struct Outer {
        int n;
    };
    asio::io_context io;
    std::vector<std::string> seen;
    auto outer = ScopedExecutor<Outer>(io.get_executor(), std::make_shared<Outer>(Outer{7}));
    // The Tag executor wraps the Outer executor, so a handler passes through both layers and
    // should see both scopes.
    auto both = ScopedExecutor<Tag>(asio::any_io_executor(outer), std::make_shared<Tag>(Tag{"t"}));
    asio::co_spawn(
        both,
        [&]() -> asio::awaitable<void> {
            // The post forces a resumption through both layers, so the check doesn't rest on the
            // coroutine's first run alone.
            co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
            seen.push_back(current_tag() + std::to_string(current_scope<Outer>()->n));
        },
        asio::detached);
    io.run();
    EXPECT_EQ(seen, std::vector<std::string>{"t7"});
    EXPECT_EQ(current_scope<Outer>(), nullptr);
}

TEST(TaskScope, ACarriedCopyIsSeenUntilItsEndThenThePreviousScopeIsBack) {
    EXPECT_EQ(current_tag(), "-");
    {
        CarriedScope<Tag> outer(Tag{"a"});
        EXPECT_EQ(current_tag(), "a");
        {
            // The inner copy hides the outer one only for this block; its destructor must bring
            // back "a", not clear the scope.
            CarriedScope<Tag> inner(Tag{"b"});
            EXPECT_EQ(current_tag(), "b");
        }
        EXPECT_EQ(current_tag(), "a");
    }
    EXPECT_EQ(current_tag(), "-");
}

TEST(TaskScope, ExecutorsCompareByScopeAndInnerExecutor) {
    asio::io_context io;
    auto scope = std::make_shared<Tag>(Tag{"a"});
    const ScopedExecutor<Tag> a(io.get_executor(), scope);
    const ScopedExecutor<Tag> same(io.get_executor(), scope);
    // The name is equal but the Tag is another object, so the inequality below shows that scopes
    // compare by identity, not by content.
    const ScopedExecutor<Tag> other(io.get_executor(), std::make_shared<Tag>(Tag{"a"}));
    EXPECT_EQ(a, same);
    EXPECT_NE(a, other);
    // Type-erased executors compare through the equality of the executors they hold, so the result
    // must survive the wrapping.
    EXPECT_EQ(asio::any_io_executor(a), asio::any_io_executor(same));
}

}  // namespace
}  // namespace brelk::common
