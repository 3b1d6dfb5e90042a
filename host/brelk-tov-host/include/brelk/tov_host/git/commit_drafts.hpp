#pragma once

// The commit drafts that the commit form shows, per project and worktree, in
// memory only: a restart of the host forgets them. One counter numbers every draft
// of every project.
//
//     auto stored = drafts.set("/p", "/p/.worktrees/a", "Fix", "Details");  // revision 1
//     auto shown = drafts.project_drafts("/P");                             // ASCII case ignored

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "brelk/tov_contracts/project_records.hpp"

namespace brelk::host::git {

class CommitDraftTable {
  public:
    // Stores the draft of a worktree of a project (both paths normalized) under
    // their ASCII-lower-cased keys, replacing an earlier one; its revision is the
    // raised counter. Returns the stored draft.
    tov::GitCommitDraft set(std::string_view project, std::string_view worktree_path,
                            std::string title, std::string description);
    // Removes the draft of a worktree (ASCII case ignored), and the project's entry
    // when it empties. True when a draft was removed.
    bool remove(std::string_view project, std::string_view worktree_path);
    // The drafts of the project, by worktree key.
    std::vector<tov::GitCommitDraft> project_drafts(std::string_view project) const;

  private:
    mutable std::mutex mutex_;
    std::map<std::string, std::map<std::string, tov::GitCommitDraft>, std::less<>> drafts_;
    std::uint64_t counter_ = 0;
};

}  // namespace brelk::host::git
