#include "brelk/acp/workspace_exclusions.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "workspace_fixture.hpp"

namespace brelk::acp {
namespace {

using testing::TempDir;
using testing::write_file;
namespace we = workspace_exclusions;

TEST(WorkspaceExclusions, OutsideARepositoryThereAreNoStampsAndNoGit) {
    TempDir dir;
    const auto ex = we::load(dir.path(), {.git_program = "/nonexistent/git"});
    EXPECT_FALSE(ex.in_repository);
    EXPECT_TRUE(ex.stamps.empty());
    EXPECT_TRUE(we::fingerprint_matches(ex, dir.path()));
    testing::git_init(dir.path());
    EXPECT_FALSE(we::fingerprint_matches(ex, dir.path()));
}

TEST(WorkspaceExclusions, SubfolderStampsEveryGitignoreUpToTheRootThenExclude) {
    TempDir dir;
    testing::git_init(dir.path());
    const auto sub = dir.path() / "a" / "b";
    std::filesystem::create_directories(sub);
    const auto fp = we::fingerprint(sub);
    ASSERT_TRUE(fp.repository_root);
    EXPECT_EQ(*fp.repository_root, dir.path());
    ASSERT_EQ(fp.stamps.size(), 4u);
    EXPECT_EQ(fp.stamps[0].path, sub / ".gitignore");
    EXPECT_EQ(fp.stamps[1].path, dir.path() / "a" / ".gitignore");
    EXPECT_EQ(fp.stamps[2].path, dir.path() / ".gitignore");
    EXPECT_EQ(fp.stamps[3].path, dir.path() / ".git" / "info" / "exclude");
}

TEST(WorkspaceExclusions, LinkedWorktreeStampsItsGitFile) {
    TempDir dir;
    write_file(dir.path() / ".git", "gitdir: /elsewhere\n");
    const auto fp = we::fingerprint(dir.path());
    ASSERT_EQ(fp.stamps.size(), 2u);
    EXPECT_EQ(fp.stamps[1].path, dir.path() / ".git");
    EXPECT_TRUE(fp.stamps[1].exists);
}

TEST(WorkspaceExclusions, IgnoredDirectoriesCoverEverythingBelowThem) {
    TempDir dir;
    testing::git_init(dir.path());
    write_file(dir.path() / ".gitignore", "build/\n*.log\n");
    write_file(dir.path() / "build" / "out" / "app.bin", "x");
    write_file(dir.path() / "debug.log", "x");
    write_file(dir.path() / "src" / "main.cpp", "x");
    const auto ex = we::load(dir.path());
    EXPECT_TRUE(ex.in_repository);
    EXPECT_TRUE(ex.ignored_dirs.contains("build"));
    EXPECT_TRUE(we::is_ignored(ex, "build/out/app.bin"));
    EXPECT_TRUE(we::is_ignored(ex, "build"));
    EXPECT_TRUE(we::is_ignored(ex, "debug.log"));
    EXPECT_FALSE(we::is_ignored(ex, "src/main.cpp"));
    EXPECT_FALSE(we::is_ignored(ex, "buildx/a"));
}

TEST(WorkspaceExclusions, MissingGitTracksEverythingWithoutError) {
    TempDir dir;
    testing::git_init(dir.path());
    write_file(dir.path() / ".gitignore", "build/\n");
    write_file(dir.path() / "build" / "x", "x");
    const auto ex = we::load(dir.path(), {.git_program = "/nonexistent/git"});
    EXPECT_TRUE(ex.in_repository);
    EXPECT_TRUE(ex.ignored_dirs.empty());
    EXPECT_FALSE(we::is_ignored(ex, "build/x"));
}

TEST(WorkspaceExclusions, HangingGitIsStoppedAtTheTimeLimit) {
    TempDir dir;
    testing::git_init(dir.path());
    const auto fake = dir.path() / "slow-git";
    write_file(fake, "#!/bin/sh\nsleep 30\n");
    std::filesystem::permissions(fake, std::filesystem::perms::owner_all);
    const auto start = std::chrono::steady_clock::now();
    const auto ex = we::load(dir.path(), {.git_program = fake.string(), .time_limit_ms = 200});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_TRUE(ex.in_repository);
    EXPECT_TRUE(ex.ignored_files.empty());
}

TEST(WorkspaceExclusions, TouchingGitignoreChangesTheFingerprint) {
    TempDir dir;
    testing::git_init(dir.path());
    write_file(dir.path() / ".gitignore", "a\n");
    const auto ex = we::load(dir.path());
    EXPECT_TRUE(we::fingerprint_matches(ex, dir.path()));
    // Same content, new modification time.
    const auto later =
        std::filesystem::last_write_time(dir.path() / ".gitignore") + std::chrono::seconds(2);
    std::filesystem::last_write_time(dir.path() / ".gitignore", later);
    EXPECT_FALSE(we::fingerprint_matches(ex, dir.path()));
}

}  // namespace
}  // namespace brelk::acp
