/*
 * Drives timer routines against a clock that the tests move by hand. Some tests call on_timer_tick
 * with a chosen time and check how many routines fired; others start the background loop and
 * follow it through the sleeps it begins. Fired routines show up as sent prompts, and their run
 * times are read back from the store. A test that steps the loop waits for its sleep before
 * advancing the clock, since the sleep would otherwise be measured from the later time.
 */
#include "routines/routine_timers.hpp"

#include <gtest/gtest.h>

#include "automation_test_support.hpp"

namespace brelk::host::routines_test {
namespace {

class RoutineTimers : public AutomationFixture {
  protected:
    tov::FlowTriggerView timer(std::string id, std::string spec, std::optional<UtcTime> due) {
        auto routine = agent_routine(std::move(id));
        routine.spec = std::move(spec);
        routine.next_run_utc = due;
        // The session is derived from the id, so a sent prompt tells which routine fired: id a
        // gives session-a.
        routine.session_id = "session-" + routine.id;
        return save(routine);
    }
    std::vector<std::string> sessions_sent() {
        const std::lock_guard lock(sends.mutex());
        std::vector<std::string> out;
        for (const auto& prompt : sent) out.push_back(prompt.session);
        return out;
    }
    bool wait_for_sends(std::size_t count) {
        // Accepts more sends than asked for, so a test that must rule out extra ones also checks
        // sent_count.
        return sends.wait([&] { return sent.size() >= count; });
    }
};

TEST_F(RoutineTimers, TwoRoutinesDueAtOnceFireInIdOrder) {
    make_service();
    // Saved as b before a, so the expected order cannot come from the order of saving.
    timer("b", "1h", start_time());
    timer("a", "1h", start_time());
    timer("later", "1h", start_time() + 1s);
    EXPECT_EQ(routines::on_timer_tick(service, start_time()), 2u);
    ASSERT_TRUE(service->wait_idle(10s));
    EXPECT_EQ(sessions_sent(), (std::vector<std::string>{"session-a", "session-b"}));
    EXPECT_EQ(store->find_trigger(project(), "a")->next_run_utc, start_time() + 1h);
    EXPECT_EQ(store->find_trigger(project(), "later")->next_run_utc, start_time() + 1s);
}

TEST_F(RoutineTimers, AnOverdueRoutineFiresOnceAndCountsOnFromTheTick) {
    make_service();
    // Three hours late on a one-hour schedule still gives one send. The next run is counted from
    // the tick, start + 1h; counted from the old due time it would be start - 2h and due again at
    // once.
    const auto routine = timer("overdue", "1h", start_time() - 3h);
    service->start_background_loop();
    ASSERT_TRUE(wait_for_sends(1));
    ASSERT_TRUE(clock->wait_for_sleeps(1, 10s));
    // The next run is an hour away, but a single sleep is capped at 60 seconds.
    EXPECT_EQ(clock->delays().back(), common::Duration(60s));
    EXPECT_EQ(sent_count(), 1u);
    ASSERT_TRUE(service->wait_idle(10s));
    const auto row = stored(routine);
    EXPECT_EQ(row.next_run_utc, start_time() + 1h);
    EXPECT_EQ(row.last_run_utc, start_time());
    EXPECT_EQ(row.last_outcome, "sent");
}

TEST_F(RoutineTimers, ADueTimeThreeHoursAwayIsSleptInSixtySecondSteps) {
    make_service();
    timer("far", "3h", start_time() + 3h);
    service->start_background_loop();
    // 180 steps of 60 seconds make exactly three hours. Nothing may be sent before the last
    // advance, which reaches the due time.
    for (std::size_t step = 1; step <= 180; ++step) {
        ASSERT_TRUE(clock->wait_for_sleeps(step, 10s)) << step;
        ASSERT_EQ(clock->delays().back(), common::Duration(60s)) << step;
        EXPECT_EQ(sent_count(), 0u);
        clock->advance(60s);
    }
    ASSERT_TRUE(wait_for_sends(1));
    EXPECT_EQ(stored(store->find_trigger(project(), "far").value()).last_run_utc,
              start_time() + 3h);
}

TEST_F(RoutineTimers, ASaveWakesTheLoopAtOnce) {
    make_service();
    service->start_background_loop();
    // With no timer armed the loop waits on the wake signal alone, so the clock has seen no sleep
    // yet.
    ASSERT_TRUE(eventually([this] { return service->state().wake.waiting() == 1; }));
    EXPECT_EQ(clock->sleeps_begun(), 0u);
    timer("soon", "1h", start_time() + 10s);
    routines::routines_changed(*service);
    ASSERT_TRUE(clock->wait_for_sleeps(1, 10s));
    // Ten seconds is below the 60-second cap, so the loop sleeps exactly the time left.
    EXPECT_EQ(clock->delays().back(), common::Duration(10s));
    clock->advance(10s);
    ASSERT_TRUE(wait_for_sends(1));
}

TEST_F(RoutineTimers, AWakeWhileTheLoopIsBusyIsKept) {
    make_service();
    service->wake_timers();
    service->wake_timers();
    service->start_background_loop();
    // The kept wake ends the first wait at once; the second is a real wait.
    ASSERT_TRUE(eventually([this] { return service->state().wake.waiting() == 1; }));
}

TEST_F(RoutineTimers, AnUntrustedDueRoutineDoesNotSpinTheLoop) {
    untrusted.insert(project());
    make_service();
    const auto routine = timer("untrusted", "1h", start_time());
    service->start_background_loop();
    ASSERT_TRUE(eventually([this] { return service->state().wake.waiting() == 1; }));
    int checks = 0;
    {
        const std::lock_guard lock(trust_mutex);
        // Taken once the loop is parked. The routine is still due, so a loop that kept retrying
        // would raise this number while the test settles.
        checks = trust_checks;
    }
    settle();
    EXPECT_EQ(service->state().wake.waiting(), 1u);
    {
        const std::lock_guard lock(trust_mutex);
        EXPECT_EQ(trust_checks, checks);
        EXPECT_LE(checks, 2);
    }
    EXPECT_EQ(stored(routine).next_run_utc, start_time());
    EXPECT_EQ(sent_count(), 0u);
    // Trusted again: the next wake fires it.
    {
        // The loop is running now and may read the set, so the change needs the lock; the insert
        // at the top came before the service existed.
        const std::lock_guard lock(trust_mutex);
        untrusted.clear();
    }
    service->wake_timers();
    ASSERT_TRUE(wait_for_sends(1));
}

TEST_F(RoutineTimers, AScheduleThatFailsAtFireTimeSwitchesTheRoutineOff) {
    make_service();
    auto routine = agent_routine("never");
    // 30 February never comes, so no next run can be worked out from this schedule.
    routine.spec = "0 0 30 2 *";
    routine.next_run_utc = start_time();
    routine.last_outcome = "sent";
    routine.consecutive_failures = 1;
    save(routine);
    EXPECT_EQ(routines::on_timer_tick(service, start_time()), 0u);
    const auto row = stored(routine);
    EXPECT_FALSE(row.enabled);
    EXPECT_TRUE(row.auto_paused);
    EXPECT_EQ(row.next_run_utc, std::nullopt);
    EXPECT_FALSE(row.last_error.value_or("").empty());
    // A schedule that cannot be computed is not counted as a failed run: the outcome and the
    // failure count stay as they were, and only last_error tells why the routine is off.
    EXPECT_EQ(row.last_outcome, "sent");
    EXPECT_EQ(row.consecutive_failures, 1);
    EXPECT_EQ(sent_count(), 0u);
    const std::lock_guard lock(changes.mutex());
    EXPECT_EQ(change_count, 1);
}

TEST_F(RoutineTimers, APausedProjectsTimersWaitUntilItIsResumed) {
    make_service();
    const auto routine = timer("paused", "1h", start_time());
    ASSERT_TRUE(store->set_project_paused(project(), true));
    // A paused project offers no due time, so its overdue timer cannot keep the loop busy. The
    // tick leaves the stored due time alone, and the routine is still due after resuming.
    EXPECT_EQ(routines::earliest_due(*service), std::nullopt);
    EXPECT_EQ(routines::on_timer_tick(service, start_time() + 2h), 0u);
    EXPECT_EQ(stored(routine).next_run_utc, start_time());
    ASSERT_TRUE(store->set_project_paused(project(), false));
    EXPECT_EQ(routines::earliest_due(*service), start_time());
    EXPECT_EQ(routines::on_timer_tick(service, start_time() + 2h), 1u);
    ASSERT_TRUE(service->wait_idle(10s));
    // Counted from the tick at start + 2h plus the one-hour interval, not from the missed due
    // time.
    EXPECT_EQ(stored(routine).next_run_utc, start_time() + 3h);
}

TEST_F(RoutineTimers, ArmedTimersAreEnabledDueAndUnpaused) {
    auto routine = agent_routine("t");
    routine.next_run_utc = start_time();
    const routines::PausedProjects none;
    // The set holds project paths in ASCII lower case, so a lookup has to fold the path the same
    // way.
    const routines::PausedProjects paused{common::text::ascii_lower(project())};
    EXPECT_TRUE(routines::is_armed_timer(none, routine));
    EXPECT_FALSE(routines::is_armed_timer(paused, routine));
    auto disabled = routine;
    disabled.enabled = false;
    auto unscheduled = routine;
    unscheduled.next_run_utc.reset();
    auto round = routine;
    round.kind = "round_completed";
    for (const auto& other : {disabled, unscheduled, round})
        EXPECT_FALSE(routines::is_armed_timer(none, other));
    const std::vector<tov::FlowTriggerView> rows{routine, disabled, round};
    // The due time itself counts as due, and one nanosecond earlier does not. The other two rows
    // are never armed, whatever the time.
    EXPECT_EQ(routines::due_timers(rows, none, start_time()).size(), 1u);
    EXPECT_EQ(routines::due_timers(rows, none, start_time() - 1ns).size(), 0u);
}

TEST_F(RoutineTimers, ShutdownEndsTheLoop) {
    make_service();
    timer("far", "1h", start_time() + 1h);
    service->start_background_loop();
    ASSERT_TRUE(clock->wait_for_sleeps(1, 10s));
    service->shutdown();
    // The clock is not advanced here, so the sleep can end only through the shutdown.
    ASSERT_TRUE(eventually([this] { return clock->sleeping() == 0; }));
}

}  // namespace
}  // namespace brelk::host::routines_test
