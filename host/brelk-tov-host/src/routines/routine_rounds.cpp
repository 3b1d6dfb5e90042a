/*
 * Turns two session events into work on routines. A completed round passes a chain of filters,
 * from the kind of session down to each row's model filter, and the routines left over are started
 * with one shared text context built from the round. A finished agent turn starts nothing here:
 * its state is written to the routine that owns the session, under the ledger lock. HEAD is read
 * on a blocking pool, so the calling coroutine is suspended meanwhile instead of holding up its
 * thread.
 */
#include "routines/routine_rounds.hpp"

#include <string>
#include <vector>

#include "brelk/common/text.hpp"
#include "brelk/tov_contracts/hooks.hpp"
#include "brelk/tov_contracts/states.hpp"
#include "routines/routine_fire.hpp"

namespace brelk::host::routines {

// Absent optionals become empty text, so a routine finds the same ten keys whatever the round
// lacks.
tov::codec::TextMap round_context(const brelk::sessions::runtime::CompletedRound& round) {
    const tov::SessionView& view = round.view;
    std::string changed;
    for (const std::string& file : round.changed_files) {
        if (!changed.empty()) changed += ", ";
        changed += file;
    }
    return {
        {"session_id", view.id},
        {"session_title", view.title},
        {"working_directory", view.effective_working_directory()},
        {"provider", view.choice ? view.choice->provider : std::string()},
        {"model", view.choice ? view.choice->model : std::string()},
        {"turn_state", round.status},
        {"previous_head", round.start.previous_head.value_or(std::string())},
        {"round_row", round.round_row ? std::to_string(*round.round_row) : std::string()},
        {"changed_files", std::move(changed)},
        {"reply", common::text::truncate_utf16_ellipsis(round.reply.value_or(std::string()),
                                                        kRoundReplyLimit)},
    };
}

void on_round_completed(const std::shared_ptr<AutomationService>& service,
                        const brelk::sessions::runtime::CompletedRound& round) {
    const tov::SessionView& view = round.view;
    // A round of a routine's own session ends here; otherwise a round_completed routine could set
    // itself off again with the round it caused.
    if (service->stopping() || view.is_routine() || view.is_git() || round.start.no_hook) return;
    if (round.status != "succeeded") return;
    if (!is_project_trusted(*service, view.project) ||
        service->store().is_project_paused(view.project))
        return;
    std::vector<tov::FlowTriggerView> selected;
    for (auto& row : service->store().list_triggers(view.project)) {
        if (row.enabled && row.kind == tov::trigger_kind::round_completed &&
            tov::hooks::model_filter_matches(row.model_filter, view.choice)) {
            selected.push_back(std::move(row));
        }
    }
    if (selected.empty()) return;
    // Built once, and only when a routine was selected, since it copies the reply and the file
    // list.
    const tov::codec::TextMap context = round_context(round);
    for (auto& routine : selected) spawn_trigger_run(service, std::move(routine), context);
}

void on_agent_turn_finished(AutomationService& service,
                            const brelk::sessions::runtime::RoundOutcome& event) {
    if (service.stopping()) return;
    // Lookup and update share one hold of the ledger, so the row can't change between them through
    // other code that takes it.
    const bool recorded = service.state().ledger.with([&](RoutineLedger&) {
        for (auto& row : service.store().list_triggers(event.project)) {
            if (row.target_kind != tov::target_kind::agent || row.session_id != event.session_id)
                continue;
            std::optional<std::string> error;
            // Other states are recorded without an error text.
            if (event.status == "failed") {
                error = event.message && !event.message->empty()
                            ? *event.message
                            : std::string("Agent turn failed.");
            }
            apply_outcome(service, std::move(row), event.status, std::move(error), std::nullopt);
            return true;
        }
        return false;
    });
    // Listeners are told after the ledger is released.
    if (recorded) notify_changed(service);
}

boost::asio::awaitable<std::optional<std::string>> read_head(std::shared_ptr<links::GitLink> git,
                                                             common::BlockingPool* blocking,
                                                             std::string folder) {
    if (!git || blocking == nullptr) co_return std::nullopt;
    // The job owns the Git link and the folder, so both outlive the wait for a pool thread.
    auto ask = [git = std::move(git), folder = std::move(folder)] {
        return git->rev_parse_head(folder);
    };
    co_return co_await common::run_blocking(*blocking, std::move(ask));
}

}  // namespace brelk::host::routines
