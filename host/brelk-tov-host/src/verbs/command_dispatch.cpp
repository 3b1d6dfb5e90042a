#include "verbs/command_dispatch.hpp"

#include <array>
#include <utility>

#include "brelk/tov_contracts/local.hpp"
#include "brelk/tov_contracts/tov_text.hpp"
#include "brelk/tov_contracts/verbs.hpp"
#include "sessions/session_lookups.hpp"
#include "verbs/session_verbs.hpp"

namespace brelk::host::verbs {

namespace asio = boost::asio;

namespace {

// In matching order: earlier exact verbs shadow later prefixes.
constexpr std::array kMatchers{
    VerbMatcher{tov::verbs::usage_stats, false, VerbRow::usage_stats},
    VerbMatcher{tov::verbs::usage_clear, false, VerbRow::usage_clear},
    VerbMatcher{"provider-", true, VerbRow::provider},
    VerbMatcher{tov::verbs::flow_session, false, VerbRow::flow_session},
    VerbMatcher{tov::verbs::flow_clear_session, false, VerbRow::flow_clear_session},
    VerbMatcher{tov::verbs::git_session, false, VerbRow::git_session},
    VerbMatcher{tov::verbs::git_clear_session, false, VerbRow::git_clear_session},
    VerbMatcher{tov::verbs::git_commit_draft_set, false, VerbRow::git_commit_draft_set},
    VerbMatcher{"project-role-skill", true, VerbRow::role_skill},
    VerbMatcher{tov::verbs::workspace_trust_set, false, VerbRow::workspace_trust_set},
    VerbMatcher{tov::verbs::storage_stats, false, VerbRow::storage_stats},
    VerbMatcher{tov::verbs::storage_compact, false, VerbRow::storage_compact},
    VerbMatcher{"policy-", true, VerbRow::policy},
    VerbMatcher{"board-", true, VerbRow::board},
    VerbMatcher{"msg-", true, VerbRow::messaging},
    VerbMatcher{"git-", true, VerbRow::git},
    VerbMatcher{"terminal-", true, VerbRow::terminal},
    VerbMatcher{"hook-", true, VerbRow::hook},
    VerbMatcher{"flow-trigger-", true, VerbRow::routine_trigger},
    VerbMatcher{tov::verbs::automation_pause, false, VerbRow::routine_trigger},
    VerbMatcher{"flow-", true, VerbRow::flow},
    VerbMatcher{tov::verbs::subagents, false, VerbRow::subagents},
    VerbMatcher{tov::verbs::inspect_subagent, false, VerbRow::subagents},
    VerbMatcher{tov::verbs::history, false, VerbRow::history},
    VerbMatcher{tov::verbs::slash_commands, false, VerbRow::slash_commands},
    VerbMatcher{tov::verbs::list, false, VerbRow::list},
    VerbMatcher{tov::verbs::new_session, false, VerbRow::new_session},
    VerbMatcher{tov::verbs::session_set_worktree, false, VerbRow::session_set_worktree},
    VerbMatcher{tov::verbs::session_set_hook, false, VerbRow::session_set_hook},
    VerbMatcher{tov::verbs::focus, false, VerbRow::focus},
    VerbMatcher{tov::verbs::delete_session, false, VerbRow::delete_unknown_session},
    VerbMatcher{tov::verbs::delete_empty, false, VerbRow::delete_unknown_session},
};

std::unexpected<Error> refuse(std::string text) {
    return fail(ErrorKind::Unsupported, std::move(text));
}

std::string with_action(std::string_view before, std::string_view action) {
    return std::string(before) + std::string(action) + "'.";
}

// The failure of a family that this host does not serve: the family's own text
// for a verb it does not know.
std::unexpected<Error> not_served(VerbRow row, std::string_view action) {
    switch (row) {
        case VerbRow::provider:
            return refuse(tov::tov_text::text("UnknownConnectionCommand"));
        case VerbRow::role_skill:
            return refuse(with_action("Unknown role skill command '", action));
        case VerbRow::policy:
            return refuse(with_action("Unknown policy command '", action));
        case VerbRow::board:
            return refuse(with_action("Unknown board command '", action));
        case VerbRow::messaging:
            return refuse(with_action("Unknown messaging command '", action));
        case VerbRow::git:
            return refuse(with_action("Unknown git command '", action));
        case VerbRow::terminal:
            return refuse(with_action("Unknown terminal command '", action));
        case VerbRow::hook:
            return refuse("Unknown hook command.");
        case VerbRow::routine_trigger:
        case VerbRow::flow:
            return refuse(tov::tov_text::text("UnknownFlowCommand"));
        default:
            return refuse(tov::tov_text::text("UnknownSessionCommand"));
    }
}

const links::VerbHandler* slot_of(const links::VerbTable& verbs, VerbRow row) {
    switch (row) {
        case VerbRow::usage_stats:
            return &verbs.usage_stats;
        case VerbRow::usage_clear:
            return &verbs.usage_clear;
        case VerbRow::provider:
            return &verbs.provider;
        case VerbRow::flow_session:
            return &verbs.flow_session;
        case VerbRow::flow_clear_session:
            return &verbs.flow_clear_session;
        case VerbRow::git_session:
            return &verbs.git_session;
        case VerbRow::git_clear_session:
            return &verbs.git_clear_session;
        case VerbRow::git_commit_draft_set:
            return &verbs.git_commit_draft_set;
        case VerbRow::role_skill:
            return &verbs.role_skill;
        case VerbRow::workspace_trust_set:
            return &verbs.workspace_trust_set;
        case VerbRow::storage_stats:
            return &verbs.storage_stats;
        case VerbRow::storage_compact:
            return &verbs.storage_compact;
        case VerbRow::policy:
            return &verbs.policy;
        case VerbRow::board:
            return &verbs.board;
        case VerbRow::messaging:
            return &verbs.messaging;
        case VerbRow::git:
            return &verbs.git;
        case VerbRow::terminal:
            return &verbs.terminal;
        case VerbRow::hook:
            return &verbs.hook;
        case VerbRow::routine_trigger:
            return &verbs.routine_trigger;
        case VerbRow::flow:
            return &verbs.flow;
        case VerbRow::subagents:
            return &verbs.subagents;
        case VerbRow::history:
            return &verbs.history;
        case VerbRow::slash_commands:
            return &verbs.slash_commands;
        case VerbRow::list:
            return &verbs.list;
        case VerbRow::new_session:
            return &verbs.new_session;
        case VerbRow::session_set_worktree:
            return &verbs.session_set_worktree;
        case VerbRow::session_set_hook:
            return &verbs.session_set_hook;
        case VerbRow::focus:
            return &verbs.focus;
        case VerbRow::delete_unknown_session:
        case VerbRow::session:
            return nullptr;
    }
    return nullptr;
}

// The hub's own session verbs of the last row, before the session's actor.
const links::SessionVerbHandler* session_slot_of(const links::VerbTable& verbs,
                                                 std::string_view action) {
    if (action == tov::verbs::page) return &verbs.page;
    if (action == tov::verbs::discard_empty || action == tov::verbs::delete_empty)
        return &verbs.discard_empty;
    if (action == tov::verbs::archive) return &verbs.archive;
    if (action == tov::verbs::restore) return &verbs.restore;
    if (action == tov::verbs::delete_session) return &verbs.remove;
    if (action == tov::verbs::send) return &verbs.send;
    return nullptr;
}

asio::awaitable<links::CommandOutcome> run_session_verb(sessions::SessionHub& hub,
                                                        tov::TovCommand command) {
    auto session = hub.with_state([&](const sessions::HubState& state) {
        return require_project_session(state, command.session, command.project);
    });
    if (!session) co_return std::unexpected(session.error());
    if (const links::SessionVerbHandler* slot = session_slot_of(hub.verbs(), command.action)) {
        if (!*slot) co_return refuse(tov::tov_text::text("UnknownSessionCommand"));
        co_return co_await (*slot)(hub, command, *session);
    }
    // Every other verb is the session's own; it answers unknown verbs itself.
    links::SessionHandle handle = std::move(*session);
    co_return co_await hand_off(hub, std::move(command), std::move(handle));
}

}  // namespace

std::span<const VerbMatcher> verb_matchers() { return kMatchers; }

VerbRow match_verb(std::string_view action) {
    for (const VerbMatcher& matcher : kMatchers) {
        if (matcher.prefix ? action.starts_with(matcher.text) : action == matcher.text)
            return matcher.row;
    }
    return VerbRow::session;
}

bool normal_project(std::string_view project) {
    if (project.size() < 2 || project.front() != '/' || project.back() == '/') return false;
    std::size_t segment = 1;  // where the current name starts
    for (std::size_t i = 1; i <= project.size(); ++i) {
        if (i < project.size() && project[i] != '/') {
            const char c = project[i];
            if (c < ' ' || c > '~') return false;
            continue;
        }
        const std::string_view name = project.substr(segment, i - segment);
        if (name.empty() || name == "." || name == "..") return false;
        segment = i + 1;
    }
    return true;
}

std::optional<std::string> normalize_project(std::string_view project) {
    if (!project.starts_with('/')) return std::nullopt;
    return tov::local::absolute_path(project);
}

asio::awaitable<links::CommandOutcome> dispatch_command(sessions::SessionHub& hub,
                                                        tov::TovCommand command) {
    // Most commands name their project as the desktop keeps it: already in normal form.
    if (!normal_project(command.project)) {
        auto project = normalize_project(command.project);
        if (!project)
            co_return fail(ErrorKind::Input,
                           tov::tov_text::text("AnAbsoluteProjectPathIsRequired"));
        command.project = std::move(*project);
    }

    VerbRow row = match_verb(command.action);
    if (row == VerbRow::delete_unknown_session) {
        const bool unknown =
            command.session && hub.with_state([&](const sessions::HubState& state) {
                return !state.sessions.contains(*command.session);
            });
        if (!unknown) co_return co_await run_session_verb(hub, std::move(command));
        tov::CommandReply reply;
        reply.view = hub.project_view(command.project);
        co_return reply;
    }
    if (row == VerbRow::session) co_return co_await run_session_verb(hub, std::move(command));

    const links::VerbHandler& slot = *slot_of(hub.verbs(), row);
    if (!slot) co_return not_served(row, command.action);
    auto outcome = co_await slot(hub, command);
    if (row == VerbRow::provider && outcome && hub.verbs().connections_snapshot) {
        outcome->connections = hub.verbs().connections_snapshot();
    }
    co_return outcome;
}

}  // namespace brelk::host::verbs
