#pragma once

// The `git-` verbs of the local API: selects the verb, checks the request part it
// needs, runs it and answers a reply whose Git parts are filled, or a failure text
// (the error's message) that becomes the command's error. Refusals on the
// repository itself are results with `succeeded` false inside the reply.
//
//     GitHubAccess hub{.project_sessions = ..., .remove_commit_draft = ..., .publish_change = ...};
//     auto reply = handle_git_command(service, hub, "/work/app", command);
//
// Blocking: the session hub calls it on the blocking pool.

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brelk/common/error.hpp"
#include "brelk/tov_contracts/command_reply.hpp"
#include "brelk/tov_contracts/session_view.hpp"
#include "brelk/tov_contracts/tov_command.hpp"
#include "brelk/tov_git/service.hpp"

namespace brelk::git {

// What the verbs need of the session hub.
struct GitHubAccess {
    // Copies of the project's live sessions, taken once per command.
    std::function<std::vector<tov::SessionView>(const std::string& project)> project_sessions;
    // Removes a worktree's commit draft under the hub's lock, and the project's map when
    // it empties (keys: absolute folders in ASCII lower case); true when an entry went.
    std::function<bool(const std::string& project_key, const std::string& worktree_key)>
        remove_commit_draft;
    // Raises the hub revision and wakes the event-stream subscribers.
    std::function<void()> publish_change;
    // Told of every worktree folder a verb removed (absolute), so that the sessions
    // that worked there are not left on a folder that is gone.
    std::function<void(const std::string& folder)> worktree_removed;
};

// Runs the verb the command names; an unknown verb fails with "Unknown git command '<verb>'.".
Result<tov::CommandReply> handle_git_command(GitService& service, const GitHubAccess& hub,
                                             const std::string& project,
                                             const tov::TovCommand& command);

// The verbs handle_git_command serves, in its table's order.
std::span<const std::string_view> git_verb_names();

}  // namespace brelk::git
