/*
 * Finds, makes or replaces the live session behind a pane, which belongs either to a project's Git
 * agent or to one flow file. A command is first turned into a pane identity; the gate of that
 * identity's key is then held through look-up, archive and creation, so two requests for one pane
 * cannot both find nothing and both create. The handlers share one set of gates.
 */
#include "verbs/pane_session_verbs.hpp"

#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "brelk/common/keyed_gate.hpp"
#include "brelk/tov_contracts/local.hpp"
#include "brelk/tov_contracts/tov_text.hpp"
#include "brelk/tov_host/flows/flow_paths.hpp"
#include "brelk/tov_host/flows/flows.hpp"
#include "brelk/tov_host/sessions/session_hub.hpp"
#include "sessions/session_lookups.hpp"
#include "verbs/session_archive.hpp"
#include "verbs/session_verbs.hpp"

namespace brelk::host::verbs::pane_session_verbs {

namespace asio = boost::asio;

namespace {

using Locks = std::shared_ptr<common::KeyedGates>;

// Which pane session a verb is about.
struct PaneSession {
    // The first part names the kind of pane and line breaks separate the parts, so the Git pane
    // and the flow panes of one project do not wait for each other.
    std::string lock_key;
    std::optional<std::string> flow_path;  // none for the Git agent
};

PaneSession git_pane(const tov::TovCommand& command) {
    return {"git\n" + tov::local::folder_key(command.project), std::nullopt};
}

Result<PaneSession> flow_pane(const tov::TovCommand& command) {
    auto resolved = flows::resolve_flow_target(command.project, command.flow_path);
    if (!resolved) return std::unexpected(resolved.error());
    // Built from the resolved path, so different spellings that resolve to the same file share one
    // gate.
    std::string key =
        "flow\n" + tov::local::folder_key(command.project) + "\n" + flows::flow_key(*resolved);
    return PaneSession{std::move(key), std::move(*resolved)};
}

// The handle is empty when there is no live session. The hub's state is let go on return, so it is
// the pane's gate, held by the caller, that keeps another pane verb from acting on the same
// answer.
links::SessionHandle find_live(sessions::SessionHub& hub, const std::string& project,
                               const PaneSession& pane) {
    return hub.with_state([&](const sessions::HubState& state) {
        return pane.flow_path ? sessions::find_flow_session(state, project, *pane.flow_path)
                              : sessions::find_git_session(state, project);
    });
}

asio::awaitable<Result<std::string>> create(sessions::SessionHub& hub, const std::string& project,
                                            const PaneSession& pane) {
    verbs::NewSessionRecord record{.project = project};
    if (pane.flow_path) {
        record.flow_path = pane.flow_path;
        // A path ending in flows/build.json gives the title "build.json". A path without a file
        // name leaves the record's default title.
        const std::string name = std::filesystem::path(*pane.flow_path).filename().string();
        if (!name.empty()) record.title = name;
    } else {
        record.title = tov::tov_text::text("GitAgentPaneTitle");
        record.role = "git";
    }
    co_return co_await verbs::create_session(hub, std::move(record));
}

// git-session, flow-session: the live session, made when there is none.
asio::awaitable<links::CommandOutcome> find_or_create(sessions::SessionHub& hub,
                                                      const tov::TovCommand& command,
                                                      PaneSession pane, Locks locks) {
    common::CancellationToken no_cancel;
    // The permit lives until the coroutine ends, so the gate stays closed while `create` suspends.
    // The token is not cancelled here, so the wait is not cut short from this side.
    auto permit = co_await locks->acquire(pane.lock_key, no_cancel);
    if (!permit) co_return std::unexpected(permit.error());
    tov::CommandReply reply;
    if (links::SessionHandle live = find_live(hub, command.project, pane)) {
        reply.id = live->view().id;
        co_return reply;
    }
    auto id = co_await create(hub, command.project, pane);
    if (!id) co_return std::unexpected(id.error());
    reply.id = std::move(*id);
    co_return reply;
}

// git-clear-session, flow-clear-session: the live session archived, a new one made.
// The Git agent is replaced even when its archive fails; a flow's is not.
asio::awaitable<links::CommandOutcome> replace(sessions::SessionHub& hub,
                                               const tov::TovCommand& command, PaneSession pane,
                                               Locks locks) {
    common::CancellationToken no_cancel;
    auto permit = co_await locks->acquire(pane.lock_key, no_cancel);
    if (!permit) co_return std::unexpected(permit.error());
    // With no live session there is nothing to archive, and the verb just makes a new one.
    if (links::SessionHandle live = find_live(hub, command.project, pane)) {
        auto archived =
            co_await verbs::archive_session(hub, std::move(live), verbs::ArchiveMode::archive);
        // Returning before `create` avoids a second session for the same flow file.
        if (!archived && pane.flow_path) co_return std::unexpected(archived.error());
    }
    auto id = co_await create(hub, command.project, pane);
    if (!id) co_return std::unexpected(id.error());
    tov::CommandReply reply;
    reply.id = std::move(*id);
    // Taken after the creation, so that the view reflects the replacement; find_or_create answers
    // with the id alone.
    reply.view = hub.project_view(command.project);
    co_return reply;
}

asio::awaitable<links::CommandOutcome> flow_verb(sessions::SessionHub& hub,
                                                 const tov::TovCommand& command, Locks locks,
                                                 bool clear) {
    // Resolved before a gate is touched, because the gate's key depends on the path; a path that
    // does not resolve ends the verb here.
    auto pane = flow_pane(command);
    if (!pane) co_return std::unexpected(pane.error());
    if (clear) co_return co_await replace(hub, command, std::move(*pane), std::move(locks));
    co_return co_await find_or_create(hub, command, std::move(*pane), std::move(locks));
}

}  // namespace

void install(links::VerbTable& verbs) {
    // Shared by the open and clear verbs. With separate sets, a clear could archive the very
    // session an open is about to return.
    const Locks locks = std::make_shared<common::KeyedGates>();
    // A plain lambda that returns the awaitable. Pane and gates are passed by value into the
    // coroutine, so it does not rely on the closure; `hub` and `command` are references and must
    // outlive it.
    verbs.git_session = [locks](sessions::SessionHub& hub, const tov::TovCommand& command) {
        return find_or_create(hub, command, git_pane(command), locks);
    };
    verbs.git_clear_session = [locks](sessions::SessionHub& hub, const tov::TovCommand& command) {
        return replace(hub, command, git_pane(command), locks);
    };
    verbs.flow_session = [locks](sessions::SessionHub& hub, const tov::TovCommand& command) {
        return flow_verb(hub, command, locks, false);
    };
    verbs.flow_clear_session = [locks](sessions::SessionHub& hub, const tov::TovCommand& command) {
        return flow_verb(hub, command, locks, true);
    };
}

}  // namespace brelk::host::verbs::pane_session_verbs
