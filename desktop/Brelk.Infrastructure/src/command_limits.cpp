#include "brelk/desktop/command_limits.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "brelk/tov_contracts/verbs.hpp"

namespace brelk::desktop {

namespace {

using std::chrono::seconds;

// The host's steps of each long verb, added up: a Git command it runs gets 15 s unless the verb
// gives it 20 or 60 s (commit, push, merge and worktree creation run the user's hooks); an
// agent start is its initialize (15 s) and the resume of its conversation (60 s).
constexpr seconds kAgentStart = seconds(15) + seconds(60);

constexpr std::array<std::pair<std::string_view, seconds>, 15> kHostLimits{{
    // conflict check, staging, the commit itself
    {tov::verbs::git_commit, seconds(15) + seconds(15) + seconds(60)},
    // status, the push itself
    {tov::verbs::git_push, seconds(15) + seconds(60)},
    // the worktree's creation with its checkout hooks, its first status
    {tov::verbs::git_worktree_create, seconds(60) + seconds(15)},
    {tov::verbs::new_session, seconds(60) + seconds(15)},
    {tov::verbs::session_set_worktree, seconds(60) + seconds(15)},
    {tov::verbs::git_switch_branch, seconds(15) * 3},
    {tov::verbs::git_discard, seconds(15) * 3},
    // an agent started (or restarted with another model) before the message goes out
    {tov::verbs::send, kAgentStart},
    {tov::verbs::send_now, kAgentStart},
    {tov::verbs::retry, kAgentStart},
    {tov::verbs::model, seconds(8) + kAgentStart},
    {tov::verbs::open, kAgentStart},
    // the agent's archive and restore
    {tov::verbs::archive, seconds(30)},
    {tov::verbs::restore, seconds(30)},
    {tov::verbs::delete_session, seconds(30)},
}};

// Each reads or changes as much as the user's repository or data folder holds: a Git read of
// every worktree's status (and the snapshot most Git verbs end with), a whole commit's diff, the
// removal of ignored folders, scratch copies and worktrees (git's removal of a worktree gets a
// time that grows with the entries of its tree, also after a merge), the walk and compaction of
// the stores.
constexpr std::array<std::string_view, 11> kGrowsWithData{
    tov::verbs::git_artifacts_clean,
    tov::verbs::git_commit_diff,
    tov::verbs::git_detail,
    tov::verbs::git_inspect,
    tov::verbs::git_scratch_clean,
    tov::verbs::git_set_base,
    tov::verbs::storage_compact,
    tov::verbs::storage_stats,
    tov::verbs::git_worktree_clean_merged,
    tov::verbs::git_worktree_remove,
    tov::verbs::git_worktree_merge,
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
