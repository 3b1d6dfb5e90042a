#pragma once

// The project's short Git summary carried by every project snapshot.

#include <string>
#include <vector>

#include "brelk/tov_contracts/git_records.hpp"
#include "brelk/tov_contracts/session_view.hpp"

namespace brelk::git {

class GitService;

// Builds the summary of a project folder, stores it in the service's cache and bumps
// the Git revision when it differs from the cached one. Blocking.
tov::GitProjectSummary inspect_repository(GitService& service, const std::string& project_folder,
                                          const std::vector<tov::SessionView>& sessions);

}  // namespace brelk::git
