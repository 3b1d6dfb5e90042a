#include <gtest/gtest.h>

#include <atomic>

#include "brelk/tov_git/attribution.hpp"
#include "brelk/tov_git/inspection.hpp"
#include "brelk/tov_git/worktree_view.hpp"
#include "brelk/tov_git/worktrees.hpp"
#include "git_fixture.hpp"

namespace brelk::git {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

TEST(WorktreeDisk, WalksWithoutLinksAndKeepsTheTenLargestIgnoredFolders) {
    test_support::TempDir tmp("brelk-disk");
    const auto tree = tmp / "tree";
    testing::write_file(tree / "a.txt", std::string(10, 'a'));
    testing::write_file(tree / "src" / "b.txt", std::string(20, 'b'));
    testing::write_file(tree / ".git" / "objects" / "x", std::string(1000, 'x'));
    testing::write_file(tree / "sub" / ".worktrees" / "y", std::string(1000, 'y'));
    testing::write_file(tmp / "outside" / "big", std::string(5000, 'z'));
    fs::create_directory_symlink(tmp / "outside", tree / "junction");
    std::vector<std::string> ignored{"dist"};
    fs::create_directories(tree / "dist");
    for (int i = 1; i <= 12; ++i) {
        const auto name = "out" + std::to_string(i);
        testing::write_file(tree / name / "f", std::string(static_cast<std::size_t>(i), 'o'));
        ignored.push_back(name);
    }
    ignored.push_back("junction");
    ignored.push_back("missing");

    const auto info = measure_worktree_disk(tree.string(), ignored);
    EXPECT_EQ(info.disk_bytes,
              10u + 20u + 78u);  // 1 + 2 + ... + 12 of the ignored folders inside the tree
    EXPECT_EQ(info.ignored_bytes, 78u);
    ASSERT_EQ(info.heavy_ignored_dirs.size(), 10u);
    EXPECT_EQ(info.heavy_ignored_dirs.front(), (tov::GitDiskEntry{"out12", 12}));
    EXPECT_EQ(info.heavy_ignored_dirs.back(), (tov::GitDiskEntry{"out3", 3}));
}

class Snapshot : public ::testing::Test {
  protected:
    void SetUp() override {
        testing::make_repo(repo_);
        auto db = attribution::open_database(tmp_ / "attr.sqlite", false);
        ASSERT_TRUE(db && attribution::ensure_schema(*db));
    }

    std::string worktree(const std::string& branch) {
        tov::GitWorktreeCreateRequest request;
        request.branch = branch;
        auto created = create_worktree(service_, repo_.string(), request);
        EXPECT_TRUE(created) << (created ? "" : created.error().message);
        return created ? created->path : std::string{};
    }

