#include "brelk/tov_git/inspection.hpp"

#include <future>
#include <limits>

#include "brelk/tov_contracts/local.hpp"
#include "brelk/tov_git/porcelain.hpp"
#include "brelk/tov_git/repository.hpp"
#include "brelk/tov_git/scratch.hpp"
#include "brelk/tov_git/service.hpp"

namespace brelk::git {

namespace {

std::int32_t count32(std::uint64_t n) {
    return static_cast<std::int32_t>(
        std::min<std::uint64_t>(n, std::numeric_limits<std::int32_t>::max()));
}

std::int64_t count64(std::uint64_t n) {
    return static_cast<std::int64_t>(
        std::min<std::uint64_t>(n, std::numeric_limits<std::int64_t>::max()));
}

}  // namespace

Result<tov::GitProjectSummary> inspect_repository(GitService& service,
                                                  const std::string& project_folder,
                                                  const std::vector<tov::SessionView>& sessions) {
    const auto folder = tov::local::absolute_path(project_folder);
    tov::GitProjectSummary summary;
    summary.free_disk_bytes = count64(free_disk_bytes(folder));
    summary.scratch_bytes =
        scratch::usage(service.options().agents_folder, sessions).disposable_bytes;

    if (const auto install = process::locate_git(service); !install) {
        summary.has_dot_git_without_binary = has_dot_git_above(folder);
        summary.git_install_hint = install_hint();
    } else if (const auto root = repo_root(service, *install, folder);
               !root && root.error().kind == ErrorKind::NotFound) {
        summary.git_available = true;
    } else if (!root) {
        // The summary held stays: a failed read is no new state.
        return std::unexpected(root.error());
    } else {
        auto worktrees = std::async(std::launch::async,
                                    [&] { return list_worktrees(service, *install, *root); });
        const auto st = status(service, *install, *root, true);
        const auto listed = worktrees.get();
        if (!st) return std::unexpected(st.error());
        if (!listed) return std::unexpected(listed.error());
        summary.git_available = true;
        summary.is_git_repo = true;
        summary.current_branch = st->head;
        summary.repo_root = *root;
        summary.dirty_files = count32(st->entries.size());
        summary.worktree_count = count32(listed->size());
        summary.ahead_count = count32(st->ahead);
        summary.behind_count = count32(st->behind);
    }
    if (service.store_summary(folder, summary)) service::bump_revision(service);
    return summary;
}

}  // namespace brelk::git
