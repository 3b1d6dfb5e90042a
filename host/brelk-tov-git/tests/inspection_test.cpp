/*
 * Drives repository inspection against real git repositories and folders built in a temporary
 * directory. A folder path goes in together with a GitService and a list of sessions, and one
 * summary comes back that the service also caches under that path. The first test checks each
 * summary field against files it has just written, then uses the cache to show what counts as a
 * change. The second takes git away and checks what is still found from the file system alone.
 */
#include "brelk/tov_git/inspection.hpp"

#include <gtest/gtest.h>

#include "brelk/tov_git/service.hpp"
#include "git_fixture.hpp"

namespace brelk::git {
namespace {

namespace fs = std::filesystem;

TEST(Inspection, SummaryOfARepositoryBelowItsRoot) {
    test_support::TempDir tmp("brelk-inspect");
    const auto repo = testing::make_repo(tmp / "repo");
    testing::run(repo,
                 {"worktree", "add", "-q", "-b", "wt", (repo / ".worktrees" / "wt").string()});
    // Without this exclude line the linked worktree's folder would itself be untracked and raise
    // the dirty count above 3.
    testing::write_file(repo / ".git" / "info" / "exclude", ".worktrees/\n");
    testing::write_file(repo / "README.md", "changed\n");
    // The dirty count takes untracked files one by one: README.md, a.txt and b.txt make 3, where a
    // collapsed "new/" entry would give 2.
    testing::write_file(repo / "new" / "a.txt", "x");
    testing::write_file(repo / "new" / "b.txt", "x");
    // The scratch size is found through the session's agent id, "ag", below agents_folder; the
    // five characters written here are the 5 bytes expected.
    testing::write_file(tmp / "agents" / "ag" / "scratch" / "temp" / "x", "12345");
    GitService service({.environment = testing::fixed_git_environment(tmp.path().string()),
                        .agents_folder = tmp / "agents"});
    int changes = 0;
    service.set_on_change([&] { ++changes; });
    tov::SessionView session;
    session.id = "s1";
    session.agent_id = "ag";

    const auto summary = inspect_repository(service, (repo / "new").string(), {session}).value();
    EXPECT_TRUE(summary.git_available);
    EXPECT_TRUE(summary.is_git_repo);
    EXPECT_EQ(summary.repo_root, repo.string());
    EXPECT_EQ(summary.current_branch, "main");
    EXPECT_EQ(summary.dirty_files, 3);
    EXPECT_EQ(summary.worktree_count, 2);
    EXPECT_EQ(summary.scratch_bytes, 5);
    EXPECT_FALSE(summary.git_install_hint);
    EXPECT_EQ(service.cached_summary((repo / "new").string()), summary);
    // One inspection stores one new summary, so the callback has run exactly once.
    EXPECT_EQ(changes, 1);
    // An equal summary is no change; free space moves with other writers, so the
    // cache is asked directly.
    EXPECT_FALSE(service.store_summary((repo / "new" / "").string(), summary));
    auto moved = summary;
    moved.free_disk_bytes += 1;
    EXPECT_TRUE(service.store_summary((repo / "new").string(), moved));

    const auto plain = inspect_repository(service, tmp.path().string(), {}).value();
    EXPECT_TRUE(plain.git_available);
    EXPECT_FALSE(plain.is_git_repo);
    EXPECT_FALSE(plain.repo_root);
}

TEST(Inspection, WithoutGitGivesTheHintAndTheDotGitSearch) {
    test_support::TempDir tmp("brelk-inspect");
    fs::create_directories(tmp / "p" / "a" / "b");
    testing::write_file(tmp / "p" / ".git" / "HEAD", "ref: refs/heads/main\n");
    auto env = testing::fixed_git_environment(tmp.path().string());
    // PATH is replaced by position, so the fixture has to keep it as the first entry. The folder
    // named here is never created.
    env[0] = "PATH=" + (tmp / "none").string();
    GitService service({.environment = env, .fixed_locations = {}});
    const auto summary = inspect_repository(service, (tmp / "p" / "a" / "b").string(), {}).value();
    EXPECT_FALSE(summary.git_available);
    EXPECT_FALSE(summary.is_git_repo);
    EXPECT_TRUE(summary.has_dot_git_without_binary);
    EXPECT_EQ(summary.git_install_hint, install_hint());
    EXPECT_GT(summary.free_disk_bytes, 0);
}

}  // namespace
}  // namespace brelk::git
