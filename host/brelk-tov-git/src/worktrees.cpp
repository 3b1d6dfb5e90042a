#include "brelk/tov_git/worktrees.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "brelk/common/text.hpp"
#include "brelk/platform/random.hpp"
#include "brelk/tov_contracts/local.hpp"
#include "brelk/tov_contracts/states.hpp"
#include "brelk/tov_contracts/tov_text.hpp"
#include "brelk/tov_git/attribution.hpp"
#include "brelk/tov_git/reachability.hpp"
#include "brelk/tov_git/repository.hpp"
#include "brelk/tov_git/service.hpp"
#include "brelk/tov_git/worktree_view.hpp"
#include "real_path.hpp"

namespace brelk::git {
namespace fs = std::filesystem;
namespace text = common::text;

namespace {

std::string random_suffix() { return platform::new_uuid_hex().substr(0, 6); }

bool exists_no_follow(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

std::string_view strip_dash_dot(std::string_view s) {
    while (!s.empty() && (s.front() == '-' || s.front() == '.')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == '-' || s.back() == '.')) s.remove_suffix(1);
    return s;
}

void add_exclude_entry(GitService& service, const GitInstall& install, const std::string& root) {
    const auto out = process::run_git(
        service, process::GitCommand::make(root, {"rev-parse", "--git-common-dir"}), install);
    const auto dir = text::trim(out.stdout_text);
    if (!out.ok() || dir.empty()) return;
    fs::path common(std::string{dir});
    if (common.is_relative()) common = fs::path(root) / common;
    std::error_code ec;
    fs::create_directories(common / "info", ec);
    const auto exclude = common / "info" / "exclude";
    std::string content;
    if (std::ifstream in(exclude, std::ios::binary); in) {
        std::ostringstream buffer;
        buffer << in.rdbuf();
        content = buffer.str();
    }
    std::string_view rest = content;
    while (!rest.empty()) {
        const auto nl = rest.find('\n');
        const auto line = text::trim(rest.substr(0, nl));
        if (line == ".worktrees" || line == ".worktrees/" || line == "/.worktrees/") return;
        if (nl == std::string_view::npos) break;
        rest.remove_prefix(nl + 1);
    }
    if (!content.empty() && !content.ends_with('\n')) content += '\n';
    content += ".worktrees/\n";
    std::ofstream out_file(exclude, std::ios::binary | std::ios::trunc);
    out_file << content;
}

tov::GitActionResult action_failure(std::string message) {
    tov::GitActionResult result;
    result.error = std::move(message);
    return result;
}

tov::GitActionResult action_success(std::string message, std::int64_t freed) {
    tov::GitActionResult result;
    result.succeeded = true;
    result.output = std::move(message);
    result.removed_count = 1;
    result.freed_bytes = freed;
    return result;
}

using detail::real_path;
using detail::same_real_path;

// A folder directly below the repository's own worktrees folder.
bool is_worktrees_child(const std::string& root, const std::string& path) {
    const auto parent = fs::path(path).parent_path();
    return parent.filename() == ".worktrees" &&
           tov::local::absolute_path(parent.parent_path().string()) ==
               tov::local::absolute_path(root);
}

std::string last_name(const std::string& path) {
    const auto name = fs::path(path).filename().string();
    return name.empty() ? path : name;
}

}  // namespace

std::string worktree_slug(std::string_view name) {
    std::string slug;
    bool in_run = false;
    for (std::size_t i = 0; i < name.size();) {
        const auto length = std::max<std::size_t>(1, text::utf8_sequence_length(name, i));
        const auto c = static_cast<unsigned char>(name[i]);
        // Multi-byte characters are letters of other scripts.
        const bool keep = c >= 0x80 || std::isalnum(c) || c == '.' || c == '_';
        if (keep) {
            slug.append(name.substr(i, length));
            in_run = false;
        } else if (!in_run) {
            slug += '-';
            in_run = true;
        }
        i += length;
    }
    std::string result(strip_dash_dot(slug));
    if (result.empty() || result == "." || result == "..") return "wt-" + random_suffix();
    if (text::scalar_count(result) > 64)
        result = std::string(strip_dash_dot(text::truncate_scalars(result, 64)));
    return result;
}

namespace {

// A worktree whose folder was deleted by hand stays registered in git, and git then
// refuses to add a worktree at its path or on its branch. Such registrations of the
// path, or of the branch that is to be checked out again, are removed first; nothing
// is lost, the branch and its commits stay.
Status drop_missing_registrations(GitService& service, const GitInstall& install,
                                  const std::string& root, const std::string& path,
                                  const std::string& branch) {
    const auto worktrees = list_worktrees(service, install, root);
    if (!worktrees) return std::unexpected(worktrees.error());
    for (const auto& listed : *worktrees) {
        if (exists_no_follow(listed.path) || same_real_path(listed.path, root)) continue;
        const bool same_path =
            tov::local::absolute_path(listed.path) == tov::local::absolute_path(path);
        const bool same_branch = !branch.empty() && !listed.detached && listed.branch == branch;
        if (!same_path && !same_branch) continue;
        // Dropping the registration drops its HEAD: a detached one may hold the only way
        // to its commits.
        const auto lost = lost_commits(service, install, root, removal_change(listed, false));
        if (!lost) return fail(ErrorKind::Conflict, lost.error().message);
        if (*lost > 0) {
            return fail(ErrorKind::Conflict,
                        "The removed worktree at '" + listed.path + "' still holds " +
                            commit_count_text(*lost) +
                            " that no branch, tag or remote has; create a branch on " +
                            listed.head.substr(0, 7) + " first, or choose another name.");
        }
        auto drop = process::GitCommand::make(root, {"worktree", "remove", "--force", listed.path});
        drop.check_trust = false;
        const auto out = process::run_git(service, drop, install);
        if (!out.ok()) return fail(ErrorKind::Conflict, process::failure_text(out));
        if (const auto* store = service.attribution())
            attribution::forget_worktree(*store, root, listed.path);
    }
    return {};
}

}  // namespace

Result<tov::GitWorktreeView> create_worktree(GitService& service, const std::string& project_folder,
                                             const tov::GitWorktreeCreateRequest& request) {
    if (!service::is_trusted(service, project_folder)) {
        return fail(ErrorKind::Input, tov::tov_text::text("WorkspaceTrustRequired"));
    }
    auto install = require_git(service);
    if (!install) return std::unexpected(install.error());
    auto root = repo_root(service, *install, project_folder);
    if (!root) return std::unexpected(root.error());

    const std::string branch(text::trim(request.branch));
    if (branch.empty() || branch.starts_with('-'))
        return fail(ErrorKind::Input, "Branch name is required.");
    add_exclude_entry(service, *install, *root);

    std::string base;
    if (request.base_branch && !text::trim(*request.base_branch).empty()) {
        base = std::string(text::trim(*request.base_branch));
        // A base that git could read as an option never reaches its command line.
        if (base.starts_with('-')) return fail(ErrorKind::Input, "Base branch is required.");
    } else {
        const auto entries = list_worktrees(service, *install, *root);
        if (!entries) return std::unexpected(entries.error());
        base = (!entries->empty() && !(*entries)[0].detached && !(*entries)[0].branch.empty())
                   ? (*entries)[0].branch
                   : "main";
    }

    const auto name = (request.name && !text::is_blank(*request.name)) ? text::trim(*request.name)
                                                                       : text::trim(branch);
    const auto slug = worktree_slug(name);
    const fs::path folder_root = fs::path(*root) / ".worktrees";
    std::error_code ec;
    fs::create_directories(folder_root, ec);
    if (ec) return fail(ErrorKind::Io, ec.message());
    fs::path folder = folder_root / slug;
    if (exists_no_follow(folder)) {
        bool found = false;
        for (int n = 2; n <= 999 && !found; ++n) {
            folder = folder_root / (slug + "-" + std::to_string(n));
            found = !exists_no_follow(folder);
        }
        if (!found) folder = folder_root / (slug + "-" + random_suffix());
    }
    const auto path = tov::local::trim_path_separators(folder.string());
    if (auto dropped = drop_missing_registrations(service, *install, *root, path,
                                                  request.existing_branch ? branch : std::string());
        !dropped) {
        return std::unexpected(dropped.error());
    }

    auto command =
        request.existing_branch
            ? process::GitCommand::make(*root, {"worktree", "add", path, branch})
            : process::GitCommand::make(*root, {"worktree", "add", "-b", branch, path, base});
    command.timeout_ms = 60'000;
    command.check_trust = false;
    const auto out = process::run_git(service, command, *install);
    if (!out.ok()) return fail(ErrorKind::Conflict, process::failure_text(out));

    if (const auto* store = service.attribution())
        attribution::set_base_branch(*store, *root, path, base);
    service::invalidate_ignored_cache(service, path);
    service::bump_revision(service);
    WorktreeEntry entry;
    entry.path = path;
    entry.head = rev_parse_head(service, *install, path).value_or("");
    entry.branch = branch;
    return worktree_view(service, *install, *root, entry, base, false, {}).view;
}

bool has_active_session_in(const std::vector<tov::SessionView>& sessions,
                           const std::string& folder) {
    const auto target = real_path(folder);
    if (!target) return false;
    for (const auto& session : sessions) {
        if (session.archived) continue;
        if (session.state == tov::session_state::idle && session.background_tasks.empty()) continue;
        if (real_path(session.effective_working_directory()) == target) return true;
    }
    return false;
}

Status detach_directory_links(const std::string& folder) {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) return {};
    if (S_ISLNK(st.st_mode)) {
        return fail(ErrorKind::Input,
                    "Refusing to remove a directory that is itself a symbolic link or junction.");
    }
    std::vector<fs::path> stack{folder};
    while (!stack.empty()) {
        const auto current = std::move(stack.back());
        stack.pop_back();
        std::error_code ec;
        fs::directory_iterator it(current, ec);
        if (ec == std::errc::no_such_file_or_directory) continue;
        if (ec) {
            return fail(ErrorKind::Io, "Could not inspect '" + current.string() +
                                           "' for directory links before removal: " + ec.message());
        }
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) break;
            const auto& entry = it->path();
            struct stat est {};
            if (::lstat(entry.c_str(), &est) != 0) continue;
            if (S_ISLNK(est.st_mode)) {
                if (::unlink(entry.c_str()) != 0) {
                    return fail(ErrorKind::Io, "Could not detach directory link '" +
                                                   entry.string() +
                                                   "' before removal: " + std::strerror(errno));
                }
            } else if (S_ISDIR(est.st_mode)) {
                stack.push_back(entry);
            }
        }
    }
    return {};
}

