#include "brelk/tov_git/service.hpp"

#include "brelk/common/text.hpp"
#include "brelk/tov_contracts/local.hpp"
#include "brelk/tov_contracts/tov_text.hpp"

namespace brelk::git {

GitService::GitService(GitServiceOptions options)
    : options_(std::move(options)),
      environment_(options_.environment ? *options_.environment : platform::current_environment()) {
}

void GitService::set_trust_check(TrustCheck check) {
    auto shared = check ? std::make_shared<const TrustCheck>(std::move(check)) : nullptr;
    const std::lock_guard lock(trust_mutex_);
    trust_ = std::move(shared);
}

void GitService::set_on_change(ChangeCallback callback) {
    auto shared = callback ? std::make_shared<const ChangeCallback>(std::move(callback)) : nullptr;
    const std::lock_guard lock(change_mutex_);
    on_change_ = std::move(shared);
}

namespace {
std::string worktree_key(const std::string& folder) {
    return common::text::ascii_lower(tov::local::absolute_path(folder));
}
}  // namespace

std::chrono::steady_clock::time_point GitService::now() const {
    return options_.clock ? options_.clock() : std::chrono::steady_clock::now();
}

std::optional<WorktreeDiskInfo> GitService::cached_ignored(
    const std::string& worktree, std::chrono::steady_clock::duration max_age) const {
    const auto key = worktree_key(worktree);
    const auto at = now();
    const std::lock_guard lock(ignored_mutex_);
    const auto it = ignored_.find(key);
    if (it == ignored_.end() || at - it->second.at >= max_age) return std::nullopt;
    return it->second.info;
}

void GitService::store_ignored(const std::string& worktree, WorktreeDiskInfo info,
                               std::chrono::steady_clock::duration max_age) {
    auto key = worktree_key(worktree);
    const auto at = now();
    const std::lock_guard lock(ignored_mutex_);
    if (ignored_.size() >= 32)
        std::erase_if(ignored_, [&](const auto& item) { return at - item.second.at >= max_age; });
    ignored_.insert_or_assign(std::move(key), Measured{at, std::move(info)});
}

void GitService::invalidate_ignored_cache(const std::optional<std::string>& worktree) {
    if (!worktree) {
        const std::lock_guard lock(ignored_mutex_);
        ignored_.clear();
        return;
    }
    const auto key = worktree_key(*worktree);
    const std::lock_guard lock(ignored_mutex_);
    ignored_.erase(key);
}

std::optional<tov::GitProjectSummary> GitService::cached_summary(
    const std::string& project_folder) const {
    const auto key = worktree_key(project_folder);
    const std::lock_guard lock(summary_mutex_);
    const auto it = summaries_.find(key);
    if (it == summaries_.end()) return std::nullopt;
    return it->second;
}

bool GitService::store_summary(const std::string& project_folder,
                               const tov::GitProjectSummary& summary) {
    auto key = worktree_key(project_folder);
    const std::lock_guard lock(summary_mutex_);
    auto [it, inserted] = summaries_.try_emplace(std::move(key), summary);
    if (inserted) return true;
    if (it->second == summary) return false;
    it->second = summary;
    return true;
}

void service_bump_revision(GitService& service) {
    service.revision_.fetch_add(1);
    std::shared_ptr<const ChangeCallback> callback;
    {
        const std::lock_guard lock(service.change_mutex_);
        callback = service.on_change_;
    }
    if (callback) (*callback)();
}

bool service_is_trusted(const GitService& service, const std::string& folder) {
    std::shared_ptr<const TrustCheck> check;
    {
        const std::lock_guard lock(service.trust_mutex_);
        check = service.trust_;
    }
    return !check || (*check)(folder);
}

Result<GitInstall> require_git(GitService& service) {
    if (auto install = process::locate_git(service)) return *install;
    return fail(ErrorKind::NotFound, tov::tov_text::text("GitNotInstalled"));
}

}  // namespace brelk::git
