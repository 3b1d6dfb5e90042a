#include "brelk/tov_contracts/tov_text.hpp"
#include "brelk/tov_git/inspection.hpp"
#include "brelk/tov_git/worktrees.hpp"
#include "verbs.hpp"

namespace brelk::git::verbs {

Reply worktree_create(const Call& call, const tov::GitWorktreeCreateRequest& request) {
    auto created = create_worktree(call.service, call.project, request);
    if (!created) return std::unexpected(created.error());
    auto reply = snapshot_reply(call);
    reply.id = created->path;
    return reply;
}

Reply worktree_remove(const Call& call, const tov::GitRemoveWorktreeRequest& request) {
    auto removed = remove_worktree(call.service, call.project, request, call.sessions);
    if (!removed) return std::unexpected(removed.error());
    if (removed->succeeded) report_removed(call, request.worktree_path);
    auto reply = snapshot_reply(call);
    reply.git_action_result = std::move(*removed);
    return reply;
}

namespace {

bool removable(const tov::GitWorktreeView& view) {
    if (view.is_main || view.dirty_files != 0 || view.untracked_files != 0) return false;
    if (view.merge_status != "merged" && view.merge_status != "merged-squash") return false;
    for (const auto& owner : view.owners) {
        if (owner.active) return false;
    }
    return true;
}

}  // namespace

Reply worktree_clean_merged(const Call& call) {
    // What is removed is chosen from a snapshot: one git could not read removes nothing.
    auto read = repository_snapshot(call.service, call.project, call.sessions);
    if (!read) return std::unexpected(read.error());
    auto snapshot = std::move(*read);
    tov::CommandReply reply;
    if (!service::is_trusted(call.service, call.project)) {
        reply.git_action_result = action_failure(tov::tov_text::text("WorkspaceTrustRequired"));
    } else if (!snapshot.is_git_repo) {
        reply.git_action_result = action_failure("Not a Git repository.");
    } else {
        std::int32_t count = 0;
        std::int32_t kept = 0;
        std::int64_t freed = 0;
        for (const auto& view : snapshot.worktrees) {
            if (!removable(view)) continue;
            const bool squashed = view.merge_status == "merged-squash";
            // Nothing is confirmed here: a branch whose commits no other ref holds (a
            // squash-merged one) is kept, and only its worktree goes.
            const tov::GitRemoveWorktreeRequest request{view.path, true, squashed};
            const auto removed =
                remove_worktree(call.service, call.project, request, call.sessions);
            if (!removed || !removed->succeeded || removed->removed_count == 0) continue;
            report_removed(call, view.path);
            ++count;
            if (removed->output.starts_with(kept_branch_prefix)) ++kept;
            freed += removed->freed_bytes;
        }
        std::string output = count > 0 ? "Removed " + std::to_string(count) + " worktree(s)."
                                       : "No merged clean worktrees to remove.";
        if (kept > 0) {
            output += " Kept " + std::to_string(kept) +
                      " branch(es) holding commits that no other branch, tag or remote has; "
                      "delete them from their cards to let those commits go.";
        }
        auto result = action_success(std::move(output));
        result.removed_count = count;
        result.freed_bytes = freed;
        reply.git_action_result = std::move(result);
        if (count > 0) {
            auto after = repository_snapshot(call.service, call.project, call.sessions);
            if (!after) return reply;
            snapshot = std::move(*after);
        }
    }
    reply.git_repo = std::move(snapshot);
    return reply;
}

}  // namespace brelk::git::verbs
