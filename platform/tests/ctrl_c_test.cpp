#include "brelk/platform/ctrl_c.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <csignal>

namespace brelk::platform {
namespace {

TEST(CtrlCWatcher, CallsBackOnTheExecutorAtSigint) {
    boost::asio::io_context io;
    int calls = 0;
    auto watcher = CtrlCWatcher::start(io.get_executor(), [&] {
        ++calls;
        io.stop();
    });
    ASSERT_TRUE(watcher) << watcher.error().message;
    // Raise once the watcher is armed (arming is the first queued handler).
    boost::asio::post(io, [] { std::raise(SIGINT); });
    io.run_for(std::chrono::seconds(60));
    EXPECT_EQ(calls, 1);
}

TEST(CtrlCWatcher, StoppedWatcherDoesNotCallBack) {
    boost::asio::io_context io;
    int calls = 0;
    {
        // A repeating watcher that is stopped before any signal.
        auto watcher = CtrlCWatcher::start(
            io.get_executor(), [&] { ++calls; }, CtrlCWatcher::Repeat::Every);
        ASSERT_TRUE(watcher);
        watcher->stop();
    }
    io.run_for(std::chrono::seconds(60));
    EXPECT_EQ(calls, 0);
}

TEST(CtrlCWatcher, RepeatingWatcherSeesEverySigint) {
    boost::asio::io_context io;
    int calls = 0;
    auto watcher = CtrlCWatcher::start(
        io.get_executor(),
        [&] {
            if (++calls < 3)
                std::raise(SIGINT);
            else
                io.stop();
        },
        CtrlCWatcher::Repeat::Every);
    ASSERT_TRUE(watcher);
    boost::asio::post(io, [] { std::raise(SIGINT); });
    io.run_for(std::chrono::seconds(60));
    EXPECT_EQ(calls, 3);
}

TEST(CancelOnCtrlC, FirstSigintFiresToken) {
    boost::asio::io_context io;
    auto ctrl_c = cancel_on_ctrl_c(io.get_executor());
    ASSERT_TRUE(ctrl_c.watcher.has_value());
    auto stop = ctrl_c.token.on_cancel([&io] { io.stop(); });
    boost::asio::post(io, [] { std::raise(SIGINT); });
    io.run_for(std::chrono::seconds(60));
    EXPECT_TRUE(ctrl_c.token.is_cancelled());
}

}  // namespace
}  // namespace brelk::platform
