/*
 * Tests the questions asked about a folder before git work is done there: which repository it
 * belongs to, whether a path is one of that repository's worktrees, how much disk space is free
 * and whether a .git lies above it. The first group uses a real repository with one linked
 * worktree and keeps "no repository" apart from "git could not answer". The last test needs only
 * the file system.
 */
#include "brelk/tov_git/repository.hpp"

#include <gtest/gtest.h>

#include "brelk/tov_contracts/tov_text.hpp"
#include "brelk/tov_git/service.hpp"
#include "git_fixture.hpp"

namespace brelk::git {
namespace {

namespace fs = std::filesystem;

class Repository : public ::testing::Test {
  protected:
    void SetUp() override {
        testing::make_repo(repo_);
        testing::run(repo_,
                     {"worktree", "add", "-q", "-b", "wt", (repo_ / ".worktrees" / "wt").string()});
    }

    // The repository path and the service's environment both come from tmp_, so it has to be
    // declared before them.
    test_support::TempDir tmp_{"brelk-repo"};
    fs::path repo_ = tmp_ / "repo";
    GitService service_{
        GitServiceOptions{.environment = testing::fixed_git_environment(tmp_.path().string())}};
    GitInstall install_{"/usr/bin/git", "git"};
};

TEST_F(Repository, RootAndHead) {
    fs::create_directories(repo_ / "src" / "deep");
    EXPECT_EQ(repo_root(service_, install_, (repo_ / "src" / "deep").string()).value(),
              repo_.string());
    // The path ends in "..", so it names src, and the root is still found from there.
    EXPECT_EQ(repo_root(service_, install_, (repo_ / "src" / "deep" / "..").string()).value(),
              repo_.string());
    EXPECT_FALSE(repo_root(service_, install_, (tmp_ / "missing").string()));
    const auto outside = repo_root(service_, install_, tmp_.path().string());
    ASSERT_FALSE(outside);
    EXPECT_EQ(outside.error().message, tov::tov_text::text("NotAGitRepository"));
    EXPECT_EQ(rev_parse_head(service_, install_, repo_.string())->size(), 40u);
    // A blank path has no head to read. It fails here instead of falling back to some other
    // folder.
    EXPECT_FALSE(rev_parse_head(service_, install_, " "));
    EXPECT_FALSE(rev_parse_head(service_, install_, tmp_.path().string()));
}

TEST_F(Repository, AGitThatCannotAnswerIsNotReadAsNoRepository) {
    // A git that never starts stands for one that never finishes: either way the folder's
    // state is unknown, and the person is told what git did rather than that it is no repository.
    const GitInstall broken{(tmp_ / "missing-git").string(), "git"};
    const auto root = repo_root(service_, broken, repo_.string());
    ASSERT_FALSE(root);
    // The kind has to differ as well as the text, so that callers can tell a git that would not
    // run from a folder outside a repository.
    EXPECT_EQ(root.error().kind, ErrorKind::Io);
    EXPECT_NE(root.error().message, tov::tov_text::text("NotAGitRepository"));
    EXPECT_FALSE(root.error().message.empty());
}

TEST_F(Repository, WorktreePathsMustBeTheRepositorysOwn) {
    const auto root = repo_.string();
    const auto wt = (repo_ / ".worktrees" / "wt").string();
    // No path, or a blank one, means the repository itself.
    EXPECT_EQ(resolve_worktree_path(service_, install_, root, std::nullopt), root);
    EXPECT_EQ(resolve_worktree_path(service_, install_, root, std::string(" ")), root);
    // Spelling is normalised before the comparison: a trailing slash and a "/../wt" detour both
    // come back as the plain worktree path.
    EXPECT_EQ(resolve_worktree_path(service_, install_, root, wt + "/"), wt);
    EXPECT_EQ(resolve_worktree_path(service_, install_, root, wt + "/../wt"), wt);
    fs::create_directories(repo_ / "plain");
    // Lying inside the repository is not enough; the path must be one of its worktrees. The call
    // itself succeeds and carries an empty value, so "not a worktree" stays apart from a git
    // failure.
    EXPECT_EQ(resolve_worktree_path(service_, install_, root, (repo_ / "plain").string()).value(),
              std::nullopt);
    EXPECT_EQ(resolve_worktree_path(service_, install_, root, (tmp_ / "missing").string()).value(),
              std::nullopt);
    // Paths differ in case on this system: another spelling is another folder.
    auto upper = wt;
    upper.back() = 'T';
    EXPECT_EQ(resolve_worktree_path(service_, install_, root, upper).value(), std::nullopt);
    // The strict form turns that empty value into an error with a message for the person.
    const auto refused =
        require_worktree_path(service_, install_, root, (repo_ / "plain").string());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, tov::tov_text::text("FileOutsideTheProject"));
}

TEST(RepositoryFiles, FreeSpaceAndDotGitSearch) {
    test_support::TempDir tmp("brelk-repo");
    EXPECT_GT(free_disk_bytes(tmp.path().string()), 0u);
    // Other programs write to the same disk between the two reads.
    EXPECT_NEAR(static_cast<double>(free_disk_bytes((tmp / "missing").string())),
                static_cast<double>(free_disk_bytes(tmp.path().string())), 256.0 * 1024 * 1024);
    // A missing folder is measured through an existing parent, as with tmp / "missing" above. Here
    // nothing but the root exists, and the answer is 0 rather than the root's free space.
    EXPECT_EQ(free_disk_bytes("/nonexistent-root/a/b"), 0u);
    fs::create_directories(tmp / "p" / "a" / "b");
    // Holds only while no folder above the temporary directory has a .git of its own.
    EXPECT_FALSE(has_dot_git_above((tmp / "p" / "a" / "b").string()));
    // A .git that is a file counts as well as a folder; git writes such a file in linked
    // worktrees. It is found two levels above the folder asked about.
    testing::write_file(tmp / "p" / ".git", "gitdir: elsewhere\n");
    EXPECT_TRUE(has_dot_git_above((tmp / "p" / "a" / "b").string()));
}

}  // namespace
}  // namespace brelk::git
