#pragma once

// The verbs behind handle_git_command and the steps they share.

#include <functional>
#include <string>
#include <vector>

#include "brelk/common/error.hpp"
#include "brelk/tov_contracts/command_reply.hpp"
#include "brelk/tov_contracts/local.hpp"
#include "brelk/tov_contracts/tov_command.hpp"
#include "brelk/tov_git/commands.hpp"
#include "brelk/tov_git/process.hpp"

namespace brelk::git::verbs {

// One call: the service, the hub, the absolute project folder and the session list
// taken at the start.
struct Call {
    GitService& service;
    const GitHubAccess& hub;
    std::string project;
    std::vector<tov::SessionView> sessions;
};

// The installation and the repository root of the project.
struct Repo {
    GitInstall install;
    std::string root;
};

using Reply = Result<tov::CommandReply>;

// Tells the hub that a verb removed the worktree `folder`.
inline void report_removed(const Call& call, const std::string& folder) {
    if (call.hub.worktree_removed) call.hub.worktree_removed(tov::local::absolute_path(folder));
}

// Locates git, then the root; their texts are the command's error.
Result<Repo> open_repo(const Call& call);
tov::GitActionResult action_failure(std::string message);
tov::GitActionResult action_success(std::string output);
// Why git refused to make a commit, in the program's words where git lacks the author's
// name and email (what to set and how); `then` says how to go on. Otherwise git's own text.
std::string commit_failure_text(const GitOutput& out, std::string_view then);
// A command that changes the repository: trust was checked by the verb.
process::GitCommand changing(std::string cwd, std::vector<std::string> args,
                             std::uint64_t timeout_ms = 15'000);
// Where a relative path given by the desktop lies below a worktree.
enum class Placement { Inside, Outside, Missing };
struct Contained {
    Placement placement = Placement::Outside;
    std::string path;  // the worktree's real path joined with the normalized relative path
};
// Resolves `relative` below the worktree's real path; a path that climbs out or
// passes through a symbolic link (every component but the last) is Outside, one
// whose parent folders do not all exist is Missing.
Contained contained_path(const std::string& worktree, const std::string& relative);

// The checks in front of a verb that changes one worktree: trust (a refusal is a
// failed result), git and the root (their texts are the command's error), then the
// worktree the request names (unknown: a failed result); then the verb's own steps.
using WorktreeBody =
    std::function<tov::GitActionResult(const Repo& repo, const std::string& worktree)>;
Result<tov::GitActionResult> on_worktree(const Call& call, const std::string& worktree_path,
                                         const WorktreeBody& body);

// A reply holding only a fresh repository snapshot (none when git could not give one).
tov::CommandReply snapshot_reply(const Call& call);

Reply set_base(const Call& call, const tov::TovCommand& command);
Reply inspect(const Call& call);
Reply worktree_create(const Call& call, const tov::GitWorktreeCreateRequest& request);
Reply worktree_remove(const Call& call, const tov::GitRemoveWorktreeRequest& request);
Reply worktree_clean_merged(const Call& call);
Reply worktree_merge(const Call& call, const tov::GitMergeRequest& request);
Reply switch_branch(const Call& call, const tov::GitActionRequest& request);
Reply commit(const Call& call, const tov::GitActionRequest& request);
Reply discard(const Call& call, const tov::GitActionRequest& request);
Reply push(const Call& call, const tov::GitActionRequest& request);
Reply artifacts_clean(const Call& call, const tov::GitCleanArtifactsRequest& request);
Reply scratch_clean(const Call& call, const std::optional<tov::GitScratchCleanRequest>& request);
Reply detail(const Call& call, const std::optional<std::string>& working_directory);
Reply commit_diff(const Call& call, const tov::GitActionRequest& request);

}  // namespace brelk::git::verbs
