#include "brelk/tov_git/filters.hpp"

#include "brelk/tov_contracts/states.hpp"
#include "real_path.hpp"

namespace brelk::git {

namespace {

using detail::real_path;

}  // namespace

std::vector<tov::GitWorktreeOwner> next_worktree_session(
    const std::vector<tov::SessionView>& sessions, const std::string& worktree) {
    std::vector<tov::GitWorktreeOwner> owners;
    const auto target = real_path(worktree);
    if (!target) return owners;
    for (const auto& session : sessions) {
        if (session.archived || session.is_git()) continue;
        if (real_path(session.effective_working_directory()) != target) continue;
        owners.push_back(
            {session.is_routine() ? "routine" : "session", session.id, session.title,
             session.state != tov::session_state::idle || !session.background_tasks.empty()});
    }
    return owners;
}

std::vector<std::string> next_conflicted_path(const std::vector<StatusEntry>& entries) {
    std::vector<std::string> paths;
    for (const auto& entry : entries) {
        if (entry.code == "U") paths.push_back(entry.path);
    }
    return paths;
}

std::vector<StatusEntry> next_untracked_entry(const std::vector<StatusEntry>& entries) {
    std::vector<StatusEntry> untracked;
    for (const auto& entry : entries) {
        if (entry.code == "?") untracked.push_back(entry);
    }
    return untracked;
}

}  // namespace brelk::git
