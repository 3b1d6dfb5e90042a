#pragma once

// The dispatcher of POST /command: the project check, then the verb table in a
// fixed order (exact verbs compared byte for byte, prefixes taking every action
// that begins with them, the first match winning), each row handing the command
// to its family's slot of the hub's VerbTable.
//
//     auto outcome = co_await verbs::dispatch_command(hub, std::move(command));
//     // outcome: the reply, or the error whose message is the reply's text

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "brelk/tov_host/sessions/session_hub.hpp"

namespace brelk::host::verbs {

// The rows of the verb table, in matching order.
enum class VerbRow {
    usage_stats = 1,
    usage_clear,
    provider,
    flow_session,
    flow_clear_session,
    git_session,
    git_clear_session,
    git_commit_draft_set,
    role_skill,
    workspace_trust_set,
    storage_stats,
    storage_compact,
    policy,
    board,
    messaging,
    git,
    terminal,
    hook,
    routine_trigger,
    flow,
    subagents,
    history,
    slash_commands,
    list,
    new_session,
    session_set_worktree,
    session_set_hook,
    focus,
    delete_unknown_session,  // delete, delete-empty naming a session outside the catalogue
    session,                 // every other action: a verb of a catalogue session
};

// One row of the table: an exact verb, or a prefix that takes every action beginning with it.
struct VerbMatcher {
    std::string_view text;
    bool prefix;
    VerbRow row;
};

// The table's rows in matching order; the last row, `session`, takes what none of them takes.
std::span<const VerbMatcher> verb_matchers();

// The row an action falls to, before the catalogue is consulted: "delete" and
// "delete-empty" give delete_unknown_session, which the dispatcher turns into
// `session` when the named session is in the catalogue.
VerbRow match_verb(std::string_view action);

// The project check and normalization: an absolute path with its trailing
// separators removed (the root stays "/"); else nothing.
std::optional<std::string> normalize_project(std::string_view project);

// True when `project` is already in the form normalize_project gives: absolute, in
// printable ASCII, without an empty, "." or ".." name and without a trailing separator.
bool normal_project(std::string_view project);

// Runs one command to its reply or error text. Runs in the request's task and may
// suspend; no lock is held across a suspension.
boost::asio::awaitable<links::CommandOutcome> dispatch_command(sessions::SessionHub& hub,
                                                               tov::TovCommand command);

}  // namespace brelk::host::verbs
