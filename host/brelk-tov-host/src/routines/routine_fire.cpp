/*
 * Takes a routine's fire from its admission checks to the stored result. fire_trigger runs the
 * steps in order: begin_fire marks the row and numbers the fire, one of the deliver functions acts
 * on it, and end_fire stores what came of it. The fire number, kept in the ledger, lets a later
 * step see that a newer fire has taken over and leave the row alone. A started flow run gets its
 * final outcome later, in on_flow_run_finished, which also releases fires parked while the flow
 * was busy.
 */
#include "routines/routine_fire.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <filesystem>
#include <limits>
#include <vector>

#include "brelk/common/text.hpp"
#include "brelk/tov_contracts/local.hpp"
#include "brelk/tov_contracts/states.hpp"
#include "brelk/tov_contracts/tov_text.hpp"
#include "brelk/tov_contracts/verbs.hpp"

namespace brelk::host::routines {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

constexpr auto kRateWindow = std::chrono::minutes(5);
constexpr std::size_t kRateLimit = 10;

// How a delivery ended: an outcome word (with the run id of a started flow run)
// or an error text.
struct Delivery {
    std::string outcome;
    std::optional<std::string> run_id;
    std::optional<std::string> error;

    static Delivery failed(std::string text) { return {{}, std::nullopt, std::move(text)}; }
};

// A file routine may fire at most ten times in five minutes; true when this fire
// may go on (and is counted).
bool take_rate_slot(AutomationService& service, const std::string& id, UtcTime now) {
    // A sliding window per routine id. Ten fires at 12:00 make one at 12:04 fail; at 12:05 exactly
    // they still count, since just entries older than the cutoff are dropped, and a moment later
    // the list is empty again. A refused fire isn't added, so it doesn't prolong the block.
    return service.state().rates.with([&](auto& rates) {
        auto& times = rates[id];
        const UtcTime cutoff = now - kRateWindow;
        while (!times.empty() && times.front() < cutoff) times.pop_front();
        if (times.size() >= kRateLimit) return false;
        times.push_back(now);
        return true;
    });
}

// A file routine that fired too often is switched off.
tov::FlowTriggerView refuse_rate(const std::shared_ptr<AutomationService>& service,
                                 const tov::FlowTriggerView& routine) {
    const std::string text = tov::tov_text::text("TriggerRateLimited");
    auto updated =
        service->state().ledger.with([&](RoutineLedger&) -> std::optional<tov::FlowTriggerView> {
            // The row is read again under the ledger lock, as the caller's copy may be older than
            // what is stored. If the routine is gone, nothing is written and the caller's copy is
            // returned.
            auto row = service->store().find_trigger(routine.project, routine.id);
            if (!row) return std::nullopt;
            row->enabled = false;
            row->auto_paused = true;
            row->next_run_utc.reset();
            row->last_outcome = "rate_limited";
            row->last_error = text;
            static_cast<void>(service->store().save_trigger(*row));
            return row;
        });
    cancel_debounce(*service, routine.id);
    service->refresh_file_watchers();
    if (!service->stopping()) notify_changed(*service);
    return updated.value_or(routine);
}

// Steps 4 and 5: re-reads the row and marks it "started" under a new fire number;
// nothing when the routine is gone, or, for an automatic fire, switched off or
// in a paused project.
std::optional<FireRecord> begin_fire(AutomationService& service,
                                     const tov::FlowTriggerView& routine, bool manual,
                                     UtcTime now) {
    return service.state().ledger.with([&](RoutineLedger& ledger) -> std::optional<FireRecord> {
        auto row = service.store().find_trigger(routine.project, routine.id);
        if (!row) return std::nullopt;
        // A manual fire skips this check, so a switched-off routine or one in a paused project can
        // still be run by hand.
        if (!manual && (!row->enabled || service.store().is_project_paused(row->project)))
            return std::nullopt;
        FireRecord fire;
        fire.number = ++ledger.fires;
        // Makes this the routine's latest fire. If fire 7 is still being delivered when fire 8
        // begins, the outcome of 7 finds 8 here and is dropped.
        ledger.latest_fire[row->id] = fire.number;
        // Must be read before last_error is reset below; a busy or queued outcome and the
        // roll-back put it back.
        fire.kept_error = row->last_error;
        row->last_run_utc = now;
        row->last_outcome = "started";
        row->last_error.reset();
        static_cast<void>(service.store().save_trigger(*row));
        fire.row = std::move(*row);
        return fire;
    });
}

asio::awaitable<Delivery> deliver_to_agent(const AutomationService& service,
                                           const tov::FlowTriggerView& row,
                                           const FireContext& context, bool manual) {
    const links::RoutineSessionOps ops = service.session_ops();
    if (!ops.send) co_return Delivery::failed("Agent sessions are unavailable.");
    if (!row.session_id || row.session_id->empty())
        co_return Delivery::failed("The routine has no session.");
    auto pending =
        ops.send(row.project, *row.session_id, routine_prompt_text(row.prompt, context), !manual);
    const links::CommandOutcome sent = co_await std::move(pending);
    // Two kinds of failure: the call itself gave no answer, or the answer carries an error. An
    // answer that is merely not accepted is "busy", which doesn't count as a failure.
    if (!sent) co_return Delivery::failed(sent.error().message);
    if (sent->error) co_return Delivery::failed(*sent->error);
    co_return Delivery{sent->accepted ? "sent" : "busy", std::nullopt, std::nullopt};
}

// A relative flow path is taken from the project folder. A blank path, a directory or a status
// error gives false; the error_code overload keeps file system errors from throwing.
bool names_existing_file(const tov::FlowTriggerView& row) {
    if (common::text::is_blank(row.flow_path)) return false;
    fs::path path(row.flow_path);
    if (path.is_relative()) path = fs::path(row.project) / path;
    std::error_code ec;
    const auto status = fs::status(path, ec);
    return !ec && fs::exists(status) && !fs::is_directory(status);
}

// Step 8, under the flow start lock from the busy check to the start.
Delivery deliver_to_flow(AutomationService& service, const tov::FlowTriggerView& row,
                         const FireContext& context, bool manual) {
    if (!names_existing_file(row)) return Delivery::failed("Flow file not found: " + row.flow_path);
    RoutineFlows* flows = service.flows();
    if (flows == nullptr) return Delivery::failed("Flow runs are unavailable.");
    // Held until the function returns, so two fires can't both see no active run and both start
    // one.
    const std::lock_guard start_lock(service.state().flow_start);
    // A manual fire ignores the concurrency setting and starts beside a running flow.
    if (!manual) {
        const auto resolved = flows->resolve(row.project, row.flow_path);
        // A path that can't be resolved counts as no active run and goes on to the start. It also
        // means that resolved holds a value wherever active isn't zero, which the cancel_runs call
        // relies on.
        const std::size_t active = resolved ? flows->active_runs(row.project, *resolved) : 0;
        if (active != 0) {
            if (row.concurrency == "skip") return {"busy", std::nullopt, std::nullopt};
            if (row.concurrency == "queue_latest") {
                service.state().pending_flow_fires.with([&](auto& pending) {
                    // One slot per routine: a second fire during the same run replaces the first,
                    // so just the newest context is kept. on_flow_run_finished takes it out again.
                    pending.insert_or_assign(row.id, ParkedFire{row, context});
                });
                return {"queued", std::nullopt, std::nullopt};
            }
            // After cancelling, control falls through to the start below. A concurrency value that
            // matches none of these words also falls through, and the new run starts next to the
            // old one.
            if (row.concurrency == "cancel_previous") flows->cancel_runs(row.project, *resolved);
        }
    }
    const std::string project = tov::local::absolute_path(row.project);
    tov::TovCommand command = tov::TovCommand::empty();
    command.action = tov::verbs::flow_run;
    command.project = project;
    command.flow_path = row.flow_path;
    command.trigger_source = manual ? std::string(tov::trigger_source::manual) : row.kind;
    command.trigger_id = row.id;
    command.inputs = context;
    auto started = flows->start(project, std::move(command));
    if (!started) return Delivery::failed(started.error().message);
    return {"started", started->run_id, std::nullopt};
}

// Step 9a while stopping: the fire leaves no trace.
void roll_back(AutomationService& service, const FireRecord& fire) {
    service.state().ledger.with([&](RoutineLedger& ledger) {
        const auto latest = ledger.latest_fire.find(fire.row.id);
        // A newer fire has since written the row, so its values must not be overwritten with those
        // from before this fire.
        if (latest == ledger.latest_fire.end() || latest->second != fire.number) return;
        auto row = service.store().find_trigger(fire.row.project, fire.row.id);
        if (!row) return;
        row->last_error = fire.kept_error;
        // Reset just while it still holds this fire's mark; an outcome written in the meantime
        // stays.
        if (row->last_outcome == "started") row->last_outcome.reset();
        static_cast<void>(service.store().save_trigger(*row));
    });
}

// Step 9: records the delivery and gives the row as stored.
std::optional<tov::FlowTriggerView> end_fire(AutomationService& service, const FireRecord& fire,
                                             const Delivery& delivery) {
    // A delivery ends in one of three ways: with an error, with a run id, or with a bare outcome
    // word such as "sent", "busy" or "queued".
    if (delivery.error) {
        if (service.stopping()) {
            roll_back(service, fire);
        } else {
            service.log_failure("trigger-fire", *delivery.error);
            record_outcome(service, fire, "failed", delivery.error);
        }
    } else if (delivery.run_id) {
        // A started run writes no outcome yet: the row keeps "started" until the run ends. Its id
        // is remembered so that the end of an earlier run of this routine can be told apart.
        service.state().ledger.with([&](RoutineLedger& ledger) {
            const auto latest = ledger.latest_fire.find(fire.row.id);
            if (latest != ledger.latest_fire.end() && latest->second == fire.number) {
                ledger.last_started_run[fire.row.id] = *delivery.run_id;
            }
        });
    } else {
        record_outcome(service, fire, delivery.outcome, std::nullopt);
    }
    return service.store().find_trigger(fire.row.project, fire.row.id);
}

asio::awaitable<void> run_spawned(std::shared_ptr<AutomationService> service,
                                  tov::FlowTriggerView routine, FireContext context) {
    // Balances the fire_began call in spawn_trigger_run. As a destructor it also runs when the
    // fire throws or the coroutine is destroyed while suspended.
    struct Ended {
        AutomationService* service;
        ~Ended() { service->fire_ended(); }
    } ended{service.get()};
    try {
        auto fire = fire_trigger(service, std::move(routine), std::move(context), false);
        static_cast<void>(co_await std::move(fire));
    } catch (const std::exception& e) {
        service->log_failure("trigger-fire", e.what());
    }
}

// A missing key reads the same as an empty value, so callers need one test. The view points into
// the map and must not outlive it.
std::string_view entry(const tov::codec::TextMap& context, const std::string& key) {
    const auto found = context.find(key);
    return found == context.end() ? std::string_view() : std::string_view(found->second);
}

}  // namespace

