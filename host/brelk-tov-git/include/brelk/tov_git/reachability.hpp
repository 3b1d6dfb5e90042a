#pragma once

// What a change to a repository's refs would lose: the commits that would no longer be
// reachable from any branch, tag or remote ref. Every path that removes a worktree,
// deletes a branch or moves a detached HEAD asks here first and goes ahead only when
// nothing is lost or the person agreed to lose exactly that many.
//
//     auto lost = git::lost_commits(service, install, root, git::removal_change(entry, true));
//     if (!lost) return refuse(lost.error().message);   // a count git cannot make is never 0
//     if (!git::loss_agreed(*lost, request.confirmed_lost_commits)) return ask(*lost);
//
// Blocking.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "brelk/common/error.hpp"
#include "brelk/tov_git/porcelain.hpp"

namespace brelk::git {

class GitService;
struct GitInstall;

// What goes away: commits whose holders go (a worktree's HEAD, a branch's tip), the local
// branches and remote-tracking refs that are deleted or moved (short names), and what holds
// commits once the change is made (a branch's new tip, an amended commit's parents).
struct RefChange {
    std::vector<std::string> tips;
    std::vector<std::string> deleted_branches;
    std::vector<std::string> deleted_remotes;
    std::vector<std::string> kept;
};

// A change told by what a git command line does in the folder it runs in, before anything
// is resolved: the names are resolved there, and a ref or revision that does not exist
// holds nothing and loses nothing.
struct PlannedChange {
    std::optional<std::string> removed_worktree;  // a linked worktree that goes; its branch stays
    bool head_moves = false;  // HEAD leaves its commit (a checkout); the branch it is on stays
    std::vector<std::string> dropped_refs;    // full names (refs/heads/, refs/remotes/)
    std::vector<std::string> kept_revisions;  // what holds commits after the change
};

// Removing a worktree takes its HEAD with it; deleting its branch takes the branch too.
// A worktree on a branch whose branch stays loses nothing.
RefChange removal_change(const WorktreeEntry& entry, bool delete_branch);

// Moving HEAD off `head` in a worktree (a switch): only a detached HEAD holds commits
// on its own.
RefChange head_move_change(const WorktreeEntry& entry);

// The number of commits reachable from the change's tips that no remaining branch, tag
// or remote ref reaches. Any git failure is an error.
Result<std::uint32_t> lost_commits(GitService& service, const GitInstall& install,
                                   const std::string& root, const RefChange& change);

// The commits `planned`, made in `folder`, would leave that no remaining branch, tag or
// remote ref reaches. Any git failure, and a ref outside refs/heads/ and refs/remotes/,
// is an error.
Result<std::uint32_t> planned_loss(GitService& service, const GitInstall& install,
                                   const std::string& folder, const PlannedChange& planned);

// True when nothing is lost, or the person agreed to lose exactly `lost` commits.
bool loss_agreed(std::uint32_t lost, std::optional<std::int32_t> confirmed);

// Why the HEAD of the worktree at `worktree` may not move (a switch): it is detached on
// commits nothing else holds, or they could not be counted. Nothing when it may.
std::optional<std::string> head_move_refusal(GitService& service, const GitInstall& install,
                                             const std::string& root, const std::string& worktree);

// "1 commit", "3 commits".
std::string commit_count_text(std::uint32_t count);

// The refusal of a confirmation given for another count than the one git makes now: nothing
// was removed, and the new count is said.
std::string changed_count_text(std::uint32_t lost, std::int32_t confirmed);

}  // namespace brelk::git