    test_support::TempDir tmp_{"brelk-snap"};
    fs::path repo_ = tmp_ / "repo";
    fs::path log_ = tmp_ / "git.log";
    std::shared_ptr<attribution::AttributionStore> store_ =
        std::make_shared<attribution::AttributionStore>(tmp_ / "attr.sqlite");
    std::atomic<std::int64_t> clock_seconds_{1000};
    GitService service_{GitServiceOptions{
        .environment = testing::logging_git_environment(tmp_.path(), tmp_ / "bin", log_),
        .attribution = store_,
        .clock = [this] {
            return std::chrono::steady_clock::time_point(seconds(clock_seconds_.load()));
        }}};
};

TEST_F(Snapshot, IgnoredFolderListingIsCachedForThirtySeconds) {
    const auto install = process::locate_git(service_);
    ASSERT_TRUE(install);
    testing::write_file(repo_ / ".gitignore", "build/\n");
    testing::write_file(repo_ / "build" / "out.o", "12345");
    WorktreeEntry entry{repo_.string(), "", "main", false, false};
    const auto first = worktree_view(service_, *install, repo_.string(), entry, "main", true, {});
    EXPECT_EQ(first.view.ignored_bytes, 5);
    EXPECT_EQ(first.view.heavy_ignored_dirs, (std::vector<tov::GitDiskEntry>{{"build", 5}}));
    clock_seconds_ += 10;
    (void)worktree_view(service_, *install, repo_.string(), entry, "main", true, {});
    EXPECT_EQ(testing::count_runs(log_, "ls-files"), 1u);
    clock_seconds_ += 20;
    (void)worktree_view(service_, *install, repo_.string(), entry, "main", true, {});
    EXPECT_EQ(testing::count_runs(log_, "ls-files"), 2u);
    service::invalidate_ignored_cache(service_, repo_.string() + "/");
    (void)ignored_disk_info(service_, *install, repo_.string());
    EXPECT_EQ(testing::count_runs(log_, "ls-files"), 3u);
}

TEST_F(Snapshot, WorktreesBranchesOverlapsAndDisk) {
    const auto a = worktree("feature-a");
    const auto b = worktree("feature-b");
    testing::write_file(fs::path(a) / "shared.txt", "from a\n");
    testing::commit_all(a, "a");
    testing::write_file(fs::path(b) / "shared.txt", "from b\nsecond\n");
    testing::commit_all(b, "b");
    testing::run(repo_, {"branch", "old"});
    testing::run(repo_, {"branch", "older", "HEAD"});
    testing::write_file(repo_ / "scratch.txt", "x");
    attribution::set_base_branch(*store_, repo_.string(), repo_.string(), "gone");

    tov::SessionView owner;
    owner.id = "s1";
    owner.title = "Agent";
    owner.working_directory = a + "/";
    owner.state = "running";
    const auto snap =
        repository_snapshot(service_, (repo_ / "sub" / "..").string(), {owner}).value();

    EXPECT_TRUE(snap.git_available);
    EXPECT_TRUE(snap.is_git_repo);
    EXPECT_EQ(snap.repo_root, repo_.string());
    EXPECT_EQ(snap.git_path, (tmp_ / "bin" / "git").string());
    EXPECT_EQ(snap.default_base_branch, "main");
    EXPECT_EQ(snap.local_branches,
              (std::vector<std::string>{"feature-a", "feature-b", "main", "old", "older"}));
    ASSERT_EQ(snap.worktrees.size(), 3u);
    const auto& main = snap.worktrees[0];
    EXPECT_TRUE(main.is_main);
    EXPECT_EQ(main.merge_status, "main");
    EXPECT_EQ(main.untracked_files, 1);
    EXPECT_EQ(snap.main_statuses, (std::vector<tov::GitFileStatus>{{"scratch.txt", "?", false}}));

    const auto& va = snap.worktrees[1];
    EXPECT_EQ(va.path, a);
    EXPECT_EQ(va.name, "feature-a");
    EXPECT_EQ(va.branch, "feature-a");
    EXPECT_EQ(va.base_branch, "main");
    EXPECT_EQ(va.commits_ahead, 1);
    EXPECT_EQ(va.files_changed, 1);
    EXPECT_EQ(va.added_lines, 1);
    EXPECT_EQ(va.merge_status, "clean");
    EXPECT_EQ(va.owners, (std::vector<tov::GitWorktreeOwner>{{"session", "s1", "Agent", true}}));
    EXPECT_EQ(va.overlaps,
              (std::vector<tov::GitWorktreeOverlap>{{b, "feature-b", {"shared.txt"}}}));
    EXPECT_EQ(snap.worktrees[2].overlaps,
              (std::vector<tov::GitWorktreeOverlap>{{a, "feature-a", {"shared.txt"}}}));
    EXPECT_EQ(snap.worktrees[2].added_lines, 2);

    ASSERT_EQ(snap.sleeping_branches.size(), 2u);
    EXPECT_EQ(snap.sleeping_branches[0].name, "old");
    EXPECT_EQ(snap.sleeping_branches[0].base_branch, "main");
    EXPECT_EQ(snap.sleeping_branches[0].commits_ahead, 0);
    EXPECT_EQ(snap.sleeping_branches[0].last_subject, "first");
    EXPECT_TRUE(snap.sleeping_branches[0].last_commit_utc.has_value());

    ASSERT_TRUE(snap.disk);
    EXPECT_EQ(snap.disk->worktrees_bytes,
              main.disk_bytes + va.disk_bytes + snap.worktrees[2].disk_bytes);
    EXPECT_GT(snap.disk->free_disk_bytes, 0);

    const auto summary = service_.cached_summary(repo_.string());
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->worktree_count, 3);
    EXPECT_EQ(summary->current_branch, "main");
    EXPECT_EQ(summary->total_worktree_bytes, snap.disk->worktrees_bytes);
}

