// Timer accuracy of routines.
//
// RoutineTimersSimulatedDay: 1,000 timer routines due at staggered instants over
// one day, on the manual clock: the loop is let run from sleep to sleep through
// the day; `late` counts routines whose tick (the time their next due time is
// counted from) came after their due instant (target 0); `per_fire_ms` is the
// wall time of the day divided by the fires (row updates in automation.sqlite
// included).
//
// RoutineTimerRealClock: one "5s" interval routine on the system clock;
// `tick_lag_ms` is how late the loop's tick came after the due instant and
// `lag_ms` how late the fire itself began (after the row's new due time was
// written), both against the target of at most 50 ms.

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "brelk/test_support/io_thread.hpp"
#include "brelk/test_support/temp_dir.hpp"
#include "brelk/tov_contracts/codec.hpp"
#include "brelk/tov_host/routines/automation.hpp"
#include "brelk/tov_host/routines/routine_clock.hpp"
#include "brelk/tov_host/stores/automation_db.hpp"

namespace {

using namespace std::chrono_literals;
using brelk::host::links::CommandOutcome;
using brelk::host::links::RoutineCallbacks;
using brelk::host::routines::AutomationService;
using brelk::host::routines::AutomationSettings;
using brelk::host::routines::UtcTime;
using brelk::host::stores::AutomationDb;
namespace tov = brelk::tov;

// Counts prompts; every prompt is taken.
struct Prompts {
    // Guards count between the service's callback, which adds, and the benchmark thread, which
    // waits.
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t count = 0;

