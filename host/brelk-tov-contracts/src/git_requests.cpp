// Field tables of the Git and role-skill requests.
#include "brelk/tov_contracts/git_requests.hpp"

#include "brelk/common/text.hpp"
#include "brelk/tov_contracts/codec_fields.hpp"

namespace brelk::tov {
namespace {

using codec::field;
using codec::required;

constexpr codec::Field kCreate[] = {
    field<&GitWorktreeCreateRequest::branch>("branch", required),
    field<&GitWorktreeCreateRequest::base_branch>("baseBranch"),
    field<&GitWorktreeCreateRequest::name>("name"),
    field<&GitWorktreeCreateRequest::existing_branch>("existingBranch"),
};
constexpr codec::RecordSpec kCreateSpec{"GitWorktreeCreateRequest", kCreate};

constexpr codec::Field kMerge[] = {
    field<&GitMergeRequest::worktree_path>("worktreePath", required),
    field<&GitMergeRequest::strategy>("strategy", required),
    field<&GitMergeRequest::target_branch>("targetBranch"),
    field<&GitMergeRequest::commit_message>("commitMessage"),
    field<&GitMergeRequest::remove_after_merge>("removeAfterMerge"),
    field<&GitMergeRequest::delete_branch_after_merge>("deleteBranchAfterMerge"),
    field<&GitMergeRequest::confirmed_lost_commits>("confirmedLostCommits"),
};
constexpr codec::RecordSpec kMergeSpec{"GitMergeRequest", kMerge};

constexpr codec::Field kRemove[] = {
    field<&GitRemoveWorktreeRequest::worktree_path>("worktreePath", required),
    field<&GitRemoveWorktreeRequest::delete_branch>("deleteBranch"),
    field<&GitRemoveWorktreeRequest::force>("force"),
    field<&GitRemoveWorktreeRequest::confirmed_lost_commits>("confirmedLostCommits"),
};
constexpr codec::RecordSpec kRemoveSpec{"GitRemoveWorktreeRequest", kRemove};

constexpr codec::Field kClean[] = {
    field<&GitCleanArtifactsRequest::worktree_path>("worktreePath", required),
    field<&GitCleanArtifactsRequest::relative_paths>("relativePaths"),
};
constexpr codec::RecordSpec kCleanSpec{"GitCleanArtifactsRequest", kClean};

constexpr codec::Field kScratch[] = {
    field<&GitScratchCleanRequest::session_id>("sessionId"),
    field<&GitScratchCleanRequest::all_inactive>("allInactive"),
};
constexpr codec::RecordSpec kScratchSpec{"GitScratchCleanRequest", kScratch};

constexpr codec::Field kAction[] = {
    field<&GitActionRequest::worktree_path>("worktreePath", required),
    field<&GitActionRequest::branch>("branch"),
    field<&GitActionRequest::create_branch>("createBranch"),
    field<&GitActionRequest::message>("message"),
    field<&GitActionRequest::paths>("paths"),
    field<&GitActionRequest::stage_all>("stageAll"),
    field<&GitActionRequest::untracked>("untracked"),
    field<&GitActionRequest::sha>("sha"),
};
constexpr codec::RecordSpec kActionSpec{"GitActionRequest", kAction};

constexpr codec::Field kDraft[] = {
    field<&GitCommitDraftRequest::worktree_path>("worktreePath", required),
    field<&GitCommitDraftRequest::title>("title"),
    field<&GitCommitDraftRequest::description>("description"),
};
constexpr codec::RecordSpec kDraftSpec{"GitCommitDraftRequest", kDraft};

constexpr codec::Field kSkillWrite[] = {
    field<&RoleSkillWriteRequest::role>("role", required),
    field<&RoleSkillWriteRequest::name>("name", required),
    field<&RoleSkillWriteRequest::content>("content"),
};
constexpr codec::RecordSpec kSkillWriteSpec{"RoleSkillWriteRequest", kSkillWrite};

constexpr codec::Field kSkillReset[] = {
    field<&RoleSkillResetRequest::role>("role", required),
    field<&RoleSkillResetRequest::name>("name", required),
};
constexpr codec::RecordSpec kSkillResetSpec{"RoleSkillResetRequest", kSkillReset};

}  // namespace

BRELK_TOV_CODEC_RECORD(GitWorktreeCreateRequest, kCreateSpec)
BRELK_TOV_CODEC_RECORD(GitMergeRequest, kMergeSpec)
BRELK_TOV_CODEC_RECORD(GitRemoveWorktreeRequest, kRemoveSpec)
BRELK_TOV_CODEC_RECORD(GitCleanArtifactsRequest, kCleanSpec)
BRELK_TOV_CODEC_RECORD(GitScratchCleanRequest, kScratchSpec)
BRELK_TOV_CODEC_RECORD(GitActionRequest, kActionSpec)
BRELK_TOV_CODEC_RECORD(GitCommitDraftRequest, kDraftSpec)
BRELK_TOV_CODEC_RECORD(RoleSkillWriteRequest, kSkillWriteSpec)
BRELK_TOV_CODEC_RECORD(RoleSkillResetRequest, kSkillResetSpec)

Status GitCommitDraftRequest::check_text() const {
    constexpr std::size_t kMaxTitle = 256;
    constexpr std::size_t kMaxDescription = 8192;
    namespace text = common::text;
    if (text::is_blank(title)) return fail(ErrorKind::Input, "Commit title is required.");
    if (text::scalar_count(title) > kMaxTitle)
        return fail(ErrorKind::Input,
                    "Commit title exceeds " + std::to_string(kMaxTitle) + " characters.");
    if (text::has_control(title))
        return fail(ErrorKind::Input,
                    "Commit title must be a single line without control characters.");
    if (text::scalar_count(description) > kMaxDescription)
        return fail(ErrorKind::Input, "Commit description exceeds " +
                                          std::to_string(kMaxDescription) + " characters.");
    if (description.find('\0') != std::string::npos)
        return fail(ErrorKind::Input, "Commit description cannot contain null characters.");
    return {};
}

Status RoleSkillWriteRequest::check_content() const {
    constexpr std::size_t kMaxContent = 65536;
    if (content.empty()) return fail(ErrorKind::Input, "Skill content cannot be empty.");
    if (common::text::utf16_length(content) > kMaxContent)
        return fail(ErrorKind::Input, "Skill content exceeds 65536 characters.");
    return {};
}

}  // namespace brelk::tov