// Each context line is left out when its value is empty. With just a model "m" from provider "p",
// the text is the heading, "Model: p/m", an empty line and the prompt.
std::string routine_prompt_text(const std::string& prompt, const FireContext& context) {
    if (!context || context->empty()) return prompt;
    std::string text = "[Completed round context]";
    const auto line = [&text](std::string_view head, std::string_view value) {
        text += '\n';
        text += head;
        text += value;
    };
    if (const auto title = entry(*context, "session_title"); !title.empty()) {
        line("Session: ",
             std::string(title) + " (" + std::string(entry(*context, "session_id")) + ")");
    }
    if (const auto folder = entry(*context, "working_directory"); !folder.empty())
        line("Working directory: ", folder);
    if (const auto model = entry(*context, "model"); !model.empty()) {
        const auto provider = entry(*context, "provider");
        line("Model: ", provider.empty() ? std::string(model)
                                         : std::string(provider) + "/" + std::string(model));
    }
    if (const auto files = entry(*context, "changed_files"); !files.empty())
        line("Changed files: ", files);
    if (const auto reply = entry(*context, "reply"); !reply.empty())
        line("Assistant reply:\n", reply);
    text += "\n\n";
    text += prompt;
    return text;
}

// A failure adds one to the count and a finished run clears it. "busy", "queued" and "sent" leave
// it alone, since they don't show whether the work succeeded. With a limit of 3 and two failures
// stored, the next failure makes 3 and switches the routine off.
void apply_outcome(AutomationService& service, tov::FlowTriggerView row, const std::string& outcome,
                   std::optional<std::string> error, std::optional<std::string> kept) {
    const bool failed = error.has_value();
    if (failed) {
        // The count stops at the largest value, because signed overflow would be undefined.
        if (row.consecutive_failures < std::numeric_limits<std::int32_t>::max())
            ++row.consecutive_failures;
    } else if (outcome != "busy" && outcome != "queued" && outcome != "sent") {
        row.consecutive_failures = 0;
    }
    row.last_outcome = outcome;
    // Without a new error the kept one is stored, and an empty kept clears the field.
    row.last_error = failed ? std::move(error) : std::move(kept);
    if (failed && row.consecutive_failures >= row.max_consecutive_failures) {
        row.enabled = false;
        row.auto_paused = true;
        row.next_run_utc.reset();
    }
    static_cast<void>(service.store().save_trigger(row));
}

