#pragma once

// The built-in SKILL.md texts of the "git" role, line feeds only.

#include <string_view>

namespace brelk::host::stores::role_skill_texts {

extern const std::string_view kCommitDraft;
extern const std::string_view kMergeWorktree;
extern const std::string_view kOvernightSummary;
extern const std::string_view kResolveConflicts;

}  // namespace brelk::host::stores::role_skill_texts