    void add() {
        {
            const std::lock_guard lock(mutex);
            ++count;
        }
        // Notified after the lock is released, so that a woken waiter does not at once block on
        // the mutex.
        changed.notify_all();
    }
    bool wait_for(std::size_t wanted, std::chrono::seconds bound) {
        std::unique_lock lock(mutex);
        // The predicate is tested before sleeping, so prompts that came before the call are not
        // missed. The result is false when the bound passes with too few prompts.
        return changed.wait_for(lock, bound, [&] { return count >= wanted; });
    }
};

std::shared_ptr<AutomationService> make_service(
    brelk::test_support::IoThread& io, std::shared_ptr<AutomationDb> store,
    std::shared_ptr<brelk::host::routines::RoutineClock> clock, std::shared_ptr<Prompts> prompts) {
    AutomationSettings settings;
    settings.store = std::move(store);
    settings.executor = io.executor();
    settings.clock = std::move(clock);
    auto service = std::make_shared<AutomationService>(std::move(settings));
    RoutineCallbacks callbacks;
    // The captured pointer lives in the closure, not in the coroutine frame, so the closure must
    // outlive the call. Moving the callbacks into the service keeps it there, and the body does
    // not suspend between its start and co_return.
    callbacks.sessions.send = [prompts](std::string, std::string, std::string,
                                        bool) -> boost::asio::awaitable<CommandOutcome> {
        prompts->add();
        tov::CommandReply reply;
        reply.accepted = true;
        co_return reply;
    };
    service->register_callbacks(std::move(callbacks));
    return service;
}

tov::FlowTriggerView timer_routine(const std::string& project, std::size_t i, std::string spec,
                                   UtcTime due) {
    tov::FlowTriggerView routine;
    // The offset gives ids of equal length, "timer-10000" to "timer-10999" for 1,000 routines.
    // Both benchmarks look their rows up by this same text, so a change here must be made there
    // too.
    routine.id = "timer-" + std::to_string(10'000 + i);
    routine.project = project;
    routine.kind = "timer";
    routine.spec = std::move(spec);
    routine.target_kind = "agent";
    routine.prompt = "Tick.";
    routine.session_id = "session-" + std::to_string(i);
    // The first due instant is set by the caller; the interval in spec matters for the due times
    // after it.
    routine.next_run_utc = due;
    return routine;
}

void RoutineTimersSimulatedDay(benchmark::State& state) {
    constexpr std::size_t kRoutines = 1'000;
    const UtcTime start = *tov::codec::parse_time("2026-12-17T00:00:00Z");
    std::size_t late = 0;
    std::size_t fires = 0;
    double spent_ms = 0;
    for (auto _ : state) {
        state.PauseTiming();
        brelk::test_support::TempDir tmp("bench-routines");
        auto store = AutomationDb::open(tmp.path(), {}).value();
        store->store().set_enabled(true);  // the host keeps its connection open
        std::vector<UtcTime> due(kRoutines);
        for (std::size_t i = 0; i < kRoutines; ++i) {
            // Dividing by kRoutines + 1 keeps every instant strictly inside the day. The division
            // is on whole seconds: i = 0 gives 86400 / 1001 = 86 s, and i = 999 gives 86,313 s, 87
            // s before the day ends.
            due[i] = start + std::chrono::duration_cast<UtcTime::duration>(86'400s * (i + 1) /
                                                                           (kRoutines + 1));
            // With a "24h" interval the next due time falls on the following day, so each routine
            // is due once within the simulated one.
            static_cast<void>(
                store->save_trigger(timer_routine(tmp.path().string(), i, "24h", due[i])));
        }
        brelk::test_support::IoThread io;
        auto clock = std::make_shared<brelk::host::routines::ManualClock>(start);
        auto prompts = std::make_shared<Prompts>();
        auto service = make_service(io, store, clock, prompts);
        state.ResumeTiming();

        // Measured apart from the library's timer, because per_fire_ms needs the sum of the days
        // without set-up and row checks.
        const auto began = std::chrono::steady_clock::now();
        service->start_background_loop();
        std::size_t sleeps = 1;
        // Time moves only once the loop has gone to sleep again, that is, after it has dealt with
        // the previous instant. The awaited number of sleeps therefore grows by one per advance;
        // advancing earlier could make a routine look late. The walk ends at 24 h, or when no
        // sleep comes within 60 s.
        while (clock->wait_for_sleeps(sleeps, 60s) && clock->now() < start + 24h) {
            clock->advance_to_next_sleep();
            ++sleeps;
        }
        // The clock can reach the end of the day while the last prompts are still under way on the
        // I/O thread, so they are awaited before shutdown.
        prompts->wait_for(kRoutines, 60s);
        service->shutdown();
        service->wait_idle(60s);
        spent_ms +=
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began)
                .count();

        state.PauseTiming();
        for (std::size_t i = 0; i < kRoutines; ++i) {
            const auto row =
                store->find_trigger(tmp.path().string(), "timer-" + std::to_string(10'000 + i));
            // The next due time less the interval gives back the tick it was counted from. A
            // routine due at 00:01:26 and ticked on time has 00:01:26 of the next day in its row,
            // which yields its due instant again. Exact comparison works because the clock is
            // manual. A missing row or an empty due time counts as late too.
            if (!row || !row->next_run_utc || *row->next_run_utc - 24h != due[i]) ++late;
        }
        fires += prompts->count;
        state.ResumeTiming();
    }
    state.counters["fires"] = static_cast<double>(fires);
    state.counters["late"] = static_cast<double>(late);
    // Without any fire the division would have no meaning, so 0 is reported.
    state.counters["per_fire_ms"] = fires == 0 ? 0.0 : spent_ms / static_cast<double>(fires);
}
// Real time is used because the work runs largely on the I/O thread, which the CPU time of the
// benchmark thread would leave out.
BENCHMARK(RoutineTimersSimulatedDay)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void RoutineTimerRealClock(benchmark::State& state) {
    double worst_ms = 0;
    double worst_tick_ms = 0;
    for (auto _ : state) {
        brelk::test_support::TempDir tmp("bench-routine-clock");
        auto store = AutomationDb::open(tmp.path(), {}).value();
        store->store().set_enabled(true);
        auto clock = brelk::host::routines::system_routine_clock();
        // The first due instant lies 5 s ahead, so the loop is already asleep when it comes and
        // its wake-up is what gets measured.
        const UtcTime due = clock->now() + 5s;
        static_cast<void>(store->save_trigger(timer_routine(tmp.path().string(), 0, "5s", due)));
        brelk::test_support::IoThread io;
        auto prompts = std::make_shared<Prompts>();
        auto service = make_service(io, store, clock, prompts);
        service->start_background_loop();
        prompts->wait_for(1, 30s);
        service->shutdown();
        service->wait_idle(30s);
        // This is the id timer_routine builds for index 0.
        const auto row = store->find_trigger(tmp.path().string(), "timer-10000");
        if (row && row->last_run_utc) {
            // Due at 12:00:05.000 and last run at 12:00:05.012 gives 12 ms. The maximum starts
            // from 0, so a value below zero would show as 0.
            const double lag =
                std::chrono::duration<double, std::milli>(*row->last_run_utc - due).count();
            worst_ms = std::max(worst_ms, lag);
        }
        if (row && row->next_run_utc) {
            // The 5 s taken off must match the routine's "5s" spec: a next due time of
            // 12:00:10.004 means a tick at 12:00:05.004, 4 ms late.
            const double tick =
                std::chrono::duration<double, std::milli>(*row->next_run_utc - 5s - due).count();
            worst_tick_ms = std::max(worst_tick_ms, tick);
        }
    }
    state.counters["lag_ms"] = worst_ms;
    state.counters["tick_lag_ms"] = worst_tick_ms;
}
BENCHMARK(RoutineTimerRealClock)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