void record_outcome(AutomationService& service, const FireRecord& fire, const std::string& outcome,
                    std::optional<std::string> error) {
    service.state().ledger.with([&](RoutineLedger& ledger) {
        const auto latest = ledger.latest_fire.find(fire.row.id);
        // The check and the write share one hold of the ledger lock, so no newer fire can begin
        // between them.
        if (latest == ledger.latest_fire.end() || latest->second != fire.number) return;
        auto row = service.store().find_trigger(fire.row.project, fire.row.id);
        if (!row) return;
        std::optional<std::string> kept;
        // The fire did no work, so the error that begin_fire cleared is restored and the last real
        // failure stays visible.
        if ((outcome == "busy" || outcome == "queued") && !error) kept = fire.kept_error;
        apply_outcome(service, std::move(*row), outcome, std::move(error), std::move(kept));
    });
}

void spawn_trigger_run(const std::shared_ptr<AutomationService>& service,
                       tov::FlowTriggerView routine, FireContext context) {
    if (service->stopping()) return;
    // Counted before the task is handed to the executor, so a fire that is queued but not yet
    // running is already included.
    service->fire_began();
    asio::co_spawn(service->settings().executor,
                   run_spawned(service, std::move(routine), std::move(context)), asio::detached);
}

asio::awaitable<std::optional<tov::FlowTriggerView>> fire_trigger(
    std::shared_ptr<AutomationService> service, tov::FlowTriggerView routine, FireContext context,
    bool manual) {
    const UtcTime now = service->clock().now();
    if (!manual) {
        if (service->stopping()) co_return std::nullopt;
        // A parked or debounced fire of a project no longer trusted does nothing.
        if (!is_project_trusted(*service, routine.project)) co_return std::nullopt;
        // The slot is taken before the row is touched, so a refused fire never gets a number or
        // the "started" mark.
        if (routine.kind == tov::trigger_kind::file && !take_rate_slot(*service, routine.id, now)) {
            auto refuse = [&] { return refuse_rate(service, routine); };
            co_return co_await service->blocking(std::move(refuse));
        }
    }
    const bool agent = routine.target_kind == tov::target_kind::agent;
    if (agent) {
        // insert reports false when the id is already present, which means that an earlier fire of
        // this agent routine hasn't finished.
        const bool first = service->state().agent_in_flight.with(
            [&](auto& ids) { return ids.insert(routine.id).second; });
        if (!first) {
            auto row = service->store().find_trigger(routine.project, routine.id).value_or(routine);
            // Changed in the returned copy alone. The stored row belongs to the fire in flight,
            // which will write its own outcome.
            row.last_outcome = "busy";
            co_return row;
        }
    }
    // Does nothing for flow routines, which never enter the set.
    const auto leave_in_flight = [&] {
        if (agent) service->state().agent_in_flight.with([&](auto& ids) { ids.erase(routine.id); });
    };
    auto begin = [&] { return begin_fire(*service, routine, manual, now); };
    // The lambda refers to locals of this coroutine; they stay alive because the call is awaited
    // before the function goes on.
    const std::optional<FireRecord> fire = co_await service->blocking(std::move(begin));
    if (!fire) {
        leave_in_flight();
        co_return std::nullopt;
    }
    Delivery delivery;
    if (agent) {
        auto delivering = deliver_to_agent(*service, fire->row, context, manual);
        delivery = co_await std::move(delivering);
    } else {
        // The flow start checks the disk and waits for a mutex, so it goes through blocking, while
        // the agent send is awaited directly.
        auto start = [&] { return deliver_to_flow(*service, fire->row, context, manual); };
        delivery = co_await service->blocking(std::move(start));
    }
    auto end = [&] { return end_fire(*service, *fire, delivery); };
    auto stored = co_await service->blocking(std::move(end));
    if (!service->stopping()) notify_changed(*service);
    // Comes after the result is stored, so the next fire of this agent routine can't begin in
    // between and make this result stale.
    leave_in_flight();
    co_return stored;
}

