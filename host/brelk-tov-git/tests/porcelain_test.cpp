/*
 * Runs the status, worktree, branch and commit-count queries through real git and checks the
 * parsed results. Each test shapes the repository first, then passes the same service, install and
 * folder to the query functions. Failures matter as much as answers: outside a repository, or for
 * a branch that doesn't exist, the caller must get an error and not an empty or zero result.
 */
#include "brelk/tov_git/porcelain.hpp"

#include <gtest/gtest.h>

#include "brelk/tov_contracts/tov_text.hpp"
#include "brelk/tov_git/service.hpp"
#include "git_fixture.hpp"

namespace brelk::git {
namespace {

class Porcelain : public ::testing::Test {
  protected:
    void SetUp() override { testing::make_repo(repo_); }

    // repo_ and service_ are initialised from tmp_, so its declaration has to come first.
    test_support::TempDir tmp_{"brelk-git"};
    std::filesystem::path repo_ = tmp_ / "repo";
    GitService service_{
        GitServiceOptions{.environment = testing::fixed_git_environment(tmp_.path().string())}};
    GitInstall install_{"/usr/bin/git", "git"};
};

TEST_F(Porcelain, StatusOfARealRepository) {
    testing::write_file(repo_ / "README.md", "changed\n");
    testing::write_file(repo_ / "new dir" / "a b.txt", "x\n");
    // Git quotes names with non-ASCII bytes by default, so this file shows that the name comes
    // back as plain UTF-8.
    testing::write_file(repo_ / "caf\xc3\xa9.txt", "x\n");
    testing::write_file(repo_ / "staged.txt", "x\n");
    testing::run(repo_, {"add", "staged.txt"});

    // The last argument asks for each untracked file by itself. Tracked changes come first and
    // untracked files after them, each group in path order.
    auto all = status(service_, install_, repo_.string(), true).value();
    EXPECT_EQ(all.head, "main");
    EXPECT_EQ(all.entries, (std::vector<StatusEntry>{{"README.md", "M", false},
                                                     {"staged.txt", "A", true},
                                                     {"caf\xc3\xa9.txt", "?", false},
                                                     {"new dir/a b.txt", "?", false}}));
    auto normal = status(service_, install_, repo_.string(), false).value();
    // Without that flag an untracked folder is collapsed to one entry with a trailing slash. It
    // sorts last, hence back().
    EXPECT_EQ(normal.entries.back(), (StatusEntry{"new dir/", "?", false}));
    // Outside a repository there is no status to read, not an empty one.
    const auto outside = status(service_, install_, tmp_.path().string(), true);
    ASSERT_FALSE(outside);
    EXPECT_EQ(outside.error().kind, ErrorKind::NotFound);
    EXPECT_EQ(outside.error().message, tov::tov_text::text("NotAGitRepository"));
}

TEST_F(Porcelain, WorktreesBranchesAndCounts) {
    testing::run(
        repo_, {"worktree", "add", "-q", "-b", "feature/x", (repo_ / ".worktrees" / "x").string()});
    testing::write_file(repo_ / ".worktrees" / "x" / "f.txt", "x\n");
    testing::run(repo_ / ".worktrees" / "x", {"add", "f.txt"});
    // This commit lands on feature/x only. The linked worktree shares its branches with the main
    // one, so the queries below see it from repo_.
    testing::run(repo_ / ".worktrees" / "x", {"commit", "-q", "-m", "two"});

    const auto worktrees = list_worktrees(service_, install_, repo_.string()).value();
    // Git lists the main worktree first, which is what lets the checks go by index.
    ASSERT_EQ(worktrees.size(), 2u);
    EXPECT_EQ(worktrees[0].path, repo_.string());
    EXPECT_EQ(worktrees[0].branch, "main");
    EXPECT_EQ(worktrees[1].path, (repo_ / ".worktrees" / "x").string());
    EXPECT_EQ(worktrees[1].branch, "feature/x");
    EXPECT_EQ(worktrees[1].head.size(), 40u);

    EXPECT_EQ(list_local_branches(service_, install_, repo_.string()).value(),
              (std::vector<std::string>{"feature/x", "main"}));
    // The first number counts commits only main has, the second those only feature/x has: nothing
    // on main, and the single commit "two" on the branch.
    EXPECT_EQ(rev_list_counts(service_, install_, repo_.string(), "main", "feature/x").value(),
              std::make_pair(0u, 1u));
    // A count git refused is no count: git's words, never (0, 0).
    const auto refused = rev_list_counts(service_, install_, repo_.string(), "main", "nosuch");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().message.starts_with("Git failed: ")) << refused.error().message;
    EXPECT_EQ(list_worktrees(service_, install_, tmp_.path().string()).error().kind,
              ErrorKind::NotFound);
}

}  // namespace
}  // namespace brelk::git
