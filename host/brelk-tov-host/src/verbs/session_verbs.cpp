#include "verbs/session_verbs.hpp"

#include <sys/stat.h>

#include <chrono>
#include <utility>

#include "brelk/common/text.hpp"
#include "brelk/tov_contracts/local.hpp"
#include "brelk/tov_contracts/states.hpp"
#include "brelk/tov_contracts/tov_text.hpp"
#include "brelk/tov_contracts/verbs.hpp"
#include "brelk/tov_git/worktrees.hpp"
#include "brelk/tov_host/flows/flows.hpp"
#include "brelk/tov_host/sessions/session_hub.hpp"
#include "brelk/tov_host/sessions/session_store.hpp"
#include "brelk/tov_host/stores/automation_db.hpp"
#include "brelk/tov_sessions/feed_row.hpp"
#include "brelk/tov_sessions/runtime_turns.hpp"
#include "maintenance/retention.hpp"
#include "sessions/hub_blocking.hpp"
#include "sessions/session_lookups.hpp"
#include "verbs/session_archive.hpp"
#include "verbs/session_verb_handlers.hpp"

namespace brelk::host::verbs {

namespace asio = boost::asio;

namespace {

std::unexpected<Error> refuse_session(std::string text) {
    return fail(ErrorKind::Input, std::move(text));
}

bool is_folder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

tov::codec::UtcTime session_verbs_now_utc() {
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

tov::CommandReply with_view(sessions::SessionHub& hub, const std::string& project,
                            bool accepted = false) {
    tov::CommandReply reply;
    reply.accepted = accepted;
    reply.view = hub.project_view(project);
    return reply;
}

Result<links::SessionHandle> require_session(sessions::SessionHub& hub,
                                             const tov::TovCommand& command) {
    return hub.with_state([&](const sessions::HubState& state) {
        return sessions::require_project_session(state, command.session, command.project);
    });
}

// Lets `change` edit the live session's view under its lock (true when it
// changed something) and saves a changed view. Nothing for a deleted session.
enum class Edit { deleted, unchanged, saved };
template <class Change>
Edit edit_session(sessions::SessionHub& hub, const links::SessionHandle& session, Change&& change) {
    std::optional<tov::SessionView> copy;
    {
        const auto locked = session->state().lock();
        if (locked->deleted) return Edit::deleted;
        if (!change(locked->view)) return Edit::unchanged;
        copy = locked->view;
    }
    verbs::save_and_publish(hub, *copy);
    return Edit::saved;
}

// --- new ----------------------------------------------------------------------

asio::awaitable<links::CommandOutcome> new_session(sessions::SessionHub& hub,
                                                   const tov::TovCommand& command,
                                                   const session_verbs::Links& links) {
    std::optional<std::string> folder = command.working_directory;
    std::optional<std::string> title = command.title;
    if (command.git_create_worktree) {
        if (!links->git) co_return refuse_session("Git is not available.");
        auto create = [git = links->git, project = command.project,
                       request = *command.git_create_worktree] {
            return brelk::git::create_worktree(*git, project, request);
        };
        auto worktree = co_await sessions::run_on_hub_pool(hub, std::move(create));
        if (!worktree) co_return std::unexpected(worktree.error());
        folder = worktree->path;
        if (!title) title = worktree->name;
    }
    if (folder && !common::text::is_blank(*folder)) {
        folder = tov::local::absolute_path(*folder);
        if (!is_folder(*folder))
            co_return refuse_session(tov::tov_text::text("ProjectFolderUnavailable"));
    } else {
        folder.reset();
    }
    verbs::NewSessionRecord record{
        .project = command.project, .title = title, .working_directory = folder};
    auto id = co_await verbs::create_session(hub, std::move(record));
    if (!id) co_return std::unexpected(id.error());
    tov::CommandReply reply;
    reply.id = std::move(*id);
    co_return reply;
}

// --- session-set-worktree, session-set-hook -----------------------------------

asio::awaitable<links::CommandOutcome> set_worktree(sessions::SessionHub& hub,
                                                    const tov::TovCommand& command) {
    std::string folder = command.project;
    if (command.working_directory && !common::text::is_blank(*command.working_directory))
        folder = tov::local::absolute_path(*command.working_directory);
    if (!is_folder(folder))
        co_return refuse_session(tov::tov_text::text("ProjectFolderUnavailable"));
    auto session = require_session(hub, command);
    if (!session) co_return std::unexpected(session.error());
    const Edit edit = edit_session(hub, *session, [&](tov::SessionView& view) {
        if (view.state != tov::session_state::idle || !view.background_tasks.empty() ||
            view.has_history || view.agent_id)
            return false;
        if (common::text::iequals_ascii(folder, view.project)) {
            view.working_directory.reset();
        } else {
            view.working_directory = folder;
        }
        return true;
    });
    if (edit == Edit::unchanged)
        co_return refuse_session("Worktree can only be reassigned before the session starts.");
    if (edit == Edit::deleted)
        co_return refuse_session(tov::tov_text::text("ProjectSessionNotFound"));
    co_return with_view(hub, command.project, true);
}

asio::awaitable<links::CommandOutcome> set_hook(sessions::SessionHub& hub,
                                                const tov::TovCommand& command,
                                                const session_verbs::Links& links) {
    std::optional<std::string> hook;
    if (command.hook_id) {
        const std::string_view trimmed = common::text::trim(*command.hook_id);
        if (!trimmed.empty()) hook = std::string(trimmed);
    }
    if (hook && (!links->automation || !links->automation->find_hook(command.project, *hook)))
        co_return refuse_session("Hook not found in this project.");
    auto session = require_session(hub, command);
    if (!session) co_return std::unexpected(session.error());
    const Edit edit = edit_session(hub, *session, [&](tov::SessionView& view) {
        if (view.is_routine() || view.is_git()) return false;
        view.hook_id = hook;
        return true;
    });
    if (edit == Edit::unchanged)
        co_return refuse_session("Hooks can only be attached to regular sessions.");
    if (edit == Edit::deleted)
        co_return refuse_session(tov::tov_text::text("ProjectSessionNotFound"));
    co_return with_view(hub, command.project, true);
}

// --- focus --------------------------------------------------------------------

asio::awaitable<links::CommandOutcome> focus(sessions::SessionHub& hub,
                                             const tov::TovCommand& command) {
    std::optional<std::string> flow;
    if (command.flow_path) {
        auto resolved = flows::resolve_flow_target(command.project, command.flow_path);
        if (!resolved) co_return std::unexpected(resolved.error());
        flow = std::move(*resolved);
        if (hub.services().flows &&
            flows::clear_run_outcomes(*hub.services().flows, command.project, *flow))
            hub.publish_change();
    }
    if (!command.key || command.key->empty())
        co_return refuse_session(tov::tov_text::text("MissingClient"));
    const std::string& client = *command.key;
    links::SessionHandle shown = hub.with_state([&](sessions::HubState& state) {
        if (flow) {
            state.flow_focus.insert_or_assign(client, sessions::FlowFocus{command.project, *flow});
        } else if (const auto found = state.flow_focus.find(client);
                   found != state.flow_focus.end()) {
            state.flow_focus.erase(found);
        }
        links::SessionHandle session =
            sessions::find_project_session(state, command.session, command.project);
        if (!session && flow) session = sessions::find_flow_session(state, command.project, *flow);
        bool shows = false;
        std::string id;
        if (session) {
            session->inspect([&](const tov::SessionView& view) {
                shows = !view.archived && !view.archive_transfer_pending;
                id = view.id;
            });
        }
        if (!shows) {
            if (const auto found = state.focus.find(client); found != state.focus.end())
                state.focus.erase(found);
            return links::SessionHandle{};
        }
        state.focus.insert_or_assign(client, id);
        return session;
    });
    if (shown) {
        edit_session(hub, shown, [](tov::SessionView& view) {
            view.last_activity_utc = session_verbs_now_utc();
            return true;
        });
    }
    co_return tov::CommandReply{};
}

// --- page ---------------------------------------------------------------------

asio::awaitable<links::CommandOutcome> page(sessions::SessionHub& hub,
                                            const tov::TovCommand& command,
                                            links::SessionHandle session) {
    auto read = [session, offset = command.offset, limit = command.limit] {
        const auto locked = session->state().lock();
        if (!locked->feed) return std::vector<tov::codec::RawJson>{};
        return locked->feed->read_page(offset, limit);
    };
    tov::CommandReply reply;
    reply.rows = co_await sessions::run_on_hub_pool(hub, std::move(read));
    co_return reply;
}

// --- send ---------------------------------------------------------------------

asio::awaitable<links::CommandOutcome> send(sessions::SessionHub& hub,
                                            const tov::TovCommand& command,
                                            links::SessionHandle session) {
    const std::string id = command.session.value_or(std::string());
    std::vector<std::string> notices = hub.peers().take(id);
    if (!notices.empty()) {
        std::string text;
        for (const std::string& notice : notices) {
            if (!text.empty()) text.push_back('\n');
            text += notice;
        }
        brelk::sessions::runtime::SessionHandle state = session->state();
        const bool sent = co_await brelk::sessions::runtime::send_notice(std::move(state),
                                                                         std::move(text), false);
        // Notices that found no live agent wait for the next send.
        if (!sent) hub.peers().put_back(id, std::move(notices));
    }
    co_return co_await verbs::hand_off(hub, command, std::move(session));
}

// --- subagents, inspect-subagent ----------------------------------------------

constexpr const char* kHookSubagentNotStarted = "Hook subagent has not started yet.";

// A hook run standing for a subagent of the session: inspecting it alone shows
// the run's own rows; anything deeper is asked of the run's agent with the rest
// of the ancestry.
asio::awaitable<links::CommandOutcome> hook_run_subagents(sessions::SessionHub& hub,
                                                          const tov::TovCommand& command,
                                                          std::string project,
                                                          links::HookRunDetail run) {
    if (command.action == tov::verbs::inspect_subagent && command.ancestry.size() == 1) {
        tov::CommandReply reply;
        reply.title = std::move(run.info.title);
        reply.rows = brelk::sessions::raw_rows(run.rows);
        co_return reply;
    }
    if (!run.agent_session_id) co_return refuse_session(kHookSubagentNotStarted);
    tov::TovCommand rest = command;
    rest.ancestry.erase(rest.ancestry.begin());
    brelk::sessions::acp::LinkOpener open = hub.services().catalog.open;
    co_return co_await brelk::sessions::acp::inspect_subagent(
        hub.subagent_links(), std::move(open), std::move(project), std::move(run.agent_session_id),
        std::move(rest));
}

asio::awaitable<links::CommandOutcome> subagents(sessions::SessionHub& hub,
                                                 const tov::TovCommand& command) {
    auto session = require_session(hub, command);
    if (!session) co_return std::unexpected(session.error());
    const tov::SessionView view = (*session)->view();
    if (view.archived || view.archive_transfer_pending)
        co_return refuse_session(tov::tov_text::text("TheSessionIsArchived"));
    if (!command.ancestry.empty() && hub.services().hooks) {
        if (auto run = hub.services().hooks->hook_run(view.id, command.ancestry.front())) {
            std::string project = view.project;
            co_return co_await hook_run_subagents(hub, command, std::move(project),
                                                  std::move(*run));
        }
    }
    std::vector<tov::SubagentInfo> hook_runs;
    const bool listing_all = command.action == tov::verbs::subagents && command.ancestry.empty();
    if (listing_all && hub.services().hooks) {
        auto cursor = sessions::hook_runs_of(*hub.services().hooks, view.id);
        while (auto run = sessions::next_running_hook_run(cursor))
            hook_runs.push_back({run->id, run->title, true});
        if (!view.agent_id) {
            tov::CommandReply reply;
            reply.subagents = std::move(hook_runs);
            co_return reply;
        }
    }
    brelk::sessions::acp::LinkOpener open = hub.services().catalog.open;
    std::string project = view.project;
    std::optional<std::string> agent_id = view.agent_id;
    tov::TovCommand copy = command;
    // The session's own agent answers while it runs: no agent is started beside it.
    std::shared_ptr<brelk::sessions::acp::Connection> live;
    if (const auto state = (*session)->state().lock(); state->view.agent_id == agent_id)
        live = state->connection;
    auto reply = co_await brelk::sessions::acp::inspect_subagent(
        hub.subagent_links(), std::move(open), std::move(project), std::move(agent_id),
        std::move(copy), std::move(live));
    if (reply && reply->subagents && !hook_runs.empty())
        reply->subagents->insert(reply->subagents->begin(), hook_runs.begin(), hook_runs.end());
    co_return reply;
}

// --- archive, restore, delete, delete-empty, discard-empty ---------------------

// archive, restore and delete: a session whose agent history vanished is deleted
// without asking the agent; delete archives every other session.
asio::awaitable<links::CommandOutcome> archive_verb(sessions::SessionHub& hub,
                                                    const tov::TovCommand& command,
                                                    links::SessionHandle session,
                                                    verbs::ArchiveMode mode) {
    links::SessionHandle checked = session;
    if (!co_await verbs::remove_if_history_missing(hub, std::move(checked))) {
        auto done = co_await verbs::archive_session(hub, std::move(session), mode);
        if (!done) co_return std::unexpected(done.error());
    }
    co_return with_view(hub, command.project);
}

asio::awaitable<links::CommandOutcome> archive(sessions::SessionHub& hub,
                                               const tov::TovCommand& command,
                                               links::SessionHandle session) {
    return archive_verb(hub, command, std::move(session), verbs::ArchiveMode::archive);
}

// A session whose worktree was removed cannot run again: it stays archived (read in
// Session history, out of the peers and message targets), and opening it says why.
asio::awaitable<links::CommandOutcome> restore(sessions::SessionHub& hub,
                                               const tov::TovCommand& command,
                                               links::SessionHandle session) {
    if (auto removed = session_verbs::removed_worktree_reason(session->view()))
        co_return fail(ErrorKind::Conflict, std::move(*removed));
    co_return co_await archive_verb(hub, command, std::move(session), verbs::ArchiveMode::restore);
}

// "discard-empty": the session goes when it is empty, with no answer of its own.
asio::awaitable<links::CommandOutcome> discard_empty(sessions::SessionHub& hub,
                                                     const tov::TovCommand&,
                                                     links::SessionHandle session) {
    verbs::discard_if_empty(hub, session);
    co_return tov::CommandReply{};
}

// "delete-empty": the same, through the archive, answered with the project's view.
asio::awaitable<links::CommandOutcome> delete_empty(sessions::SessionHub& hub,
                                                    const tov::TovCommand& command,
                                                    links::SessionHandle session) {
    auto done = co_await verbs::archive_session(hub, std::move(session),
                                                verbs::ArchiveMode::discard_if_empty);
    if (!done) co_return std::unexpected(done.error());
    co_return with_view(hub, command.project);
}

}  // namespace

namespace session_verbs {

std::optional<std::string> removed_worktree_reason(const tov::SessionView& view) {
    const std::string folder = view.effective_working_directory();
    if (!view.archived || common::text::is_blank(folder) ||
        is_folder(tov::local::absolute_path(folder)))
        return std::nullopt;
    return "This session worked in " + folder +
           ", which was removed with its worktree, so it cannot run again. It stays archived and "
           "can be read in "
           "Session history.";
}

bool is_quiet(const brelk::sessions::runtime::Session& session) {
    return !session.deleted && !session.view.archive_transfer_pending && !session.connection &&
           !session.is_busy();
}

void install(links::VerbTable& verbs, SessionVerbLinks given) {
    const Links links = std::make_shared<const SessionVerbLinks>(std::move(given));
    verbs.subagents = subagents;
    verbs.history = history;
    verbs.slash_commands = [links](sessions::SessionHub& hub, const tov::TovCommand& command) {
        return slash_commands(hub, command, links);
    };
    verbs.list = [links](sessions::SessionHub& hub, const tov::TovCommand& command) {
        return list(hub, command, links);
    };
    verbs.new_session = [links](sessions::SessionHub& hub, const tov::TovCommand& command) {
        return new_session(hub, command, links);
    };
    verbs.session_set_worktree = set_worktree;
    verbs.session_set_hook = [links](sessions::SessionHub& hub, const tov::TovCommand& command) {
        return set_hook(hub, command, links);
    };
    verbs.focus = focus;
    verbs.page = page;
    verbs.send = send;
    verbs.archive = archive;
    verbs.restore = restore;
    verbs.remove = archive;
    verbs.discard_empty = discard_empty;
    verbs.delete_empty = delete_empty;
}

}  // namespace session_verbs

sessions::SessionStore* session_store(sessions::SessionHub& hub) {
    const auto& maintenance = hub.services().maintenance;
    return maintenance ? maintenance->sessions.get() : nullptr;
}

void save_and_publish(sessions::SessionHub& hub, const tov::SessionView& view) {
    if (sessions::SessionStore* store = session_store(hub)) store->save_session(view);
    hub.publish_change();
}

asio::awaitable<Result<std::string>> create_session(sessions::SessionHub& hub,
                                                    NewSessionRecord record) {
    sessions::SessionStore* const store = session_store(hub);
    if (store == nullptr) co_return fail(ErrorKind::Input, "Sessions cannot be stored.");
    auto create = [&] {
        // Taken live without a write: the one save below writes it, once its runtime runs.
        tov::SessionView view = store->take_session(record.project, record.title, record.role,
                                                    record.flow_path, record.working_directory);
        const bool registered = hub.with_state(
            [&](const sessions::HubState& state) { return state.sessions.contains(view.id); });
        if (!registered) {
            if (auto handle = hub.spawn_session_runtime(view); handle) view = (*handle)->view();
        }
        save_and_publish(hub, view);
        return view.id;
    };
    co_return co_await run_on_hub_pool(hub, std::move(create));
}

void delete_session(sessions::SessionHub& hub, const tov::SessionView& view) {
    if (sessions::SessionStore* store = session_store(hub)) store->delete_session(view);
    hub.forget_session(view.id);
}

asio::awaitable<links::CommandOutcome> hand_off(sessions::SessionHub& hub, tov::TovCommand command,
                                                links::SessionHandle session) {
    const std::string action = command.action;
    const std::string project = command.project;
    auto outcome =
        co_await session->execute_command(std::move(command), links::CommandLockWait::wait);
    if (outcome) co_return outcome;
    hub.notify_observer(action, outcome.error().message);
    if (!co_await remove_if_history_missing(hub, std::move(session))) co_return outcome;
    co_return with_view(hub, project);
}

}  // namespace brelk::host::verbs