void on_flow_run_finished(const std::weak_ptr<AutomationService>& weak,
                          const tov::FlowRunView& run) {
    const auto service = weak.lock();
    if (!service || service->stopping()) return;
    if (run.trigger_id) {
        service->state().ledger.with([&](RoutineLedger& ledger) {
            auto row = service->store().find_trigger(run.project, *run.trigger_id);
            if (!row || row->target_kind != tov::target_kind::flow) return;
            const auto remembered = ledger.last_started_run.find(row->id);
            // If run A was followed by run B, the end of A is ignored and B decides the outcome.
            // When no run is remembered, the end is accepted.
            if (remembered != ledger.last_started_run.end() && remembered->second != run.run_id)
                return;
            std::optional<std::string> error;
            // The failed state alone yields an error. Other end states go into last_outcome as
            // they are and reset the failure count.
            if (run.state == tov::run_state::failed) error = run.error.value_or("Flow failed.");
            apply_outcome(*service, std::move(*row), run.state, std::move(error), std::nullopt);
        });
    }
    RoutineFlows* flows = service->flows();
    // Compares the paths as written first, ignoring ASCII case, then the resolved form, since a
    // routine may name the same flow differently from the run.
    const auto same_flow = [&](const tov::FlowTriggerView& routine) {
        if (!common::text::iequals_ascii(routine.project, run.project)) return false;
        if (common::text::iequals_ascii(routine.flow_path, run.flow_path)) return true;
        if (flows == nullptr) return false;
        const auto resolved = flows->resolve(routine.project, routine.flow_path);
        return resolved && common::text::iequals_ascii(*resolved, run.flow_path);
    };
    // The fires are moved out under the lock and spawned after it is released. They are released
    // whether or not a routine started the finished run.
    std::vector<ParkedFire> released = service->state().pending_flow_fires.with([&](auto& pending) {
        std::vector<ParkedFire> out;
        for (auto it = pending.begin(); it != pending.end();) {
            if (same_flow(it->second.routine)) {
                out.push_back(std::move(it->second));
                it = pending.erase(it);
            } else {
                ++it;
            }
        }
        return out;
    });
    // Each goes through fire_trigger again with its checks. If two routines waited for the same
    // flow, one may start it and the other find it busy and be parked once more.
    for (ParkedFire& parked : released)
        spawn_trigger_run(service, std::move(parked.routine), std::move(parked.context));
    if (run.trigger_id) notify_changed(*service);
}

}  // namespace brelk::host::routines
