#include "brelk/tov_git/repository.hpp"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <filesystem>
#include <utility>

#include "brelk/common/text.hpp"
#include "brelk/tov_contracts/local.hpp"
#include "brelk/tov_contracts/tov_text.hpp"
#include "brelk/tov_git/head_files.hpp"
#include "brelk/tov_git/porcelain.hpp"
#include "real_path.hpp"

namespace brelk::git {
namespace text = common::text;

namespace {

bool is_directory(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

using detail::real_path;

}  // namespace

Result<std::string> repo_root(GitService& service, const GitInstall& install,
                              const std::string& folder) {
    const auto absolute = tov::local::absolute_path(folder);
    if (!is_directory(absolute))
        return fail(ErrorKind::NotFound, tov::tov_text::text("NotAGitRepository"));
    // Only git's own answer makes a folder no repository: a git that was slow or failed
    // otherwise says nothing about it.
    auto top = process::parsed(
        process::run_git(service,
                         process::GitCommand::make(absolute, {"rev-parse", "--show-toplevel"}),
                         install),
        [](std::string_view out) { return std::string(text::trim(out)); });
    if (!top) return std::unexpected(top.error());
    if (top->empty()) return fail(ErrorKind::NotFound, tov::tov_text::text("NotAGitRepository"));
    return tov::local::absolute_path(*top);
}

std::optional<std::string> rev_parse_head(GitService& service, const GitInstall& install,
                                          const std::string& folder) {
    if (text::is_blank(folder) || !is_directory(folder)) return std::nullopt;
    // Read from the repository's files where their layout is plain: no process on a round's way.
    if (auto head = head_from_files(folder, service.environment())) return head;
    auto command = process::GitCommand::make(folder, {"rev-parse", "HEAD"});
    command.timeout_ms = 5'000;
    auto head = process::parsed(process::run_git(service, command, install),
                                [](std::string_view out) { return std::string(text::trim(out)); });
    if (!head || head->empty()) return std::nullopt;
    return *head;
}

Result<std::optional<std::string>> operation_in_progress(GitService& service,
                                                         const GitInstall& install,
                                                         const std::string& folder) {
    if (text::is_blank(folder) || !is_directory(folder)) return std::nullopt;
    auto command = process::GitCommand::make(folder, {"rev-parse", "--absolute-git-dir"});
    command.timeout_ms = 5'000;
    const auto dir =
        process::parsed(process::run_git(service, command, install),
                        [](std::string_view out) { return std::string(text::trim(out)); });
    if (!dir) return std::unexpected(dir.error());
    const std::filesystem::path git_dir(*dir);
    if (git_dir.empty()) return fail(ErrorKind::Parse, "git named no git folder");
    // Checked in this order: a rebase that stopped on a picked commit also holds a
    // cherry-pick head, and it is the rebase that has to be finished.
    static constexpr std::pair<const char*, const char*> kMarkers[] = {
        {"rebase-merge", "rebase"},
        {"rebase-apply", "rebase"},
        {"MERGE_HEAD", "merge"},
        {"CHERRY_PICK_HEAD", "cherry-pick"},
        {"REVERT_HEAD", "revert"}};
    for (const auto& [marker, operation] : kMarkers) {
        struct stat st {};
        if (::lstat((git_dir / marker).c_str(), &st) == 0) return std::string(operation);
    }
    return std::nullopt;
}

Result<std::optional<std::string>> resolve_worktree_path(
    GitService& service, const GitInstall& install, const std::string& root,
    const std::optional<std::string>& requested) {
    const auto candidate =
        (requested && !text::is_blank(*requested)) ? tov::local::absolute_path(*requested) : root;
    // Links could make another folder look like a worktree: compare real paths exactly.
    const auto real_candidate = real_path(candidate);
    if (!real_candidate) return std::optional<std::string>{};
    if (real_path(root) == real_candidate) return candidate;
    const auto listed = list_worktrees(service, install, root);
    if (!listed) return std::unexpected(listed.error());
    for (const auto& entry : *listed) {
        if (real_path(entry.path) == real_candidate) return candidate;
    }
    return std::nullopt;
}

Result<bool> is_missing_listed_worktree(GitService& service, const GitInstall& install,
                                        const std::string& root, const std::string& requested) {
    if (text::is_blank(requested)) return false;
    const auto candidate = tov::local::absolute_path(requested);
    if (is_directory(candidate)) return false;
    const auto listed = list_worktrees(service, install, root);
    if (!listed) return std::unexpected(listed.error());
    return std::ranges::any_of(*listed, [&](const WorktreeEntry& entry) {
        return tov::local::absolute_path(entry.path) == candidate;
    });
}

Result<std::string> require_worktree_path(GitService& service, const GitInstall& install,
                                          const std::string& root,
                                          const std::optional<std::string>& requested) {
    const auto path = resolve_worktree_path(service, install, root, requested);
    if (!path) return std::unexpected(path.error());
    if (*path) return **path;
    // A worktree git still lists whose folder was deleted: say so, not that it lies outside.
    const auto missing =
        is_missing_listed_worktree(service, install, root, requested.value_or(std::string()));
    if (!missing) return std::unexpected(missing.error());
    if (*missing) return fail(ErrorKind::NotFound, std::string(missing_worktree_text));
    return fail(ErrorKind::Input, tov::tov_text::text("FileOutsideTheProject"));
}

std::uint64_t free_disk_bytes(const std::string& folder) {
    std::string target = folder;
    if (!is_directory(target)) target = std::filesystem::path(folder).parent_path().string();
    struct statvfs vfs {};
    if (target.empty() || ::statvfs(target.c_str(), &vfs) != 0) return 0;
    return static_cast<std::uint64_t>(vfs.f_bavail) * static_cast<std::uint64_t>(vfs.f_frsize);
}

bool has_dot_git_above(const std::string& folder) {
    std::filesystem::path current(tov::local::absolute_path(folder));
    while (true) {
        struct stat st {};
        if (::lstat((current / ".git").c_str(), &st) == 0) return true;
        if (!current.has_parent_path() || current.parent_path() == current) return false;
        current = current.parent_path();
    }
}

}  // namespace brelk::git
