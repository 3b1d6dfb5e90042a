/*
 * Runs tables of git operations and arguments through of_local and of_remote and compares each
 * answer with an expected optional GitRefChange. A row holding nullopt expects the command to drop
 * no ref, move no HEAD and remove no worktree. The other rows give the full names of refs that
 * lose their old commit, with the revisions expected in kept_revisions. The rows are plain words,
 * and no repository is set up.
 */
#include "git_ref_changes.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brelk::flow {
namespace {

using Args = std::vector<std::string>;

// Expected value for a command that overwrites or deletes refs without moving HEAD; head_moves and
// removed_worktree keep their defaults. A plain delete leaves kept empty.
GitRefChange dropping(std::vector<std::string> refs, std::vector<std::string> kept = {}) {
    return {.dropped_refs = std::move(refs), .kept_revisions = std::move(kept)};
}

TEST(GitRefChanges, EveryLocalCommandLineThatCanLeaveACommitAloneIsCounted) {
    struct Case {
        const char* operation;
        Args args;
        std::optional<GitRefChange> change;
    };
    // Names are expanded by kind: -D topic gives refs/heads/topic, while -r turns origin/x into
    // refs/remotes/origin/x. A forced rename, copy or reset drops the target and keeps the source,
    // with HEAD standing in when no source is given, as in -fm new. Words after -- are names, so
    // -- -D deletes nothing.
    const std::vector<Case> cases = {
        {"branch", {"topic"}, std::nullopt},
        {"branch", {"topic", "main"}, std::nullopt},
        {"branch", {"--list", "-v", "--format", "%(refname)"}, std::nullopt},
        {"branch", {"-u", "origin/main", "topic"}, std::nullopt},
        {"branch", {"-m", "old", "new"}, std::nullopt},
        {"branch", {"--", "-D"}, std::nullopt},
        {"branch", {"-D", "topic"}, dropping({"refs/heads/topic"})},
        {"branch", {"-d", "a", "b"}, dropping({"refs/heads/a", "refs/heads/b"})},
        {"branch", {"--delete", "--force", "x"}, dropping({"refs/heads/x"})},
        {"branch", {"--del", "x"}, dropping({"refs/heads/x"})},
        {"branch", {"-dr", "origin/x"}, dropping({"refs/remotes/origin/x"})},
        {"branch", {"--remotes", "-D", "origin/x"}, dropping({"refs/remotes/origin/x"})},
        {"branch", {"-M", "old", "new"}, dropping({"refs/heads/new"}, {"refs/heads/old"})},
        {"branch", {"-fm", "new"}, dropping({"refs/heads/new"}, {"HEAD"})},
        {"branch", {"-C", "a", "b"}, dropping({"refs/heads/b"}, {"refs/heads/a"})},
        {"branch", {"-f", "topic", "main"}, dropping({"refs/heads/topic"}, {"main"})},
        {"branch", {"--force", "topic"}, dropping({"refs/heads/topic"}, {"HEAD"})},
        {"commit", {"--allow-empty"}, std::nullopt},
        {"commit", {"--", "--amend"}, std::nullopt},
        {"commit", {"--amend"}, std::nullopt},
        {"commit", {"--no-edit", "--am"}, std::nullopt},
        {"status", {"--amend"}, std::nullopt},
        {"add", {"-D"}, std::nullopt},
    };
    for (const auto& c : cases) {
        std::string line = c.operation;
        for (const auto& arg : c.args) line += " " + arg;
        // The joined line is printed on a mismatch, to tell which row of the table failed.
        EXPECT_EQ(git_ref_changes::of_local(c.operation, c.args), c.change) << line;
    }
}

TEST(GitRefChanges, EveryRemoteCommandLineThatCanLeaveACommitAloneIsCounted) {
    struct Case {
        const char* operation;
        Args args;
        std::string ref;
        std::optional<GitRefChange> change;
    };
    // Expected value for a checkout that moves HEAD, whether or not a branch is overwritten.
    const auto moving = [](std::vector<std::string> dropped, std::vector<std::string> kept) {
        return GitRefChange{.head_moves = true,
                            .dropped_refs = std::move(dropped),
                            .kept_revisions = std::move(kept)};
    };
    // The ref is passed apart from args. After a trailing -b or -B it is the new branch's name and
    // HEAD is the start; with the name already in args it is the start point, so -b fresh with
    // origin/main keeps origin/main.
    const std::vector<Case> cases = {
        {"checkout", {}, "main", moving({}, {"main"})},
        {"checkout", {"--detach"}, "v1", moving({}, {"v1"})},
        {"checkout", {"-b"}, "fresh", moving({}, {"HEAD"})},
        {"checkout", {"-b", "fresh"}, "origin/main", moving({}, {"origin/main"})},
        {"checkout", {"-B"}, "topic", moving({"refs/heads/topic"}, {"HEAD"})},
        {"checkout", {"-qBtopic"}, "main", moving({"refs/heads/topic"}, {"main"})},
        {"checkout", {"--orphan"}, "fresh", moving({}, {})},
        {"checkout", {"--"}, "file.txt", std::nullopt},
        {"checkout", {"-p"}, "main", std::nullopt},
        {"worktree-add", {"-b", "topic"}, "main", std::nullopt},
        {"worktree-add", {"-B", "topic"}, "", dropping({"refs/heads/topic"}, {"HEAD"})},
        {"worktree-add", {"-B", "topic"}, "main", dropping({"refs/heads/topic"}, {"main"})},
        {"worktree-remove", {"--force"}, "", GitRefChange{.removed_worktree = "/r/wt"}},
        {"worktree-list", {}, "", std::nullopt},
        {"fetch", {}, "main", std::nullopt},
        {"clone", {}, "main", std::nullopt},
    };
    for (const auto& c : cases) {
        std::string line = c.operation;
        for (const auto& arg : c.args) line += " " + arg;
        // Every row passes the same worktree path, and only the worktree-remove row expects it
        // back.
        EXPECT_EQ(git_ref_changes::of_remote(c.operation, c.args, c.ref, "/r/wt"), c.change)
            << line << " " << c.ref;
    }
}

}  // namespace
}  // namespace brelk::flow
