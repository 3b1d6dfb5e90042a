/*
 * Runs timer routines from a single loop that finds the earliest due time, sleeps towards it and
 * hands a tick to a blocking thread. A tick collects copies of the due rows, and for each one
 * re-reads the stored row under the ledger, moves its due time on and then starts the run. The
 * loop keeps no schedule in memory: each turn asks the store again, so a wake signal needs to
 * carry no data. Trust is checked both when the wait is computed and when a row is about to fire.
 */
#include "routines/routine_timers.hpp"

#include <algorithm>
#include <map>

#include "brelk/common/select.hpp"
#include "brelk/common/text.hpp"
#include "brelk/tov_contracts/schedule.hpp"
#include "brelk/tov_contracts/states.hpp"
#include "routines/routine_fire.hpp"

namespace brelk::host::routines {

namespace asio = boost::asio;

namespace {

// The two branches of the loop's wait; the loser is ended by the race. Shutdown
// ends the wait through the wake signal.
asio::awaitable<void> wait_for_wake(common::Notify& wake) {
    auto waiting = wake.wait();
    static_cast<void>(co_await std::move(waiting));
}

// The flag turns true only when the sleep ran to its end. It belongs to the caller, who must keep
// it alive until the race is over.
asio::awaitable<void> sleep_on(std::shared_ptr<AutomationService> service, common::Duration delay,
                               bool& slept) {
    auto sleeping = service->clock().sleep_for(delay, {});
    slept = (co_await std::move(sleeping)).has_value();
}

// Re-reads a due routine and moves its due time on; the row to fire (or, when
// the schedule failed, the switched-off row), nothing when it is no longer due.
std::optional<tov::FlowTriggerView> advance_due(AutomationService& service,
                                                const tov::FlowTriggerView& routine, UtcTime now) {
    // The caller holds a copy taken before this lock, so each condition is tested again on the
    // stored row: it may have been edited, switched off, paused or already moved on.
    return service.state().ledger.with([&](RoutineLedger&) -> std::optional<tov::FlowTriggerView> {
        stores::AutomationDb& store = service.store();
        auto row = store.find_trigger(routine.project, routine.id);
        if (!row || row->kind != tov::trigger_kind::timer || !row->enabled || !row->next_run_utc ||
            *row->next_run_utc > now || store.is_project_paused(row->project)) {
            return std::nullopt;
        }
        // Counting from the tick's time instead of the old due time means that a routine that
        // missed several due times, say while the machine slept, fires once rather than once for
        // each.
        if (auto next = tov::schedule::try_compute_next(row->spec, now)) {
            row->next_run_utc = *next;
        } else {
            // Without a next time the routine is switched off and its due time cleared, which
            // keeps the loop from finding it due on every turn.
            row->enabled = false;
            row->auto_paused = true;
            row->next_run_utc.reset();
            row->last_error = next.error().message;
        }
        static_cast<void>(store.save_trigger(*row));
        return row;
    });
}

}  // namespace

// The set holds lower-case names, so the project is lowered before the lookup; an empty set spares
// that work.
bool is_armed_timer(const PausedProjects& paused, const tov::FlowTriggerView& routine) {
    if (routine.kind != tov::trigger_kind::timer || !routine.enabled || !routine.next_run_utc)
        return false;
    return paused.empty() || !paused.contains(common::text::ascii_lower(routine.project));
}

std::vector<tov::FlowTriggerView> due_timers(const std::vector<tov::FlowTriggerView>& rows,
                                             const PausedProjects& paused, UtcTime now) {
    std::vector<tov::FlowTriggerView> due;
    for (const auto& row : rows) {
        if (is_armed_timer(paused, row) && *row.next_run_utc <= now) due.push_back(row);
    }
    return due;
}

// Walks the armed timers in order of time and stops at the first trusted project. With an
// untrusted one due at 09:00 and a trusted one at 09:05, the answer is 09:05.
std::optional<UtcTime> earliest_due(AutomationService& service) {
    struct Armed {
        UtcTime due;
        std::string project;
    };
    auto armed = service.store().scan_triggers(
        [](const std::vector<tov::FlowTriggerView>& rows, const PausedProjects& paused) {
            std::vector<Armed> out;
            for (const auto& row : rows) {
                if (is_armed_timer(paused, row)) out.push_back({*row.next_run_utc, row.project});
            }
            return out;
        });
    std::sort(armed.begin(), armed.end(),
              [](const Armed& a, const Armed& b) { return a.due < b.due; });
    std::map<std::string, bool, std::less<>> trusted;
    for (const Armed& entry : armed) {
        // The false is a placeholder: a newly added project is asked for its trust on the next
        // line, later entries of the same project reuse the answer.
        auto [known, added] = trusted.try_emplace(entry.project, false);
        if (added) known->second = is_project_trusted(service, entry.project);
        if (known->second) return entry.due;
    }
    return std::nullopt;
}

std::size_t on_timer_tick(const std::shared_ptr<AutomationService>& service, UtcTime now) {
    if (service->stopping()) return 0;
    auto due = service->store().scan_triggers(
        [now](const std::vector<tov::FlowTriggerView>& rows, const PausedProjects& paused) {
            return due_timers(rows, paused, now);
        });
    // Both due times can be read unchecked, because due_timers passes on armed rows only, and
    // those have one.
    std::stable_sort(due.begin(), due.end(),
                     [](const tov::FlowTriggerView& a, const tov::FlowTriggerView& b) {
                         if (*a.next_run_utc != *b.next_run_utc)
                             return *a.next_run_utc < *b.next_run_utc;
                         return a.id < b.id;
                     });
    std::size_t fired = 0;
    for (const auto& routine : due) {
        if (service->stopping()) return fired;
        // The due time stays as it is, so the routine is still due, and fires, once the project
        // becomes trusted.
        if (!is_project_trusted(*service, routine.project)) continue;
        auto row = advance_due(*service, routine, now);
        if (!row) continue;
        // A row that comes back switched off had a failing schedule; it isn't fired, but listeners
        // learn of its new state.
        if (row->enabled) {
            spawn_trigger_run(service, std::move(*row), std::nullopt);
            ++fired;
        } else {
            notify_changed(*service);
        }
    }
    return fired;
}

asio::awaitable<void> timer_loop(std::shared_ptr<AutomationService> service) {
    AutomationState& state = service->state();
    while (!service->stopping()) {
        const std::optional<UtcTime> earliest = earliest_due(*service);
        if (!earliest) {
            // With nothing armed there is no time to wait for, so only a wake or the cancel token
            // ends this wait.
            auto waiting = state.wake.wait(state.cancel);
            if (!co_await std::move(waiting)) co_return;
            continue;
        }
        const UtcTime now = service->clock().now();
        if (*earliest <= now) {
            // The references stay valid on the pool thread because this coroutine is suspended
            // until the tick is done.
            auto tick = [&service, now] { return on_timer_tick(service, now); };
            static_cast<void>(co_await service->blocking(std::move(tick)));
            continue;
        }
        const auto left = std::chrono::duration_cast<common::Duration>(*earliest - now);
        // Sleeping in pieces means the wall clock is read again at least once a minute, so a clock
        // change can't delay a timer for long. A timer due in 150 seconds is reached by sleeps of
        // 60, 60 and 30 seconds; the ticks after the first two find it not yet due.
        const common::Duration delay = std::min<common::Duration>(left, kLongestTimerWait);
        bool slept = false;
        auto race = common::first_of(wait_for_wake(state.wake), sleep_on(service, delay, slept));
        static_cast<void>(co_await std::move(race));
        // A wake means that rows, pauses or trust may have changed, so the earliest due time is
        // computed anew before anything fires.
        if (!slept || service->stopping()) continue;
        const UtcTime after = service->clock().now();
        auto tick = [&service, after] { return on_timer_tick(service, after); };
        static_cast<void>(co_await service->blocking(std::move(tick)));
    }
}

}  // namespace brelk::host::routines
