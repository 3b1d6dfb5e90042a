#include "sessions/hub_callbacks.hpp"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

#include "brelk/common/text.hpp"
#include "brelk/tov_contracts/states.hpp"
#include "brelk/tov_git/attribution.hpp"
#include "brelk/tov_git/scratch.hpp"
#include "brelk/tov_git/service.hpp"
#include "brelk/tov_sessions/runtime_hook_runs.hpp"
#include "sessions/session_lookups.hpp"

namespace brelk::host::sessions {

namespace asio = boost::asio;

namespace {

constexpr const char* kHookNotFound = "Hook not found.";

links::SessionHandle project_session(SessionHub& hub, std::string_view project,
                                     std::string_view id) {
    return hub.with_state([&](const HubState& state) {
        return find_project_session(state, std::string(id), project);
    });
}

// Runs `change` on the session's view under its state lock (never for a deleted
// session); when it reports a change, the new record is saved and published.
template <class Change>
void change_and_save(const HubCallbackLinks& links, const links::SessionHandle& session,
                     Change&& change) {
    tov::SessionView copy;
    {
        const auto state = session->state().lock();
        if (state->deleted || !change(state->view)) return;
        copy = state->view;
    }
    if (links.store) links.store->update_session(copy);
}

// Attributes the round's commits, then refreshes the project's Git inspection. The
// round may have changed files that the project's summary does not count (a
// worktree's, or a file that was dirty already): when nothing announced a change yet,
// the Git revision moves all the same, so that a shown Git panel reads again.
asio::awaitable<void> attribute_round(HubCallbackLinks links,
                                      brelk::git::attribution::FinishedRound round) {
    const std::uint64_t before = links.git ? links.git->revision() : 0;
    if (links.git && links.git->attribution() != nullptr && links.blocking != nullptr) {
        auto record = [git = links.git, round] {
            brelk::git::attribution::record_round_commits(*git->attribution(), *git, round);
        };
        co_await common::run_blocking(*links.blocking, std::move(record));
    }
    const auto hub = links.hub.lock();
    if (!hub || hub->stopping()) co_return;
    co_await git_inspect_job(hub, round.project_folder);
    if (links.git && links.git->revision() == before)
        brelk::git::service::bump_revision(*links.git);
}

// The next hook step of a round: started, or the run ended when its hook is gone.
// False when the session is no longer in the catalogue.
bool continue_hook(const HubCallbackLinks& links, SessionHub& hub,
                   const brelk::sessions::runtime::CompletedRound& round,
                   const brelk::sessions::runtime::HookPlan& plan) {
    const links::SessionHandle session = hub.with_state([&](const HubState& state) {
        const auto found = state.sessions.find(round.view.id);
        return found == state.sessions.end() ? links::SessionHandle{} : found->second;
    });
    if (!session) return false;
    const auto& hooks = hub.services().hooks;
    if (!hooks || hooks->stopped()) return true;
    std::optional<tov::SessionHookView> hook;
    if (links.automation_db)
        hook = links.automation_db->find_hook(round.view.project, plan.hook_id);
    if (hook) {
        hooks->start_hook_run(session, round, *hook);
    } else {
        brelk::sessions::runtime::fail_hook_run(
            session->state(), plan.run_number, kHookNotFound,
            {plan.hook_name, plan.iteration, plan.max_iterations});
    }
    return true;
}

}  // namespace

std::string attribution_source_kind(const tov::SessionView& view) {
    return view.role == "routine" ? "routine" : "session";
}

void on_round_finished(const HubCallbackLinks& links,
                       const brelk::sessions::runtime::CompletedRound& round) {
    const auto hub = links.hub.lock();
    if (!hub) return;
    const tov::SessionView& view = round.view;

    if (links.executor) {
        brelk::git::attribution::FinishedRound finished;
        finished.project_folder = view.project;
        finished.working_folder = view.effective_working_directory();
        finished.source_kind = attribution_source_kind(view);
        finished.title = view.title;
        finished.session_id = view.id;
        finished.start_head = round.start.previous_head;
        if (round.round_row) finished.round_row = *round.round_row;
        asio::co_spawn(links.executor, attribute_round(links, std::move(finished)), asio::detached);
    }

    if (view.agent_id && !view.agent_id->empty() && view.background_tasks.empty() &&
        links.blocking != nullptr) {
        asio::post(links.blocking->executor(),
                   [root = links.agent_sessions_root, agent = *view.agent_id] {
                       static_cast<void>(brelk::git::scratch::clean_temp(root, agent));
                   });
    }

    if (round.hook_plan && continue_hook(links, *hub, round, *round.hook_plan)) return;
    if (const auto& automation = hub->services().automation) automation->on_round_completed(round);
}

std::string create_routine_session(const HubCallbackLinks& links, const std::string& project,
                                   const std::string& title) {
    const auto hub = links.hub.lock();
    if (!hub || !links.store) return {};
    return links.store
        ->create_session(project, title, std::string("routine"), std::nullopt, std::nullopt)
        .id;
}

bool routine_session_usable(const HubCallbackLinks& links, std::string_view project,
                            std::string_view id) {
    const auto hub = links.hub.lock();
    if (!hub) return false;
    const links::SessionHandle session = project_session(*hub, project, id);
    if (!session) return false;
    const tov::SessionView view = session->view();
    if (view.role != "routine" || view.archived || view.archive_transfer_pending) return false;
    const auto& history = hub->services().store;
    return !history || !history->agent_history_missing(view);
}

void rename_routine_session(const HubCallbackLinks& links, std::string_view project,
                            std::string_view id, const std::string& title) {
    const auto hub = links.hub.lock();
    if (!hub) return;
    if (const links::SessionHandle session = project_session(*hub, project, id)) {
        change_and_save(links, session, [&](tov::SessionView& view) {
            if (view.role != "routine" || view.title == title) return false;
            view.title = title;
            return true;
        });
    }
}

void release_routine_session(const HubCallbackLinks& links, std::string_view project,
                             std::string_view id) {
    const auto hub = links.hub.lock();
    if (!hub) return;
    const links::SessionHandle session = project_session(*hub, project, id);
    if (!session) return;
    tov::SessionView copy;
    {
        const auto state = session->state().lock();
        if (state->deleted) return;
        if (state->view.role == "routine") state->view.role.reset();
        copy = state->view;
    }
    const bool bare = links.store && copy.is_empty_draft() &&
                      sessions::session_dir_is_bare(links.store->sessions_dir(), copy.id);
    if (bare) {
        if (auto permit = session->state().commands().try_acquire()) {
            bool remove = false;
            {
                const auto state = session->state().lock();
                remove = !state->deleted && !state->view.archive_transfer_pending &&
                         !state->connection && !state->is_busy();
                if (remove) {
                    state->deleted = true;
                    copy = state->view;
                }
            }
            if (remove) {
                links.store->delete_session(copy);
                return;
            }
        }
    }
    if (links.store) links.store->update_session(copy);
}

void usage_changed(const std::weak_ptr<SessionHub>& hub) {
    const auto alive = hub.lock();
    if (!alive) return;
    alive->with_state([&](HubState& state) {
        ++state.usage_revision;
        alive->bump_revision_locked(state);
    });
}

void flow_run_outcome(const std::weak_ptr<SessionHub>& hub) {
    const auto alive = hub.lock();
    if (!alive || !alive->services().flows) return;
    const auto focused = alive->with_state([](const HubState& state) { return state.flow_focus; });
    if (focused.empty()) return;
    std::vector<std::shared_ptr<flows::FlowRun>> cleared;
    alive->services().flows->with_table(
        [&](const flows::FlowHub::RunTable& runs, const flows::FlowHub::RunTable&) {
            for (const auto& [client, flow] : focused) {
                for (const auto& [run_id, run] : runs) {
                    if (!common::text::iequals_ascii(run->project(), flow.project) ||
                        !common::text::iequals_ascii(run->flow_path(), flow.flow_path) ||
                        run->state() == tov::run_state::paused) {
                        continue;
                    }
                    const auto notice = run->attention();
                    if (notice && notice->reason != "flow_paused") cleared.push_back(run);
                }
            }
        });
    for (const auto& run : cleared) run->set_finished(std::nullopt);
    if (!cleared.empty()) alive->publish_change();
}

SaveSession save_through(const HubCallbackLinks& links) {
    return [store = links.store](const tov::SessionView& view) {
        if (store) store->update_session(view);
    };
}

bool is_flow_or_permission_kind(std::string_view reason) {
    return reason != "permission" && reason != "flow_paused";
}

void sort_attention(std::vector<tov::Attention>& items) {
    std::stable_sort(
        items.begin(), items.end(), [](const tov::Attention& a, const tov::Attention& b) {
            return !is_flow_or_permission_kind(a.reason) && is_flow_or_permission_kind(b.reason);
        });
}

void git_inspect_task(const HubCallbackLinks& links, std::string project) {
    const auto hub = links.hub.lock();
    if (!hub || hub->stopping() || !links.executor) return;
    asio::co_spawn(links.executor, git_inspect_job(hub, std::move(project)), asio::detached);
}

}  // namespace brelk::host::sessions
