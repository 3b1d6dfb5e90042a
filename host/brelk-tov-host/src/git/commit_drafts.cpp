#include "brelk/tov_host/git/commit_drafts.hpp"

#include "brelk/common/text.hpp"

namespace brelk::host::git {

tov::GitCommitDraft CommitDraftTable::set(std::string_view project, std::string_view worktree_path,
                                          std::string title, std::string description) {
    const std::lock_guard lock(mutex_);
    tov::GitCommitDraft draft;
    draft.worktree_path = std::string(worktree_path);
    draft.title = std::move(title);
    draft.description = std::move(description);
    draft.revision = static_cast<std::int64_t>(++counter_);
    drafts_[common::text::ascii_lower(project)][common::text::ascii_lower(worktree_path)] = draft;
    return draft;
}

bool CommitDraftTable::remove(std::string_view project, std::string_view worktree_path) {
    const std::lock_guard lock(mutex_);
    const auto found = drafts_.find(common::text::ascii_lower(project));
    if (found == drafts_.end() ||
        found->second.erase(common::text::ascii_lower(worktree_path)) == 0)
        return false;
    if (found->second.empty()) drafts_.erase(found);
    return true;
}

std::vector<tov::GitCommitDraft> CommitDraftTable::project_drafts(std::string_view project) const {
    const std::lock_guard lock(mutex_);
    std::vector<tov::GitCommitDraft> out;
    const auto found = drafts_.find(common::text::ascii_lower(project));
    if (found == drafts_.end()) return out;
    for (const auto& entry : found->second) out.push_back(entry.second);
    return out;
}

}  // namespace brelk::host::git
