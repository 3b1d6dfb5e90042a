#pragma once

// Session worktrees below `<root>/.worktrees`: creating one (name, branch, base
// branch, the exclude entry, the recorded base), removing one (refusals, folder
// links detached first, optional branch deletion), and the two file-system steps
// the cleaners share. Blocking.

#include <cstdint>
#include <string>
#include <vector>

#include "brelk/common/error.hpp"
#include "brelk/tov_contracts/git_records.hpp"
#include "brelk/tov_contracts/git_requests.hpp"
#include "brelk/tov_contracts/session_view.hpp"
#include "brelk/tov_git/porcelain.hpp"

namespace brelk::git {

// The folder name for a worktree request: letters, digits, '.' and '_' kept, other
// runs one '-', at most 64 characters; "wt-" and six random hex digits when nothing is left.
std::string worktree_slug(std::string_view name);

// The view of the new worktree, or the refusal's text.
Result<tov::GitWorktreeView> create_worktree(GitService& service, const std::string& project_folder,
                                             const tov::GitWorktreeCreateRequest& request);

// How a removal that kept the branch (its commits are held nowhere else) begins its output.
inline constexpr std::string_view kept_branch_prefix = "Worktree removed, but branch '";

// Counts what the removal would lose first and goes ahead only when that is nothing or
// exactly what `confirmed_lost_commits` agreed to; a worktree on a branch can always go
// with the branch kept.
Result<tov::GitActionResult> remove_worktree(GitService& service, const std::string& project_folder,
                                             const tov::GitRemoveWorktreeRequest& request,
                                             const std::vector<tov::SessionView>& sessions);

// True when a live, busy session works in `folder` (exact real paths).
bool has_active_session_in(const std::vector<tov::SessionView>& sessions,
                           const std::string& folder);

// Removes every link inside the tree (never following one) so that a recursive
// delete stays inside it; refuses a folder that is itself a link.
Status detach_directory_links(const std::string& folder);

// Deletes the tree (links skipped) and gives the bytes of the files deleted.
std::uint64_t remove_tree_counting(const std::string& folder);

// How long `git worktree remove` may take on `folder`: it deletes every entry of the tree,
// so 30 s and 5 ms for each entry (ignored folders too), counted by reading the folders
// without following a link. A missing folder gets the 30 s.
std::uint64_t removal_limit_ms(const std::string& folder);

}  // namespace brelk::git
