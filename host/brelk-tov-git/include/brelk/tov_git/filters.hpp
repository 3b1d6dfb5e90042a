#pragma once

// The selections the inspection and the verbs make out of git's output and the
// session list.

#include <string>
#include <vector>

#include "brelk/tov_contracts/git_records.hpp"
#include "brelk/tov_contracts/session_view.hpp"
#include "brelk/tov_git/porcelain.hpp"

namespace brelk::git {

// The live sessions (not archived, not the project's Git session) working in the
// worktree, compared by real path, in the given order.
std::vector<tov::GitWorktreeOwner> next_worktree_session(
    const std::vector<tov::SessionView>& sessions, const std::string& worktree);
// The paths of unmerged entries.
std::vector<std::string> next_conflicted_path(const std::vector<StatusEntry>& entries);
// The untracked entries.
std::vector<StatusEntry> next_untracked_entry(const std::vector<StatusEntry>& entries);

}  // namespace brelk::git
