#include "brelk/session/time_budget.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "brelk/common/select.hpp"
#include "runtime_support.hpp"

namespace brelk::session::meter {
namespace {

using namespace std::chrono_literals;
using testing::Runtime;
using Clock = TimeBudget::Clock;

// A clock that a test moves by hand.
struct FakeClock {
    std::shared_ptr<std::atomic<Clock::rep>> ticks = std::make_shared<std::atomic<Clock::rep>>(0);
    TimeBudget::Now now() const {
        return [t = ticks] { return Clock::time_point(Clock::duration(t->load())); };
    }
    void advance(Clock::duration d) const { *ticks += d.count(); }
    Clock::time_point at() const { return Clock::time_point(Clock::duration(ticks->load())); }
};

TEST(TimeBudget, ApprovalWaitDoesNotUseTheBudget) {
    Runtime rt;
    FakeClock clock;
    auto round = agent_loop::make_round_state(false);
    common::CancellationToken session;
    auto budget = TimeBudget::start(rt.executor(), 60, session, round, clock.now());
    EXPECT_EQ(budget->watchdog_delay(), Clock::duration(60s));
    clock.advance(10s);
    budget->pause();  // the approval prompt is shown
    clock.advance(100s);
    budget->resume();  // the user answered
    EXPECT_FALSE(budget->budget_cancel().is_cancelled());
    EXPECT_EQ(budget->used(), Clock::duration(10s));
    EXPECT_EQ(budget->watchdog_delay(), Clock::duration(50s));
    // The round's own clock stopped for the wait too.
    clock.advance(5s);
    EXPECT_NE(round->runtime_line(0, 0, clock.at()).find("elapsed_s=15.0"), std::string::npos)
        << round->runtime_line(0, 0, clock.at());
}

TEST(TimeBudget, UsedUpBudgetFiresOnPauseAndOnResume) {
    Runtime rt;
    FakeClock clock;
    common::CancellationToken session;
    auto budget = TimeBudget::start(rt.executor(), 5, session, nullptr, clock.now());
    clock.advance(6s);
    budget->pause();
    EXPECT_TRUE(budget->budget_cancel().is_cancelled());
    EXPECT_FALSE(session.is_cancelled());

    auto spent = TimeBudget::create(rt.executor(), 0, session, nullptr, clock.now());
    EXPECT_FALSE(spent->budget_cancel().is_cancelled());
    spent->resume();
    EXPECT_TRUE(spent->budget_cancel().is_cancelled());
    EXPECT_FALSE(spent->watchdog_delay());
}

TEST(TimeBudget, WatchdogFiresWhenTheTimeRunsOut) {
    Runtime rt;
    common::CancellationToken session;
    auto budget = TimeBudget::start(rt.executor(), 1, session, nullptr);
    const auto fired = rt.run(common::wait_fired(
        budget->budget_cancel(), std::chrono::steady_clock::duration(testing::kBound)));
    EXPECT_TRUE(fired.has_value());
    EXPECT_FALSE(session.is_cancelled());
}

TEST(TimeBudget, NoLimitNeverFiresAndTheSessionTokenFiresTheBudget) {
    Runtime rt;
    FakeClock clock;
    common::CancellationToken session;
    auto budget = TimeBudget::start(rt.executor(), std::nullopt, session, nullptr, clock.now());
    clock.advance(100000s);
    budget->pause();
    EXPECT_FALSE(budget->budget_cancel().is_cancelled());
    EXPECT_FALSE(budget->watchdog_delay());
    session.cancel();
    EXPECT_TRUE(budget->budget_cancel().is_cancelled());
}

TEST(TimeBudget, TurnCounter) {
    Runtime rt;
    auto budget = TimeBudget::create(rt.executor(), std::nullopt, {}, nullptr);
    EXPECT_EQ(budget->turns(), 0u);
    EXPECT_EQ(budget->next_turn(), 1u);
    EXPECT_EQ(budget->next_turn(), 2u);
    EXPECT_EQ(budget->turns(), 2u);
}

TEST(StopKind, Classification) {
    Runtime rt;
    struct Case {
        bool session;
        bool budget;
        bool flag;
        std::optional<agent_loop::StopReason> expected;
    };
    const std::vector<Case> cases = {
        {false, false, false, std::nullopt},
        {false, false, true, agent_loop::StopReason::Cancelled},
        {false, true, false, agent_loop::StopReason::TimeLimit},
        {false, true, true, agent_loop::StopReason::TimeLimit},
        {true, false, false, agent_loop::StopReason::Cancelled},
    };
    for (const auto& c : cases) {
        common::CancellationToken session;
        auto budget = TimeBudget::create(rt.executor(), std::nullopt, session, nullptr);
        if (c.budget) budget->budget_cancel().cancel();
        if (c.session) session.cancel();
        EXPECT_EQ(agent_loop::stop_kind_of(*budget, c.flag), c.expected)
            << c.session << c.budget << c.flag;
    }
}

}  // namespace
}  // namespace brelk::session::meter
