/*
 * Checks that a callable given to with works on the guarded value under the lock and that its
 * result reaches the caller.
 */
#include "brelk/common/locked.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace brelk::common {
namespace {

TEST(Locked, UpdatesFromManyThreadsAreNotLost) {
    // No start value is given; the total of 4 x 10,000 = 40,000 relies on the int starting at
    // zero.
    Locked<int> count;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 10'000; ++i) count.with([](int& n) { ++n; });
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(count.with([](const int& n) { return n; }), 40'000);
}

TEST(Locked, GivesTheCallablesResult) {
    const Locked<std::vector<int>> values(std::vector<int>{1, 2, 3});
    EXPECT_EQ(values.with([](const std::vector<int>& v) { return v.size(); }), 3u);
}

}  // namespace
}  // namespace brelk::common
