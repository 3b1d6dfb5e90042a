#include "brelk/common/text.hpp"
#include "brelk/tov_contracts/local.hpp"
#include "brelk/tov_contracts/tov_text.hpp"
#include "brelk/tov_git/inspection.hpp"
#include "brelk/tov_git/merge_preview.hpp"
#include "brelk/tov_git/reachability.hpp"
#include "brelk/tov_git/repository.hpp"
#include "brelk/tov_git/worktrees.hpp"
#include "real_path.hpp"
#include "verbs.hpp"

namespace brelk::git::verbs {
namespace text = common::text;

namespace {

tov::GitMergeResult merge_failure(std::string summary) {
    tov::GitMergeResult result;
    result.summary = std::move(summary);
    return result;
}

using detail::same_real_path;

// Everything the merge does between the checks and the reply; nothing but the
// locating of git and the root fails the command.
Result<tov::GitMergeResult> merge(const Call& call, const tov::GitMergeRequest& request) {
    if (!service::is_trusted(call.service, call.project)) {
        return merge_failure(tov::tov_text::text("WorkspaceTrustRequired"));
    }
    const std::string requested_target(request.target_branch ? text::trim(*request.target_branch)
                                                             : "");
    // A target git could read as an option never reaches its command line.
    if (requested_target.starts_with('-')) return merge_failure("Branch name is required.");
    auto repo = open_repo(call);
    if (!repo) return std::unexpected(repo.error());
    const auto& root = repo->root;
    const auto& install = repo->install;

    const auto source = tov::local::absolute_path(request.worktree_path);
    if (same_real_path(source, root))
        return merge_failure("Cannot merge the main worktree into itself.");
    std::optional<WorktreeEntry> entry;
    auto worktrees = list_worktrees(call.service, install, root);
    if (!worktrees) return merge_failure("Nothing was merged: " + worktrees.error().message);
    for (auto& listed : *worktrees) {
        if (same_real_path(listed.path, source)) {
            entry = std::move(listed);
            break;
        }
    }
    if (!entry || entry->detached || entry->branch.empty()) {
        return merge_failure("Worktree branch is detached or not found.");
    }
    const auto& branch = entry->branch;
    if (has_active_session_in(call.sessions, source) ||
        has_active_session_in(call.sessions, root)) {
        return merge_failure(
            "Wait for active agent sessions in the source and main worktrees to finish before "
            "merging.");
    }
    const auto main_read = status(call.service, install, root, true);
    if (!main_read) return merge_failure("Nothing was merged: " + main_read.error().message);
    const auto& main_status = *main_read;
    if (!main_status.entries.empty()) {
        return merge_failure("Main worktree has " + std::to_string(main_status.entries.size()) +
                             " uncommitted change(s). Commit or discard them first.");
    }
    const auto source_read = status(call.service, install, source, true);
    if (!source_read) return merge_failure("Nothing was merged: " + source_read.error().message);
    const auto& source_status = *source_read;
    if (!source_status.entries.empty()) {
        return merge_failure("Worktree '" + branch + "' has " +
                             std::to_string(source_status.entries.size()) +
                             " uncommitted change(s). Commit or discard them first.");
    }
    const auto target = requested_target.empty() ? main_status.head : requested_target;
    if (target.empty() || target == "(detached)")
        return merge_failure("Main worktree is in detached HEAD state.");

    const auto preview = merge_preview(call.service, install, root, target, branch);
    if (preview.status == "conflict") {
        auto result = merge_failure("Merge conflicts detected in " +
                                    std::to_string(preview.conflict_files.size()) + " file(s).");
        result.has_conflicts = true;
        result.conflict_files = preview.conflict_files;
        return result;
    }
    if (main_status.head != target) {
        if (auto refused = head_move_refusal(call.service, install, root, root))
            return merge_failure(std::move(*refused));
        const auto switched =
            process::run_git(call.service, changing(root, {"switch", target}), install);
        if (!switched.ok()) return merge_failure(process::failure_text(switched));
    }

    auto strategy = text::ascii_lower(text::trim(request.strategy));
    if (strategy.empty()) strategy = "squash";
    std::string message(request.commit_message ? text::trim(*request.commit_message) : "");
    if (message.empty()) message = "Merge branch '" + branch + "' into " + target;
    std::vector<std::vector<std::string>> runs;
    if (strategy == "squash") {
        runs = {{"merge", "--squash", branch}, {"commit", "-m", message}};
    } else if (strategy == "ff-only") {
        runs = {{"merge", "--ff-only", branch}};
    } else {
        runs = {{"merge", "--no-ff", branch, "-m", message}};
    }
    GitOutput last;
    for (auto& args : runs) {
        const bool is_commit = args.front() == "commit";
        last = process::run_git(call.service, changing(root, std::move(args), 60'000), install);
        if (!last.ok()) {
            // A squash stages everything before its commit: nothing is undone, so the
            // person is told where the changes wait.
            const bool staged = strategy == "squash" && is_commit;
            auto result = merge_failure(commit_failure_text(
                last, staged ? "The changes of '" + branch +
                                   "' are staged in the main worktree "
                                   "(nothing was undone): commit them there once it is set, "
                                   "then remove the worktree."
                             : "Nothing was merged; merge again once it is set."));
            result.output = last.stdout_text + "\n" + last.stderr_text;
            return result;
        }
    }
    tov::GitMergeResult result;
    std::string kept_note;
    result.commit_sha = rev_parse_head(call.service, install, root);
    if (request.remove_after_merge) {
        tov::GitRemoveWorktreeRequest removal{source, request.delete_branch_after_merge,
                                              strategy == "squash", request.confirmed_lost_commits};
        const auto removed = remove_worktree(call.service, call.project, removal, call.sessions);
        if (removed && removed->succeeded && removed->removed_count > 0) {
            report_removed(call, source);
            if (removed->output.starts_with(kept_branch_prefix)) kept_note = removed->output;
        } else {
            kept_note =
                "The worktree was kept: " +
                (removed ? removed->error.value_or(removed->output) : removed.error().message);
        }
    } else {
        service::invalidate_ignored_cache(call.service, std::nullopt);
        service::bump_revision(call.service);
    }
    result.succeeded = true;
    result.summary = "Merged '" + branch + "' into '" + target + "' (" + strategy + ").";
    if (!kept_note.empty()) result.summary += " " + kept_note;
    result.output = std::string(text::trim(last.stdout_text));
    return result;
}

}  // namespace

Reply worktree_merge(const Call& call, const tov::GitMergeRequest& request) {
    auto result = merge(call, request);
    if (!result) return std::unexpected(result.error());
    auto reply = snapshot_reply(call);
    reply.git_merge_result = std::move(*result);
    return reply;
}

}  // namespace brelk::git::verbs
