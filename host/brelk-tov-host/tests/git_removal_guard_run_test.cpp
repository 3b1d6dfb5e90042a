// The real host and real git: no removal path makes a commit unreachable unless its exact
// count was confirmed. Each row makes a commit that only one worktree holds (on its
// branch, on a detached HEAD, or after an amend of a merged commit), runs one path
// through POST /command without a confirmation, and checks that the commit is still
// held; then, where the path takes one, with the exact count, and checks that it went.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "brelk/common/text.hpp"
#include "brelk/test_support/temp_dir.hpp"
#include "git_run.hpp"
#include "verb_run_fixture.hpp"

namespace brelk::host {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string guard_git(const fs::path& folder, std::vector<std::string> args) {
    const auto done = testing::git_in(folder, std::move(args));
    EXPECT_EQ(done.exit_code, 0) << done.err;
    return std::string(common::text::trim(done.out));
}

class RemovalGuardRun : public testing::VerbRun {
  protected:
    void SetUp() override {
        fs::create_directories(project_);
        guard_git(project_, {"init", "-q", "-b", "main"});
        test_support::write_text(project_ / "README.md", "hello\n");
        guard_git(project_, {"add", "-A"});
        guard_git(project_, {"commit", "-q", "-m", "first"});
        host_environment_ = {"GIT_AUTHOR_NAME=Ada", "GIT_AUTHOR_EMAIL=ada@example.com",
                             "GIT_COMMITTER_NAME=Ada", "GIT_COMMITTER_EMAIL=ada@example.com"};
        VerbRun::SetUp();
        trust(true);
    }

    // A worktree made through the host on a new branch; its folder.
    fs::path worktree(const std::string& branch) const {
        const auto created =
            command("git-worktree-create", {{"gitCreateWorktree", {{"branch", branch}}}});
        EXPECT_TRUE(created.id) << created.error.value_or("");
        return created.id.value_or("");
    }

    // A commit of one new file in `folder`; its id.
    std::string commit(const fs::path& folder, const std::string& name) const {
        test_support::write_text(folder / name, name + "\n");
        guard_git(folder, {"add", "-A"});
        guard_git(folder, {"commit", "-q", "-m", name});
        return guard_git(folder, {"rev-parse", "HEAD"});
    }

    // Whether some branch, tag, remote ref or worktree HEAD still reaches the commit.
    bool held(const std::string& sha) const {
        const auto refs =
            testing::git_in(project_, {"for-each-ref", "--contains", sha, "--format=%(refname)"});
        if (refs.exit_code == 0 && !common::text::is_blank(refs.out)) return true;
        const auto heads = guard_git(project_, {"worktree", "list", "--porcelain"});
        return heads.find("HEAD " + sha) != std::string::npos;
    }

    // The count the host's snapshot shows for the worktree's card.
    std::int32_t shown_loss(const fs::path& folder) const {
        const auto inspected = command("git-inspect");
        if (!inspected.git_repo) return -2;
        for (const auto& view : inspected.git_repo->worktrees)
            if (view.path == folder.string()) return view.unique_commits;
        return -3;
    }