TEST_F(Snapshot, DirtyWorktreeWithoutCommitsOfItsOwnIsNotMerged) {
    const auto w = worktree("w");
    testing::write_file(fs::path(w) / "README.md", "edited\n");
    testing::write_file(fs::path(w) / "new.txt", "n\n");
    tov::SessionView routine;
    routine.id = "r1";
    routine.title = "Nightly";
    routine.role = "routine";
    routine.working_directory = w;
    tov::SessionView git_session = routine;
    git_session.id = "g1";
    git_session.role = "git";
    const auto snap = repository_snapshot(service_, repo_.string(), {routine, git_session}).value();
    ASSERT_EQ(snap.worktrees.size(), 2u);
    const auto& view = snap.worktrees[1];
    EXPECT_EQ(view.merge_status, "up-to-date");
    EXPECT_EQ(view.commits_ahead, 0);
    EXPECT_EQ(view.dirty_files, 1);
    EXPECT_EQ(view.untracked_files, 1);
    EXPECT_TRUE(view.conflict_files.empty());
    EXPECT_EQ(view.owners,
              (std::vector<tov::GitWorktreeOwner>{{"routine", "r1", "Nightly", false}}));
    EXPECT_EQ(testing::count_runs(log_, "merge-tree"), 0u);
}

TEST_F(Snapshot, StoredBaseOfTheRootAndDetachedMain) {
    testing::run(repo_, {"branch", "develop"});
    attribution::set_base_branch(*store_, repo_.string(), repo_.string(), "develop");
    auto snap = repository_snapshot(service_, repo_.string(), {}).value();
    EXPECT_EQ(snap.default_base_branch, "develop");
    EXPECT_TRUE(snap.sleeping_branches.empty());

    attribution::set_base_branch(*store_, repo_.string(), repo_.string(), "-x");
    testing::run(repo_, {"checkout", "-q", "--detach"});
    snap = repository_snapshot(service_, repo_.string(), {}).value();
    EXPECT_EQ(snap.default_base_branch, "main");
    ASSERT_EQ(snap.worktrees.size(), 1u);
    EXPECT_EQ(snap.worktrees[0].branch.size(), 7u);
}

TEST_F(Snapshot, OutsideARepositoryAndWithoutGit) {
    fs::create_directories(tmp_ / "plain");
    auto snap = repository_snapshot(service_, (tmp_ / "plain").string(), {}).value();
    EXPECT_TRUE(snap.git_available);
    EXPECT_FALSE(snap.is_git_repo);
    EXPECT_EQ(snap.repo_root, (tmp_ / "plain").string());
    EXPECT_TRUE(snap.disk.has_value());

    GitService no_git{
        GitServiceOptions{.environment = std::vector<std::string>{"PATH=/nonexistent"},
                          .fixed_locations = {},
                          .bare_name = "/nonexistent/git"}};
    snap = repository_snapshot(no_git, (repo_ / "a" / "b").string(), {}).value();
    EXPECT_FALSE(snap.git_available);
    EXPECT_TRUE(snap.has_dot_git_without_binary);
    EXPECT_EQ(snap.git_install_hint, install_hint());
    EXPECT_EQ(snap.repo_root, (repo_ / "a" / "b").string());
}

}  // namespace
}  // namespace brelk::git