std::uint64_t remove_tree_counting(const std::string& folder) {
    std::uint64_t freed = 0;
    std::error_code ec;
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        entries.push_back(it->path());
    }
    for (const auto& entry : entries) {
        struct stat st {};
        if (::lstat(entry.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) continue;
        if (S_ISDIR(st.st_mode)) {
            freed += remove_tree_counting(entry.string());
        } else if (::unlink(entry.c_str()) == 0) {
            freed += static_cast<std::uint64_t>(st.st_size);
        }
    }
    ::rmdir(folder.c_str());
    return freed;
}

std::uint64_t removal_limit_ms(const std::string& folder) {
    std::uint64_t entries = 0;
    std::vector<fs::path> stack{folder};
    while (!stack.empty()) {
        const auto current = std::move(stack.back());
        stack.pop_back();
        std::error_code ec;
        for (fs::directory_iterator it(current, ec); !ec && it != fs::directory_iterator();
             it.increment(ec)) {
            ++entries;
            // The entry's type as the folder listing gives it: a link is never followed.
            if (it->is_directory(ec) && !it->is_symlink(ec)) stack.push_back(it->path());
        }
    }
    return 30'000 + 5 * entries;
}

Result<tov::GitActionResult> remove_worktree(GitService& service, const std::string& project_folder,
                                             const tov::GitRemoveWorktreeRequest& request,
                                             const std::vector<tov::SessionView>& sessions) {
    if (!service::is_trusted(service, project_folder))
        return action_failure(tov::tov_text::text("WorkspaceTrustRequired"));
    auto install = require_git(service);
    if (!install) return std::unexpected(install.error());
    auto root = repo_root(service, *install, project_folder);
    if (!root) return std::unexpected(root.error());

    const auto target = tov::local::absolute_path(request.worktree_path);
    if (same_real_path(target, *root)) {
        return action_failure("Cannot remove the main repository worktree.");
    }
    if (!request.force && has_active_session_in(sessions, target)) {
        return action_failure("An active agent session is running in this worktree.");
    }
    std::optional<WorktreeEntry> entry;
    auto worktrees = list_worktrees(service, *install, *root);
    if (!worktrees) return std::unexpected(worktrees.error());
    for (auto& listed : *worktrees) {
        if (same_real_path(listed.path, target)) {
            entry = std::move(listed);
            break;
        }
    }
    if (!entry) {
        // Asked twice (a second click, two windows): the first removal already did it.
        if (!exists_no_follow(target) && is_worktrees_child(*root, target)) {
            tov::GitActionResult result;
            result.succeeded = true;
            result.output = "This worktree was already removed; there is nothing left to remove.";
            return result;
        }
        return action_failure(tov::tov_text::text("FileOutsideTheProject"));
    }

    // What the removal would lose is counted before anything changes. A worktree on a
    // branch can always go with its branch kept; a detached one only when its commits
    // are held elsewhere or the person agreed to lose them.
    const bool on_branch = !entry->detached && !entry->branch.empty();
    const bool delete_branch = request.delete_branch && on_branch;
    std::optional<std::string> branch_kept_because;
    if (const auto lost =
            lost_commits(service, *install, *root, removal_change(*entry, request.delete_branch));
        !lost) {
        if (!delete_branch) {
            return action_failure(
                "Nothing was removed: the commits only this worktree holds "
                "could not be counted (" +
                lost.error().message + ").");
        }
        branch_kept_because = "its commits could not be counted (" + lost.error().message + ")";
    } else if (!loss_agreed(*lost, request.confirmed_lost_commits)) {
        // A confirmation holds for the count it showed: one of another count removes nothing.
        if (request.confirmed_lost_commits) {
            auto result =
                action_failure(changed_count_text(*lost, *request.confirmed_lost_commits));
            result.removed_count = 0;
            return result;
        }
        if (!delete_branch) {
            auto result = action_failure(
                "Nothing was removed: this worktree's detached HEAD holds " +
                commit_count_text(*lost) +
                " that no branch, tag or remote has. Create a branch there to keep them, or "
                "confirm that they may be lost.");
            result.removed_count = 0;
            return result;
        }
        branch_kept_because =
            "it holds " + commit_count_text(*lost) + " that no other branch, tag or remote has";
    }

    struct stat st {};
    const bool is_folder = ::lstat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    const auto freed =
        is_folder ? static_cast<std::int64_t>(std::min<std::uint64_t>(
                        ignored_disk_info(service, *install, target).disk_bytes, INT64_MAX))
                  : std::int64_t{0};
    if (!entry->locked && is_folder) {
        std::size_t changes = 0;
        if (!request.force) {
            const auto st = status(service, *install, target, false);
            if (!st) return action_failure("Nothing was removed: " + st.error().message);
            changes = st->entries.size();
        }
        if (changes > 0) {
            return action_failure("'" + last_name(target) + "' has " + std::to_string(changes) +
                                  " uncommitted change(s), so it was kept. Commit or discard "
                                  "them first, or delete the worktree to throw them away.");
        }
        if (auto detached = detach_directory_links(target); !detached) {
            return action_failure(detached.error().message);
        }
    }
    auto remove = request.force
                      ? process::GitCommand::make(*root, {"worktree", "remove", "--force", target})
                      : process::GitCommand::make(*root, {"worktree", "remove", target});
    // Its time grows with the tree it deletes. No `worktree prune` follows: that would
    // drop other hand-deleted worktrees too, and with them the detached HEADs they hold.
    remove.timeout_ms = is_folder ? removal_limit_ms(target) : 30'000;
    remove.check_trust = false;
    const auto removed = process::run_git(service, remove, *install);
    if (!removed.ok()) {
        auto result = action_failure(process::failure_text(removed));
        result.output = removed.stdout_text;
        return result;
    }
    if (const auto* store = service.attribution())
        attribution::forget_worktree(*store, *root, target);

    std::string message =
        request.delete_branch ? "Worktree and branch removed." : "Worktree removed; branch kept.";
    if (branch_kept_because) {
        message = "Worktree removed, but branch '" + entry->branch +
                  "' was kept: " + *branch_kept_because + ".";
    } else if (delete_branch) {
        auto del = process::GitCommand::make(
            *root, {"branch", request.force ? "-D" : "-d", entry->branch});
        del.check_trust = false;
        const auto deleted = process::run_git(service, del, *install);
        if (!deleted.ok()) {
            message = "Worktree removed, but branch '" + entry->branch +
                      "' was kept: " + process::failure_text(deleted);
        }
    }
    service::invalidate_ignored_cache(service, target);
    service::bump_revision(service);
    return action_success(std::move(message), freed);
}

}  // namespace brelk::git
