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
    for (const auto& branch : change.deleted_branches) {
        if (!plain_branch(branch))
            return fail(ErrorKind::Input, "'" + branch + "' is not a branch name git can take.");
        args.push_back("refs/heads/" + branch);
    }
    for (const auto& tip : change.tips) {
        if (tip.starts_with('-'))
            return fail(ErrorKind::Input, "'" + tip + "' is not a commit git can take.");
        args.push_back(tip);
    }
    if (args.size() == 2) return 0u;
    args.emplace_back("--not");
    // Exclusions apply to the next ref option only; the names carry no pattern characters,
    // so each excludes exactly its own branch.
    for (const auto& branch : change.deleted_branches) args.push_back("--exclude=" + branch);
    args.insert(args.end(), {"--branches", "--tags", "--remotes", "--"});
    const auto out =
        process::run_git(service, process::GitCommand::make(root, std::move(args)), install);
    const auto counted = text::trim(out.stdout_text);
    std::uint32_t count = 0;
    bool digits = out.ok() && !counted.empty() && counted.size() <= 9;
    for (const char c : counted) {
        if (c < '0' || c > '9') {
            digits = false;
            break;
        }
        count = count * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (!digits) {
        return fail(ErrorKind::Conflict,
                    out.ok() ? "git gave no count" : process::failure_text(out));
    }
    return count;
}

bool loss_agreed(std::uint32_t lost, std::optional<std::int32_t> confirmed) {
    return lost == 0 ||
           (confirmed && *confirmed >= 0 && static_cast<std::uint32_t>(*confirmed) == lost);
}

std::optional<std::string> head_move_refusal(GitService& service, const GitInstall& install,
                                             const std::string& root, const std::string& worktree) {
    for (const auto& entry : list_worktrees(service, install, root)) {
        if (!detail::same_real_path(entry.path, worktree)) continue;
        const auto lost = lost_commits(service, install, root, head_move_change(entry));
        if (!lost) {
            return "HEAD was kept where it is: the commits only it holds could not be counted (" +
                   lost.error().message + ").";
        }
        if (*lost == 0) return std::nullopt;
        return "HEAD was kept where it is: it is detached on " + commit_count_text(*lost) +
               " that no branch, tag or remote has, and switching would leave them behind. "
               "Create a new branch here first to keep them.";
    }
    return std::nullopt;
}

std::string commit_count_text(std::uint32_t count) {
    return std::to_string(count) + (count == 1 ? " commit" : " commits");
}

}  // namespace brelk::git
