#pragma once

// The host's Git service as the session hub reaches it: the link for head commits
// and project inspections, the row that serves the git- verbs on the blocking pool,
// and the service's two callbacks (trust from the workspace trust lists, changes
// published through the hub).
//
//     auto git = std::make_shared<git::GitService>(options);
//     services.git = git_verbs::make_link(git);
//     verbs.git = git_verbs::handler(git);
//     auto hub = sessions::start(services, verbs);
//     git_verbs::install_callbacks(*git, hub, [trust](auto& folder) { return ...; });

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "brelk/tov_git/service.hpp"
#include "brelk/tov_host/links/hub_services.hpp"
#include "brelk/tov_host/links/verb_table.hpp"

namespace brelk::host::sessions {
class SessionHub;
}  // namespace brelk::host::sessions

namespace brelk::host::verbs::git_verbs {

// Failures at start: (operation, text).
using StartReporter = std::function<void(std::string_view operation, std::string_view error)>;

// The host's Git service: commit origins in `git-attribution.sqlite` of the data
// folder (a store that cannot be opened or set up is set aside once, reported as
// "db-recover", and made anew), scratch areas in the agents' data folder. Blocking.
std::shared_ptr<brelk::git::GitService> start_service(const std::filesystem::path& data_dir,
                                                      const std::filesystem::path& agents_dir,
                                                      const StartReporter& report);

std::shared_ptr<links::GitLink> make_link(std::shared_ptr<brelk::git::GitService> service);

// The git-* row: the command's project, its sessions, commit drafts and change
// publishing handed to the Git verbs, which run on the hub's blocking pool.
links::VerbHandler handler(std::shared_ptr<brelk::git::GitService> service);

// Trust answered by `trusted` (every folder trusted without one); each change of the
// service publishes a change of the hub while it lives.
void install_callbacks(brelk::git::GitService& service,
                       const std::weak_ptr<sessions::SessionHub>& hub,
                       std::function<bool(const std::string& folder)> trusted);

}  // namespace brelk::host::verbs::git_verbs
