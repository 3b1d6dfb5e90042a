/*
 * Removes ignored folders from a worktree and the scratch space of idle sessions, and answers each
 * request with a snapshot reply taken after the removal. Folder cleaning walks the requested paths
 * and silently passes over an entry that fails a check, so the counts in the result tell what
 * went. Scratch cleaning works on one named session, where an unknown or busy one is an error, or
 * on the sessions of the call, where busy ones are skipped. Idleness is judged first from the
 * call's own list and then from the hub, right before the removal.
 */
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <limits>

#include "brelk/common/text.hpp"
#include "brelk/tov_contracts/states.hpp"
#include "brelk/tov_contracts/tov_text.hpp"
#include "brelk/tov_git/inspection.hpp"
#include "brelk/tov_git/reachability.hpp"
#include "brelk/tov_git/repository.hpp"
#include "brelk/tov_git/scratch.hpp"
#include "brelk/tov_git/worktrees.hpp"
#include "real_path.hpp"
#include "verbs.hpp"

namespace brelk::git::verbs {
namespace fs = std::filesystem;
namespace text = common::text;

namespace {

bool is_plain_directory(const std::string& path) {
    struct stat st {};
    // lstat does not follow a final link, so a link to a directory is refused here.
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Whether a worktree of the repository lies in `folder` (an ignored folder may hold one):
// a worktree goes only by its own removal, which counts the commits it would lose.
bool holds_worktree(const std::vector<WorktreeEntry>& worktrees, const std::string& folder) {
    const auto inside = detail::real_path(folder);
    // A folder whose real path can't be found counts as holding a worktree, which keeps it from
    // being removed.
    if (!inside) return true;
    for (const auto& entry : worktrees) {
        const auto path = detail::real_path(entry.path).value_or(entry.path);
        // The added slash keeps siblings apart: for /r/out, /r/out/wt lies inside but /r/out2 does
        // not.
        if (path == *inside || path.starts_with(*inside + "/")) return true;
    }
    return false;
}

tov::GitActionResult clean_artifacts(const Call& call, const tov::GitCleanArtifactsRequest& request,
                                     const Repo& repo, const std::string& worktree) {
    if (!is_plain_directory(worktree))
        return action_failure(tov::tov_text::text("ProjectFolderUnavailable"));
    const auto worktrees = list_worktrees(call.service, repo.install, repo.root);
    if (!worktrees) return action_failure(worktrees.error().message);
    std::int32_t count = 0;
    std::uint64_t freed = 0;
    for (const auto& entry : request.relative_paths) {
        if (text::is_blank(entry) || fs::path(entry).is_absolute()) continue;
        const auto placed = contained_path(worktree, entry);
        if (placed.placement != Placement::Inside || !is_plain_directory(placed.path)) continue;
        // check-ignore -q exits with 0 for an ignored path and 1 for one that is not, so a tracked
        // folder is kept, and so is one git could not judge.
        const auto ignored = process::run_git(
            call.service, process::GitCommand::make(worktree, {"check-ignore", "-q", "--", entry}),
            repo.install);
        if (!ignored.ok() || holds_worktree(*worktrees, placed.path)) continue;
        const auto bytes = remove_tree_counting(placed.path);
        struct stat st {};
        // An empty folder frees no bytes and counts only once its path is gone; a tree that freed
        // some bytes counts even if part of it remains.
        if (bytes > 0 || ::lstat(placed.path.c_str(), &st) != 0) ++count;
        freed += bytes;
    }
    service::invalidate_ignored_cache(call.service, worktree);
    service::bump_revision(call.service);
    auto result = action_success("Cleaned " + std::to_string(count) + " ignored folder(s).");
    result.removed_count = count;
    result.freed_bytes = static_cast<std::int64_t>(std::min<std::uint64_t>(freed, INT64_MAX));
    return result;
}

bool is_idle(const tov::SessionView& session) {
    return session.state == tov::session_state::idle && session.background_tasks.empty();
}

// Whether the session is still idle now: the list the call started with may be older
// than a round that began meanwhile, and a session whose agent runs a round is never
// cleaned.
bool still_idle(const Call& call, const std::string& session_id) {
    // Without this callback there is no newer list, and the check on the call's own list decides
    // alone.
    if (!call.hub.project_sessions) return true;
    const auto now = call.hub.project_sessions(call.project);
    const auto found =
        std::find_if(now.begin(), now.end(), [&](const auto& s) { return s.id == session_id; });
    // A session that has left the newer list has no round to disturb, so it passes as idle.
    return found == now.end() || is_idle(*found);
}

void add(tov::GitScratchCleanResult& total, const scratch::ScratchCleanOutcome& outcome) {
    total.freed_bytes += outcome.freed_bytes;
    total.skipped_locked_files += static_cast<std::int32_t>(outcome.failures);
}

}  // namespace

Reply artifacts_clean(const Call& call, const tov::GitCleanArtifactsRequest& request) {
    auto result = on_worktree(call, request.worktree_path,
                              [&](const Repo& repo, const std::string& worktree) {
                                  return clean_artifacts(call, request, repo, worktree);
                              });
    if (!result) return std::unexpected(result.error());
    auto reply = snapshot_reply(call);
    reply.git_action_result = std::move(*result);
    return reply;
}

Reply scratch_clean(const Call& call, const std::optional<tov::GitScratchCleanRequest>& request) {
    const auto& root = call.service.options().agents_folder;
    tov::GitScratchCleanResult total;
    // Anything short of a nonblank id with all_inactive unset goes to the branch for all sessions,
    // including an absent request.
    if (request && !request->all_inactive && request->session_id &&
        !text::is_blank(*request->session_id)) {
        const auto found =
            std::find_if(call.sessions.begin(), call.sessions.end(),
                         [&](const auto& s) { return s.id == *request->session_id; });
        if (found == call.sessions.end())
            return fail(ErrorKind::NotFound, tov::tov_text::text("ProjectSessionNotFound"));
        if (!is_idle(*found) || !still_idle(call, found->id)) {
            return fail(ErrorKind::Conflict,
                        "Wait for the session to become idle before cleaning its scratch.");
        }
        const auto outcome = scratch::clean(root, found->agent_id);
        add(total, outcome);
        total.cleaned_sessions = outcome.cleaned() ? 1 : 0;
    } else {
        for (const auto& session : call.sessions) {
            // The hub is asked again for each session, because a round may begin while earlier
            // ones are being cleaned.
            if (!is_idle(session) || !session.agent_id || !still_idle(call, session.id)) continue;
            const auto outcome = scratch::clean(root, session.agent_id);
            add(total, outcome);
            if (outcome.cleaned()) ++total.cleaned_sessions;
        }
    }
    auto reply = snapshot_reply(call);
    reply.git_scratch_clean_result = total;
    return reply;
}

}  // namespace brelk::git::verbs
