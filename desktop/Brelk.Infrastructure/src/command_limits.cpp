#include "brelk/desktop/command_limits.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace brelk::desktop {

namespace {

using std::chrono::seconds;

// The host's steps of each long verb, added up: a Git command it runs gets 15 s unless the verb
// gives it 20 or 60 s (commit, push, merge and worktree creation run the user's hooks); an
// agent start is its initialize (15 s) and the resume of its conversation (60 s).
constexpr seconds kAgentStart = seconds(15) + seconds(60);

constexpr std::array<std::pair<std::string_view, seconds>, 15> kHostLimits{{
    // conflict check, staging, the commit itself
    {"git-commit", seconds(15) + seconds(15) + seconds(60)},
    // status, the push itself
    {"git-push", seconds(15) + seconds(60)},
    // the worktree's creation with its checkout hooks, its first status
    {"git-worktree-create", seconds(60) + seconds(15)},
    {"new", seconds(60) + seconds(15)},
    {"session-set-worktree", seconds(60) + seconds(15)},
    {"git-switch-branch", seconds(15) * 3},
    {"git-discard", seconds(15) * 3},
    // an agent started (or restarted with another model) before the message goes out
    {"send", kAgentStart},
    {"sendNow", kAgentStart},
    {"retry", kAgentStart},
    {"model", seconds(8) + kAgentStart},
    {"open", kAgentStart},
    // the agent's archive and restore
    {"archive", seconds(30)},
    {"restore", seconds(30)},
    {"delete", seconds(30)},
}};

// Each reads or changes as much as the user's repository or data folder holds: a Git read of
// every worktree's status (and the snapshot most Git verbs end with), a whole commit's diff, the
// removal of ignored folders, scratch copies and worktrees (git's removal of a worktree gets a
// time that grows with the entries of its tree, also after a merge), the walk and compaction of
// the stores.
constexpr std::array<std::string_view, 11> kGrowsWithData{
    "git-artifacts-clean",       "git-commit-diff",     "git-detail",         "git-inspect",
    "git-scratch-clean",         "git-set-base",        "storage-compact",    "storage-stats",
    "git-worktree-clean-merged", "git-worktree-remove", "git-worktree-merge",
};

}  // namespace

bool CommandLimits::GrowsWithData(std::string_view action) {
    return std::ranges::find(kGrowsWithData, action) != kGrowsWithData.end();
}

std::chrono::milliseconds CommandLimits::HostLimit(std::string_view action) {
    const auto* found =
        std::ranges::find(kHostLimits, action, &std::pair<std::string_view, seconds>::first);
    if (found == kHostLimits.end()) return std::chrono::milliseconds(0);
    return found->second;
}

std::chrono::milliseconds CommandLimits::For(std::string_view action,
                                             std::chrono::milliseconds quick) {
    if (GrowsWithData(action)) return std::chrono::milliseconds(0);
    const auto host = HostLimit(action);
    if (host.count() == 0) return quick;
    return std::max(quick, host + kMargin);
}

}  // namespace brelk::desktop
