#include "brelk/tov_git/service.hpp"

#include "brelk/tov_contracts/tov_text.hpp"

namespace brelk::git {

GitService::GitService(GitServiceOptions options)
    : options_(std::move(options)),
      environment_(options_.environment ? *options_.environment : platform::current_environment()) {}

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
