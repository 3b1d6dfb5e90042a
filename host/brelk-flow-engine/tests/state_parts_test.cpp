#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <set>
#include <vector>

#include "brelk/flow_engine/execution_state.hpp"

namespace brelk::flow::executor {
namespace {

using detail::DirtyPositions;

// The positions come back in ascending order, across words and groups of words, and a walk
// that erases as it goes sees what is inserted ahead of it but not behind it, as an ordered
// set does.
TEST(DirtyPositions, WalksLikeAnOrderedSet) {
    const std::vector<std::vector<std::size_t>> cases = {
        {}, {0}, {63, 64, 65}, {5, 4096, 4095, 4097, 10'000, 1}, {262'143, 262'144, 7},
    };
    for (const auto& inserted : cases) {
        DirtyPositions positions;
        std::set<std::size_t> expected;
        for (const std::size_t position : inserted) {
            positions.insert(position);
            expected.insert(position);
        }
        std::vector<std::size_t> seen;
        for (auto it = positions.begin(); it != positions.end();) {
            seen.push_back(*it);
            it = positions.erase(it);
        }
        EXPECT_EQ(seen, std::vector<std::size_t>(expected.begin(), expected.end()));
        EXPECT_TRUE(positions.empty());
    }

    std::minstd_rand random(7);
    for (int round = 0; round < 200; ++round) {
        DirtyPositions positions;
        std::set<std::size_t> expected;
        const std::size_t span = 1 + random() % 9000;
        for (int i = 0; i < 40; ++i) {
            const std::size_t position = random() % span;
            positions.insert(position);
            expected.insert(position);
        }
        auto it = positions.begin();
        auto reference = expected.begin();
        while (it != positions.end()) {
            ASSERT_NE(reference, expected.end());
            ASSERT_EQ(*it, *reference);
            // Inserts on both sides of the walk, and the position being visited.
            const std::size_t ahead = *it + random() % 300;
            const std::size_t behind = *it - std::min<std::size_t>(*it, random() % 300);
            for (const std::size_t position : {ahead, behind, *it}) {
                positions.insert(position);
                expected.insert(position);
            }
            it = positions.erase(it);
            reference = expected.erase(reference);
        }
        EXPECT_EQ(reference, expected.end());
        // What was inserted behind the walk is there for the next one.
        std::vector<std::size_t> rest;
        for (auto left = positions.begin(); left != positions.end(); left = positions.erase(left))
            rest.push_back(*left);
        EXPECT_EQ(rest, std::vector<std::size_t>(expected.begin(), expected.end()));
    }
}

// A queue hands its items out oldest first, from the front or from the middle, however
// long it stays busy.
TEST(InputQueue, TakesInArrivalOrderFromTheFrontOrTheMiddle) {
    detail::InputQueue queue{"in", {}, 0};
    std::deque<int> expected;
    int next = 0;
    for (int round = 0; round < 500; ++round) {
        for (int i = 0; i < 3; ++i) {
            queue.items.push_back(InputItem{next});
            expected.push_back(next++);
        }
        // Two from the front, and every fifth round one from the middle.
        for (int i = 0; i < 2; ++i) {
            ASSERT_EQ(queue.take_front().value, expected.front());
            expected.pop_front();
        }
        if (round % 5 == 4 && expected.size() > 1) {
            const std::size_t at = expected.size() / 2;
            ASSERT_EQ(queue.take_at(at).value, expected[at]);
            expected.erase(expected.begin() + static_cast<std::ptrdiff_t>(at));
        }
        ASSERT_EQ(queue.items.size() - queue.head, expected.size());
    }
    // The taken items do not pile up while the queue never runs dry.
    EXPECT_LT(queue.items.size(), 2 * expected.size() + 64);
    while (!queue.empty()) {
        EXPECT_EQ(queue.take_front().value, expected.front());
        expected.pop_front();
    }
    EXPECT_TRUE(expected.empty());
}

}  // namespace
}  // namespace brelk::flow::executor
