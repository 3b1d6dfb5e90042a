#pragma once

// Whether merging a worktree's head into its base would be clean, would conflict
// (and where) or would change nothing, asked of git without touching any worktree.

#include <string>
#include <vector>

#include "brelk/tov_git/process.hpp"

namespace brelk::git {

struct MergePreview {
    std::string status;  // "clean", "conflict", "merged-squash" or "unknown"
    std::vector<std::string> conflict_files;
    friend bool operator==(const MergePreview&, const MergePreview&) = default;
};

MergePreview merge_preview(GitService& service, const GitInstall& install,
                           const std::string& folder, const std::string& base,
                           const std::string& head);

}  // namespace brelk::git
