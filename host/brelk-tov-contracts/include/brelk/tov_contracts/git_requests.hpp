#pragma once

// The arguments of the Git and role-skill verbs, each one key of a command.
// Member initialisers are the defaults of a read that leaves the key out; keys
// marked required fail the read when absent.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brelk/common/error.hpp"
#include "brelk/tov_contracts/codec.hpp"

namespace brelk::tov {

// `gitCreateWorktree` of "git-worktree-create".
struct GitWorktreeCreateRequest {
    std::string branch;  // required
    std::optional<std::string> base_branch;
    std::optional<std::string> name;
    bool existing_branch = false;  // check out `branch` instead of creating it

    void serialize(std::string& out) const;
    static Result<GitWorktreeCreateRequest> deserialize(std::string_view json);
    friend bool operator==(const GitWorktreeCreateRequest&,
                           const GitWorktreeCreateRequest&) = default;
};

// `gitMerge` of "git-worktree-merge".
struct GitMergeRequest {
    std::string worktree_path;  // required
    // required: "squash", "ff-only", any other word makes a merge commit
    std::string strategy;
    std::optional<std::string> target_branch;
    std::optional<std::string> commit_message;
    bool remove_after_merge = false;
    bool delete_branch_after_merge = false;
    // With the removal: how many commits that no other ref holds the person agreed to
    // lose with the branch (a squash leaves all of the branch's own).
    std::optional<std::int32_t> confirmed_lost_commits;

    void serialize(std::string& out) const;
    static Result<GitMergeRequest> deserialize(std::string_view json);
    friend bool operator==(const GitMergeRequest&, const GitMergeRequest&) = default;
};

// `gitRemoveWorktree` of "git-worktree-remove".
struct GitRemoveWorktreeRequest {
    std::string worktree_path;  // required
    bool delete_branch = false;
    bool force = false;
    // How many commits of the branch that no other branch holds the person agreed to
    // lose; a branch holding more than that is kept.
    std::optional<std::int32_t> confirmed_lost_commits;

    void serialize(std::string& out) const;
    static Result<GitRemoveWorktreeRequest> deserialize(std::string_view json);
    friend bool operator==(const GitRemoveWorktreeRequest&,
                           const GitRemoveWorktreeRequest&) = default;
};

// `gitCleanArtifacts` of "git-artifacts-clean".
struct GitCleanArtifactsRequest {
    std::string worktree_path;  // required
    std::vector<std::string> relative_paths;

    void serialize(std::string& out) const;
    static Result<GitCleanArtifactsRequest> deserialize(std::string_view json);
    friend bool operator==(const GitCleanArtifactsRequest&,
                           const GitCleanArtifactsRequest&) = default;
};

// `gitScratchClean` of "git-scratch-clean". A command without it cleans every
// inactive session; an object without `allInactive` reads false.
struct GitScratchCleanRequest {
    std::optional<std::string> session_id;
    bool all_inactive = false;

    void serialize(std::string& out) const;
    static Result<GitScratchCleanRequest> deserialize(std::string_view json);
    friend bool operator==(const GitScratchCleanRequest&, const GitScratchCleanRequest&) = default;
};

// `gitAction` of "git-switch-branch", "git-commit", "git-discard", "git-push"
// and "git-commit-diff".
struct GitActionRequest {
    std::string worktree_path;  // required
    std::optional<std::string> branch;
    bool create_branch = false;
    std::optional<std::string> message;
    std::optional<std::vector<std::string>> paths;
    bool stage_all = false;
    bool untracked = false;
    std::optional<std::string> sha;

    void serialize(std::string& out) const;
    static Result<GitActionRequest> deserialize(std::string_view json);
    friend bool operator==(const GitActionRequest&, const GitActionRequest&) = default;
};

// `gitCommitDraft` of "git-commit-draft-set".
struct GitCommitDraftRequest {
    std::string worktree_path;  // required
    std::string title;
    std::string description;

    // The checks of the draft's texts before it is stored (characters counted
    // as Unicode scalar values): a title that is not blank, one line without
    // control characters, at most 256 characters; a description of at most 8192
    // characters without NUL. An Input error with the refusal's text.
    Status check_text() const;

    void serialize(std::string& out) const;
    static Result<GitCommitDraftRequest> deserialize(std::string_view json);
    friend bool operator==(const GitCommitDraftRequest&, const GitCommitDraftRequest&) = default;
};

// `roleSkillWrite` of "project-role-skill-save".
struct RoleSkillWriteRequest {
    std::string role;  // required
    std::string name;  // required
    std::string content;

    // The content "project-role-skill-save" stores: not empty and at most 65536
    // characters. An Input error with the refusal's text.
    Status check_content() const;

    void serialize(std::string& out) const;
    static Result<RoleSkillWriteRequest> deserialize(std::string_view json);
    friend bool operator==(const RoleSkillWriteRequest&, const RoleSkillWriteRequest&) = default;
};

// `roleSkillReset` of "project-role-skill-reset".
struct RoleSkillResetRequest {
    std::string role;  // required
    std::string name;  // required

    void serialize(std::string& out) const;
    static Result<RoleSkillResetRequest> deserialize(std::string_view json);
    friend bool operator==(const RoleSkillResetRequest&, const RoleSkillResetRequest&) = default;
};

bool read_json(codec::Reader& r, GitWorktreeCreateRequest& v);
void write_json(codec::Writer& w, const GitWorktreeCreateRequest& v);
bool read_json(codec::Reader& r, GitMergeRequest& v);
void write_json(codec::Writer& w, const GitMergeRequest& v);
bool read_json(codec::Reader& r, GitRemoveWorktreeRequest& v);
void write_json(codec::Writer& w, const GitRemoveWorktreeRequest& v);
bool read_json(codec::Reader& r, GitCleanArtifactsRequest& v);
void write_json(codec::Writer& w, const GitCleanArtifactsRequest& v);
bool read_json(codec::Reader& r, GitScratchCleanRequest& v);
void write_json(codec::Writer& w, const GitScratchCleanRequest& v);
bool read_json(codec::Reader& r, GitActionRequest& v);
void write_json(codec::Writer& w, const GitActionRequest& v);
bool read_json(codec::Reader& r, GitCommitDraftRequest& v);
void write_json(codec::Writer& w, const GitCommitDraftRequest& v);
bool read_json(codec::Reader& r, RoleSkillWriteRequest& v);
void write_json(codec::Writer& w, const RoleSkillWriteRequest& v);
bool read_json(codec::Reader& r, RoleSkillResetRequest& v);
void write_json(codec::Writer& w, const RoleSkillResetRequest& v);

}  // namespace brelk::tov
