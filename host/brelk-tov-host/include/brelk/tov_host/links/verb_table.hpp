#pragma once

// The verbs of POST /command as the dispatcher calls them: one slot per row of its
// table, filled at start by the part of the host that carries the verb family out.
// An empty slot is a family this host does not serve yet: the dispatcher answers
// with the family's own unknown-verb failure, never with a success.

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <string_view>

#include "brelk/tov_contracts/provider_records.hpp"
#include "brelk/tov_host/links/session_runtime.hpp"

namespace brelk::host {
namespace sessions {
class SessionHub;
}  // namespace sessions
}  // namespace brelk::host

namespace brelk::host::links {

// A verb family: (hub, command with its normalized project) -> reply or error text.
using VerbHandler = std::function<boost::asio::awaitable<CommandOutcome>(sessions::SessionHub&,
                                                                         const tov::TovCommand&)>;
// A verb on a catalogue session of the command's project.
using SessionVerbHandler = std::function<boost::asio::awaitable<CommandOutcome>(
    sessions::SessionHub&, const tov::TovCommand&, SessionHandle)>;

struct VerbTable {
    VerbHandler usage_stats;                                   // usage-stats
    VerbHandler usage_clear;                                   // usage-clear
    VerbHandler provider;                                      // provider-*
    std::function<tov::ProviderState()> connections_snapshot;  // after every provider success
    VerbHandler flow_session;                                  // flow-session
    VerbHandler flow_clear_session;                            // flow-clear-session
    VerbHandler git_session;                                   // git-session
    VerbHandler git_clear_session;                             // git-clear-session
    VerbHandler git_commit_draft_set;                          // git-commit-draft-set
    VerbHandler role_skill;                                    // project-role-skill*
    VerbHandler workspace_trust_set;                           // workspace-trust-set
    VerbHandler storage_stats;                                 // storage-stats
    VerbHandler storage_compact;                               // storage-compact
    VerbHandler policy;                                        // policy-*
    VerbHandler board;                                         // board-*
    VerbHandler messaging;                                     // msg-*
    VerbHandler git;                                           // git-* (the Git service)
    VerbHandler terminal;                                      // terminal-*
    VerbHandler hook;                                          // hook-*
    VerbHandler routine_trigger;                               // flow-trigger-*, automation-pause
    VerbHandler flow;                                          // flow-* (the flow service)
    VerbHandler subagents;                                     // subagents, inspect-subagent
    VerbHandler history;                                       // history
    VerbHandler slash_commands;                                // slash-commands
    VerbHandler list;                                          // list
    VerbHandler new_session;                                   // new
    VerbHandler session_set_worktree;                          // session-set-worktree
    VerbHandler session_set_hook;                              // session-set-hook
    VerbHandler focus;                                         // focus
    SessionVerbHandler page;                                   // page
    SessionVerbHandler discard_empty;                          // discard-empty
    SessionVerbHandler delete_empty;                           // delete-empty
    SessionVerbHandler archive;                                // archive
    SessionVerbHandler restore;                                // restore
    SessionVerbHandler remove;                                 // delete
    SessionVerbHandler send;                                   // send
};

}  // namespace brelk::host::links
