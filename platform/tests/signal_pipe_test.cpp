/*
 * Raises signals in the test process itself and reads them back through the pipe, then checks that
 * closing it restores the former handler and makes room for another.
 */
#include "brelk/platform/signal_pipe.hpp"

#include <gtest/gtest.h>
#include <poll.h>

#include <csignal>

namespace brelk::platform {
namespace {

bool readable(int fd) {
    pollfd entry{fd, POLLIN, 0};
    // The zero time-out makes this a look at the present state; it does not wait.
    return ::poll(&entry, 1, 0) == 1 && (entry.revents & POLLIN);
}

TEST(SignalPipeTest, SignalsArriveAsBytesInOrderAndTheOldActionsComeBack) {
    struct sigaction before {};
    ASSERT_EQ(::sigaction(SIGUSR1, nullptr, &before), 0);
    {
        auto pipe = SignalPipe::Open({SIGUSR1, SIGUSR2});
        ASSERT_TRUE(pipe) << pipe.error().message;
        EXPECT_FALSE(readable(pipe->ReadFd()));
        EXPECT_TRUE(pipe->Take().empty());
        // raise returns after the handler has run, so the bytes can be read at once, in the order
        // of the calls.
        ASSERT_EQ(::raise(SIGUSR2), 0);
        ASSERT_EQ(::raise(SIGUSR1), 0);
        EXPECT_TRUE(readable(pipe->ReadFd()));
        EXPECT_EQ(pipe->Take(), (std::vector<int>{SIGUSR2, SIGUSR1}));
        EXPECT_FALSE(readable(pipe->ReadFd()));

        // One pipe at a time.
        auto second = SignalPipe::Open({SIGUSR1});
        ASSERT_FALSE(second);
        EXPECT_EQ(second.error().kind, ErrorKind::Conflict);

        // A moved pipe keeps working; the moved-from one owns nothing.
        SignalPipe moved(std::move(*pipe));
        ASSERT_EQ(::raise(SIGUSR1), 0);
        // The refused second open must not have disturbed the first pipe's handlers either.
        EXPECT_EQ(moved.Take(), std::vector<int>{SIGUSR1});
    }
    struct sigaction after {};
    ASSERT_EQ(::sigaction(SIGUSR1, nullptr, &after), 0);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
    // Closed: a new one may open.
    EXPECT_TRUE(SignalPipe::Open({SIGUSR1}));
}

}  // namespace
}  // namespace brelk::platform
