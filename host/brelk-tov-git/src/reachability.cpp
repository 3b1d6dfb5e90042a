#include "brelk/tov_git/reachability.hpp"

#include "brelk/common/text.hpp"
#include "brelk/tov_git/process.hpp"
#include "brelk/tov_git/service.hpp"
#include "real_path.hpp"

namespace brelk::git {
namespace text = common::text;

namespace {

// A branch name git could read as an option, or as a pattern, is never passed on.
bool plain_branch(const std::string& branch) {
    return !branch.empty() && !branch.starts_with('-') &&
           branch.find_first_of("*?[\\") == std::string::npos;
}

}  // namespace

RefChange removal_change(const WorktreeEntry& entry, bool delete_branch) {
    RefChange change;
    const bool on_branch = !entry.detached && !entry.branch.empty();
    if (on_branch && !delete_branch) return change;
    if (!entry.head.empty()) change.tips.push_back(entry.head);
    if (on_branch) change.deleted_branches.push_back(entry.branch);
    return change;
}

RefChange head_move_change(const WorktreeEntry& entry) {
    RefChange change;
    if (entry.detached && !entry.head.empty()) change.tips.push_back(entry.head);
    return change;
}

Result<std::uint32_t> lost_commits(GitService& service, const GitInstall& install,
                                   const std::string& root, const RefChange& change) {
    std::vector<std::string> args{"rev-list", "--count"};
    for (const auto& [names, prefix] : {std::pair{&change.deleted_branches, "refs/heads/"},
                                        std::pair{&change.deleted_remotes, "refs/remotes/"}}) {
        for (const auto& name : *names) {
            if (!plain_branch(name))
                return fail(ErrorKind::Input, "'" + name + "' is not a branch name git can take.");
            args.push_back(prefix + name);
        }
    }
    for (const auto& tip : change.tips) {
        if (tip.starts_with('-'))
            return fail(ErrorKind::Input, "'" + tip + "' is not a commit git can take.");
        args.push_back(tip);
    }
    if (args.size() == 2) return 0u;
    args.emplace_back("--not");
    for (const auto& kept : change.kept) {
        if (kept.starts_with('-'))
            return fail(ErrorKind::Input, "'" + kept + "' is not a commit git can take.");
        args.push_back(kept);
    }
    // Exclusions apply to the next ref option only; the names carry no pattern characters,
    // so each excludes exactly its own ref.
    for (const auto& branch : change.deleted_branches) args.push_back("--exclude=" + branch);
    args.insert(args.end(), {"--branches", "--tags"});
    for (const auto& remote : change.deleted_remotes) args.push_back("--exclude=" + remote);
    args.insert(args.end(), {"--remotes", "--"});
    const auto count = process::parsed(
        process::run_git(service, process::GitCommand::make(root, std::move(args)), install),
        [](std::string_view out) -> std::optional<std::uint32_t> {
            const auto counted = text::trim(out);
            if (counted.empty() || counted.size() > 9 ||
                counted.find_first_not_of("0123456789") != std::string_view::npos)
                return std::nullopt;
            std::uint32_t value = 0;
            for (const char c : counted) value = value * 10 + static_cast<std::uint32_t>(c - '0');
            return value;
        });
    if (!count) return std::unexpected(count.error());
    if (!*count) return fail(ErrorKind::Parse, "git gave no count");
    return **count;
}

namespace {

// The commit `revision` names in `folder`; nothing when it names none.
Result<std::optional<std::string>> commit_of(GitService& service, const GitInstall& install,
                                             const std::string& folder,
                                             const std::string& revision) {
    if (revision.empty() || revision.starts_with('-'))
        return fail(ErrorKind::Input, "'" + revision + "' is not a revision git can take.");
    const auto out =
        process::run_git(service,
                         process::GitCommand::make(
                             folder, {"rev-parse", "--verify", "--quiet", revision + "^{commit}"}),
                         install);
    if (out.code == 1 && text::is_blank(out.stdout_text)) return std::nullopt;
    const auto sha = text::trim(out.stdout_text);
    if (!out.ok() || sha.empty()) return fail(ErrorKind::Conflict, process::failure_text(out));
    return std::string(sha);
}

// The branch HEAD is on in `folder` (its full name); nothing when HEAD is detached.
Result<std::optional<std::string>> head_branch(GitService& service, const GitInstall& install,
                                               const std::string& folder) {
    const auto out = process::run_git(
        service, process::GitCommand::make(folder, {"symbolic-ref", "--quiet", "HEAD"}), install);
    if (out.code == 1) return std::nullopt;
    const auto name = text::trim(out.stdout_text);
    if (!out.ok() || name.empty()) return fail(ErrorKind::Conflict, process::failure_text(out));
    return std::string(name);
}

}  // namespace

Result<std::uint32_t> planned_loss(GitService& service, const GitInstall& install,
                                   const std::string& folder, const PlannedChange& planned) {
    RefChange change;
    const auto drop_ref = [&](const std::string& ref) -> Status {
        std::vector<std::string>* names = nullptr;
        std::string name;
        if (ref.starts_with("refs/heads/")) {
            names = &change.deleted_branches;
            name = ref.substr(11);
        } else if (ref.starts_with("refs/remotes/")) {
            names = &change.deleted_remotes;
            name = ref.substr(13);
        } else {
            return fail(ErrorKind::Input, "'" + ref + "' is not a branch git can count for.");
        }
        const auto tip = commit_of(service, install, folder, ref);
        if (!tip) return std::unexpected(tip.error());
        if (*tip) names->push_back(std::move(name));
        return {};
    };
    if (planned.removed_worktree) {
        const auto listed = list_worktrees(service, install, folder);
        if (!listed) return std::unexpected(listed.error());
        for (std::size_t i = 1; i < listed->size(); ++i) {
            if (!detail::same_real_path((*listed)[i].path, *planned.removed_worktree)) continue;
            for (auto& tip : removal_change((*listed)[i], false).tips)
                change.tips.push_back(std::move(tip));
        }
    }
    if (planned.head_moves) {
        const auto head = commit_of(service, install, folder, "HEAD");
        if (!head) return std::unexpected(head.error());
        const auto branch = head_branch(service, install, folder);
        if (!branch) return std::unexpected(branch.error());
        if (*head && !*branch) change.tips.push_back(**head);
    }
    for (const auto& ref : planned.dropped_refs) {
        if (auto dropped = drop_ref(ref); !dropped) return std::unexpected(dropped.error());
    }
    for (const auto& revision : planned.kept_revisions) {
        const auto kept = commit_of(service, install, folder, revision);
        if (!kept) return std::unexpected(kept.error());
        if (*kept) change.kept.push_back(**kept);
    }
    return lost_commits(service, install, folder, change);
}

bool loss_agreed(std::uint32_t lost, std::optional<std::int32_t> confirmed) {
    return lost == 0 ||
           (confirmed && *confirmed >= 0 && static_cast<std::uint32_t>(*confirmed) == lost);
}

std::optional<std::string> head_move_refusal(GitService& service, const GitInstall& install,
                                             const std::string& root, const std::string& worktree) {
    const auto listed = list_worktrees(service, install, root);
    if (!listed) {
        return "HEAD was kept where it is: the commits only it holds could not be counted (" +
               listed.error().message + ").";
    }
    for (const auto& entry : *listed) {
        if (!detail::same_real_path(entry.path, worktree)) continue;
        const auto lost = lost_commits(service, install, root, head_move_change(entry));
        if (!lost) {
            return "HEAD was kept where it is: the commits only it holds could not be counted (" +
                   lost.error().message + ").";
        }
        if (*lost == 0) return std::nullopt;
        return "HEAD was kept where it is: it is detached on " + commit_count_text(*lost) +
               " that no branch, tag or remote has, and switching would leave them behind. To "
               "keep them, press Terminal on this worktree in the Git tab and run git switch -c "
               "<new-branch> there; then switch again.";
    }
    return std::nullopt;
}

std::string changed_count_text(std::uint32_t lost, std::int32_t confirmed) {
    return "Nothing was removed: it now holds " + commit_count_text(lost) +
           " that no other branch, tag or remote has, not the " + std::to_string(confirmed) +
           " you confirmed. Look at the new count, and confirm again to lose " +
           commit_count_text(lost) + ".";
}

std::string commit_count_text(std::uint32_t count) {
    return std::to_string(count) + (count == 1 ? " commit" : " commits");
}

}  // namespace brelk::git