    json remove_request(const fs::path& folder, bool delete_branch,
                        std::optional<int> confirmed) const {
        json request = {
            {"worktreePath", folder.string()}, {"deleteBranch", delete_branch}, {"force", true}};
        if (confirmed) request["confirmedLostCommits"] = *confirmed;
        return {{"gitRemoveWorktree", request}};
    }
};

struct Row {
    const char* path;
    const char* name;  // of the worktree's branch
    // Makes the worktree and the commit only it holds; gives the worktree and the commit.
    std::function<std::pair<fs::path, std::string>(const std::string& name)> make;
    // The path, unconfirmed; gives what the host answered.
    std::function<std::string(const fs::path&)> act;
    // The path with the exact count confirmed; nothing when the path takes no confirmation.
    std::function<std::string(const fs::path&, int)> confirm;
};

TEST_F(RemovalGuardRun, NoRemovalPathLosesACommitWithoutItsExactCountConfirmed) {
    const auto on_branch = [this] {
        return [this](const std::string& name) {
            const auto folder = worktree(name);
            return std::pair{folder, commit(folder, name + ".txt")};
        };
    };
    const auto detached = [this] {
        return [this](const std::string& name) {
            const auto folder = worktree(name);
            guard_git(folder, {"switch", "-q", "--detach"});
            const auto sha = commit(folder, name + ".txt");
            guard_git(project_, {"branch", "-D", name});
            return std::pair{folder, sha};
        };
    };
    // Merged into main, then amended in the worktree: the amended commit is on its
    // branch only, though the branch looked merged a moment ago.
    const auto amended = [this] {
        return [this](const std::string& name) {
            const auto folder = worktree(name);
            commit(folder, name + ".txt");
            guard_git(project_, {"merge", "-q", "--ff-only", name});
            test_support::write_text(folder / (name + ".txt"), "amended\n");
            guard_git(folder, {"commit", "-q", "-a", "--amend", "-m", "amended"});
            return std::pair{folder, guard_git(folder, {"rev-parse", "HEAD"})};
        };
    };
    const auto remove = [this](bool delete_branch) {
        return [this, delete_branch](const fs::path& folder) {
            const auto reply =
                command("git-worktree-remove", remove_request(folder, delete_branch, {}));
            return reply.git_action_result
                       ? reply.git_action_result->error.value_or(reply.git_action_result->output)
                       : reply.error.value_or("");
        };
    };
    const auto remove_confirmed = [this](bool delete_branch) {
        return [this, delete_branch](const fs::path& folder, int count) {
            const auto reply =
                command("git-worktree-remove", remove_request(folder, delete_branch, count));
            return reply.git_action_result
                       ? reply.git_action_result->error.value_or(reply.git_action_result->output)
                       : reply.error.value_or("");
        };
    };
    const auto merge = [this](const fs::path& folder) {
        const auto reply = command("git-worktree-merge", {{"gitMerge",
                                                           {{"worktreePath", folder.string()},
                                                            {"strategy", "squash"},
                                                            {"removeAfterMerge", true},
                                                            {"deleteBranchAfterMerge", true}}}});
        return reply.git_merge_result ? reply.git_merge_result->summary : reply.error.value_or("");
    };
    const auto merge_confirmed = [this](const fs::path& folder, int count) {
        const auto reply = command("git-worktree-merge", {{"gitMerge",
                                                           {{"worktreePath", folder.string()},
                                                            {"strategy", "squash"},
                                                            {"removeAfterMerge", true},
                                                            {"deleteBranchAfterMerge", true},
                                                            {"confirmedLostCommits", count}}}});
        return reply.git_merge_result ? reply.git_merge_result->summary : reply.error.value_or("");
    };
    const auto squash_then_clean = [this](const fs::path&) {
        const auto reply = command("git-worktree-clean-merged");
        return reply.git_action_result ? reply.git_action_result->output : reply.error.value_or("");
    };
    const auto missing_then = [](auto then) {
        return [then](const fs::path& folder) {
            fs::remove_all(folder);
            return then(folder);
        };
    };
    const auto recreate_at = [this](const fs::path& folder) {
        fs::remove_all(folder);
        const auto reply = command(
            "git-worktree-create",
            {{"gitCreateWorktree", {{"branch", "again"}, {"name", folder.filename().string()}}}});
        return reply.error.value_or(reply.id.value_or(""));
    };
    const auto switch_away = [this](const fs::path& folder) {
        const auto reply =
            command("git-switch-branch",
                    {{"gitAction", {{"worktreePath", folder.string()}, {"branch", "main"}}}});
        return reply.git_action_result
                   ? reply.git_action_result->error.value_or(reply.git_action_result->output)
                   : reply.error.value_or("");
    };

    const std::vector<Row> rows = {
        {"delete, on a branch", "del-a", on_branch(), remove(true), remove_confirmed(true)},
        {"delete, after an amend", "del-b", amended(), remove(true), remove_confirmed(true)},
        {"delete, detached", "del-c", detached(), remove(true), remove_confirmed(true)},
        {"sleep, detached", "sleep-a", detached(), remove(false), remove_confirmed(false)},
        {"merge with removal", "merge-a", on_branch(), merge, merge_confirmed},
        {"clean merged, squash-merged", "clean-a",
         [this](const std::string& name) {
             const auto folder = worktree(name);
             const auto sha = commit(folder, name + ".txt");
             guard_git(project_, {"merge", "-q", "--squash", name});
             guard_git(project_, {"commit", "-q", "-m", "squashed"});
             return std::pair{folder, sha};
         },
         squash_then_clean, nullptr},
        {"removal of a hand-deleted worktree, detached", "gone-a", detached(),
         missing_then(remove(false)), nullptr},
        {"a new worktree where a hand-deleted detached one was", "gone-b", detached(), recreate_at,
         nullptr},
        {"switch away from a detached HEAD", "switch-a", detached(), switch_away, nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        auto [folder, sha] = row.make(row.name);
        ASSERT_FALSE(folder.empty());
        const auto shown = shown_loss(folder);
        const auto answer = row.act(folder);
        EXPECT_TRUE(held(sha)) << answer;
        std::printf("%s: shown %d, answered \"%s\"\n", row.path, shown, answer.c_str());
        EXPECT_EQ(shown, 1);
        if (!row.confirm) continue;
        // The same again, with the exact count the card showed: the commit goes.
        auto [again, again_sha] = row.make(row.name + std::string("-confirmed"));
        const auto count = shown_loss(again);
        EXPECT_EQ(count, 1);
        const auto confirmed = row.confirm(again, count);
        EXPECT_FALSE(held(again_sha)) << confirmed;
        EXPECT_FALSE(fs::exists(again)) << confirmed;
    }
    // The second removal of a worktree already removed says so.
    const auto once = worktree("twice");
    ASSERT_TRUE(command("git-worktree-remove", remove_request(once, false, {}))
                    .git_action_result->succeeded);
    const auto twice = command("git-worktree-remove", remove_request(once, false, {}));
    ASSERT_TRUE(twice.git_action_result);
    EXPECT_EQ(twice.git_action_result->output,
              "This worktree was already removed; there is nothing left to remove.");
}

// A count git cannot make (a remote-tracking ref naming a missing object) is never taken
// for "nothing to lose": the branch and the detached worktree are kept, and the card
// shows the count as unknown.
TEST_F(RemovalGuardRun, ACountThatFailsKeepsTheBranchAndTheDetachedWorktree) {
    const auto branch_folder = worktree("kept-branch");
    const auto on_branch = commit(branch_folder, "b.txt");
    const auto detached_folder = worktree("kept-head");
    guard_git(detached_folder, {"switch", "-q", "--detach"});
    const auto on_head = commit(detached_folder, "h.txt");
    fs::create_directories(project_ / ".git" / "refs" / "remotes" / "origin");
    test_support::write_text(project_ / ".git" / "refs" / "remotes" / "origin" / "broken",
                             std::string(40, '1') + "\n");

    EXPECT_EQ(shown_loss(branch_folder), -1);
    const auto deleted = command("git-worktree-remove", remove_request(branch_folder, true, 0));
    ASSERT_TRUE(deleted.git_action_result);
    EXPECT_TRUE(deleted.git_action_result->output.starts_with(
        "Worktree removed, but branch 'kept-branch' was kept: its commits could not be counted"))
        << deleted.git_action_result->output;
    EXPECT_EQ(guard_git(project_, {"rev-parse", "refs/heads/kept-branch"}), on_branch);

    const auto slept = command("git-worktree-remove", remove_request(detached_folder, false, 0));
    ASSERT_TRUE(slept.git_action_result);
    EXPECT_FALSE(slept.git_action_result->succeeded);
    EXPECT_TRUE(slept.git_action_result->error.value_or("").starts_with(
        "Nothing was removed: the commits only this worktree holds could not be counted"))
        << slept.git_action_result->error.value_or("");
    EXPECT_TRUE(fs::exists(detached_folder));
    EXPECT_EQ(guard_git(detached_folder, {"rev-parse", "HEAD"}), on_head);
}

}  // namespace
}  // namespace brelk::host
