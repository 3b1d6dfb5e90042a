/*
 * Runs the worktree functions against a real Git repository in a temporary folder and checks both
 * the returned views and what is left on disk. The `Worktrees` fixture joins the repository, an
 * attribution database and a `GitService`, so what the service records can be read back through
 * `store_`. The other tests need no repository: one maps display names to folder names, the other
 * removes a plain folder tree holding links. A refused removal comes back as a value with `error`
 * set, while a refused creation is a failed `Result`.
 */
#include "brelk/tov_git/worktrees.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "brelk/tov_contracts/tov_text.hpp"
#include "brelk/tov_git/attribution.hpp"
#include "brelk/tov_git/service.hpp"
#include "git_fixture.hpp"

namespace brelk::git {
namespace {

namespace fs = std::filesystem;

TEST(WorktreeSlug, Table) {
    struct Case {
        std::string name, slug;
    };
    // A run of unusable characters becomes one dash, and dashes and dots are trimmed from the
    // ends. The last row fixes the order: cutting 63 letters plus "..bbb" to 64 leaves a trailing
    // dot, which must still be trimmed, giving 63 letters.
    const std::vector<Case> cases{
        {"Fix: login / SSO!!", "Fix-login-SSO"},
        {"feature/x_y.z", "feature-x_y.z"},
        {"--a..", "a"},
        {"caf\xc3\xa9 ok", "caf\xc3\xa9-ok"},
        {std::string(80, 'a'), std::string(64, 'a')},
        {std::string(63, 'a') + "..bbb", std::string(63, 'a')},
    };
    for (const auto& c : cases) EXPECT_EQ(worktree_slug(c.name), c.slug) << c.name;
    // Names that leave nothing after trimming still need a folder name, so a generated one is
    // matched by its shape.
    for (const char* symbols : {"!!!", "..", " "}) {
        EXPECT_TRUE(std::regex_match(worktree_slug(symbols), std::regex("wt-[0-9a-f]{6}")))
            << symbols;
    }
}

// Member order matters: `tmp_` comes first because the paths and the store are built from it, and
// it is destroyed last, after the service and the store.
class Worktrees : public ::testing::Test {
  protected:
    // Runs after the members are constructed, so the store object exists before its tables do; the
    // schema must be in place before a test calls the service.
    void SetUp() override {
        testing::make_repo(repo_);
        auto db = attribution::open_database(tmp_ / "attr.sqlite", false);
        ASSERT_TRUE(db && attribution::ensure_schema(*db));
    }
    Result<tov::GitWorktreeView> create(std::string branch,
                                        std::optional<std::string> name = std::nullopt,
                                        std::optional<std::string> base = std::nullopt) {
        tov::GitWorktreeCreateRequest request;
        request.branch = std::move(branch);
        request.name = std::move(name);
        request.base_branch = std::move(base);
        return create_worktree(service_, repo_.string(), request);
    }

    test_support::TempDir tmp_{"brelk-wt"};
    fs::path repo_ = tmp_ / "repo";
    std::shared_ptr<attribution::AttributionStore> shared_store_ =
        std::make_shared<attribution::AttributionStore>(tmp_ / "attr.sqlite");
    const attribution::AttributionStore& store_ = *shared_store_;
    GitService service_{
        GitServiceOptions{.environment = testing::fixed_git_environment(tmp_.path().string()),
                          .attribution = shared_store_}};
};

TEST_F(Worktrees, CreatesNamedFoldersExcludesThemAndRecordsTheBase) {
    // The missing line break is deliberate: the new entry has to start its own line, or it would
    // merge into "foo.worktrees/".
    testing::write_file(repo_ / ".git" / "info" / "exclude", "foo");
    const auto first = create("fix-login", "Fix: login / SSO!!");
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(first->path, (repo_ / ".worktrees" / "Fix-login-SSO").string());
    EXPECT_EQ(first->name, "Fix-login-SSO");
    EXPECT_EQ(first->branch, "fix-login");
    EXPECT_EQ(first->head_sha.size(), 40u);
    EXPECT_EQ(first->base_branch, "main");
    EXPECT_FALSE(first->is_main);
    EXPECT_EQ(first->merge_status, "up-to-date");  // a new branch has nothing merged
    EXPECT_TRUE(first->disk_measured);
    EXPECT_GT(first->disk_bytes, 0);
    // Same name on another branch: the folder is taken, so the slug gets "-2".
    const auto second = create("fix-login-2", "Fix: login / SSO!!");
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_EQ(second->path, (repo_ / ".worktrees" / "Fix-login-SSO-2").string());
    // Two creations, yet one entry: it is not added again when present.
    EXPECT_EQ(test_support::read_text(repo_ / ".git" / "info" / "exclude"), "foo\n.worktrees/\n");
    EXPECT_EQ(attribution::base_branches(store_, repo_.string()).size(), 2u);
    EXPECT_EQ(service_.revision(), 2u);
    // Without the exclude entry, Git would list `.worktrees/` as untracked here.
    EXPECT_TRUE(testing::run(repo_, {"status", "--porcelain"}).empty());
}

TEST_F(Worktrees, RefusesOptionLikeNamesAndUntrustedFolders) {
    for (const char* bad : {"-x", "  ", "--upload-pack=x"}) {
        const auto r = create(bad);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, "Branch name is required.");
    }
    // The branch name is valid here, so the refusal can only come from the base.
    const auto base = create("ok", std::nullopt, "-x");
    ASSERT_FALSE(base);
    EXPECT_EQ(base.error().message, "Base branch is required.");
    EXPECT_FALSE(fs::exists(repo_ / ".worktrees" / "ok"));
    service_.set_trust_check([](const std::string&) { return false; });
    const auto untrusted = create("ok");
    ASSERT_FALSE(untrusted);
    EXPECT_EQ(untrusted.error().message, tov::tov_text::text("WorkspaceTrustRequired"));
}

TEST_F(Worktrees, RemovalDetachesLinksAndReportsTheBranch) {
    const auto created = create("feature");
    ASSERT_TRUE(created);
    const auto path = created->path;
    testing::write_file(tmp_ / "outside" / "keep.bin", std::string(100, 'x'));
    testing::write_file(fs::path(path) / "f.txt", "change");
    testing::run(path, {"add", "f.txt"});
    // This commit exists only on `feature`, which is why the branch outlives its worktree below.
    testing::run(path, {"commit", "-q", "-m", "unmerged"});
    fs::create_directory_symlink(tmp_ / "outside", fs::path(path) / "link");
    // Git reads this exclude file for linked worktrees too, so the link does not show as
    // untracked. The pattern has no trailing slash because Git does not treat a symbolic link as a
    // directory.
    testing::write_file(repo_ / ".git" / "info" / "exclude", ".worktrees/\nlink\n");

    // The trailing slash checks that another spelling of the root path is still recognised as the
    // main worktree.
    tov::GitRemoveWorktreeRequest root_request{repo_.string() + "/", false, false};
    auto refused = remove_worktree(service_, repo_.string(), root_request, {});
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->error, "Cannot remove the main repository worktree.");

    // A single background task is enough to make the session count as active; the same request
    // goes through below once no session is passed.
    tov::SessionView busy;
    busy.working_directory = path;
    busy.background_tasks.emplace_back();
    tov::GitRemoveWorktreeRequest request{path, true, false};
    refused = remove_worktree(service_, repo_.string(), request, {busy});
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->error, "An active agent session is running in this worktree.");

    const auto removed = remove_worktree(service_, repo_.string(), request, {});
    ASSERT_TRUE(removed);
    EXPECT_TRUE(removed->succeeded) << removed->error.value_or("");
    EXPECT_EQ(removed->removed_count, 1);
    // Keeping the branch still counts as success; only the start of the text is compared, as the
    // reason follows it.
    EXPECT_TRUE(removed->output.starts_with("Worktree removed, but branch 'feature' was kept: "))
        << removed->output;
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(fs::exists(tmp_ / "outside" / "keep.bin"));
    EXPECT_TRUE(attribution::base_branches(store_, repo_.string()).empty());

    // This folder exists, so the refusal is about its location and not about a missing path.
    tov::GitRemoveWorktreeRequest other{(tmp_ / "outside").string(), false, false};
    const auto outside = remove_worktree(service_, repo_.string(), other, {});
    ASSERT_TRUE(outside);
    EXPECT_EQ(outside->error, tov::tov_text::text("FileOutsideTheProject"));
}

TEST(TreeRemoval, LinksAreDetachedNeverFollowed) {
    test_support::TempDir tmp("brelk-wt");
    testing::write_file(tmp / "outside" / "keep", "12345");
    testing::write_file(tmp / "tree" / "a" / "b.txt", "123");
    testing::write_file(tmp / "tree" / "c.txt", "1234");
    fs::create_directory_symlink(tmp / "outside", tmp / "tree" / "a" / "dirlink");
    fs::create_symlink(tmp / "outside" / "keep", tmp / "tree" / "filelink");
    fs::create_directory_symlink(tmp / "tree", tmp / "treelink");
    // The root itself is checked first: a link given as the tree is refused, not detached.
    EXPECT_EQ(detach_directory_links((tmp / "treelink").string()).error().message,
              "Refusing to remove a directory that is itself a symbolic link or junction.");
    EXPECT_TRUE(detach_directory_links((tmp / "missing").string()));
    // The removal's time: 30 s and 5 ms for each of a, a/b.txt, a/dirlink (never entered),
    // c.txt and filelink.
    EXPECT_EQ(removal_limit_ms((tmp / "tree").string()), 30'025u);
    EXPECT_EQ(removal_limit_ms((tmp / "missing").string()), 30'000u);
    // Comes after the time limit is taken, since `dirlink` is one of the five entries counted
    // there: 30,000 + 5 × 5 = 30,025 ms.
    EXPECT_TRUE(detach_directory_links((tmp / "tree").string()));
    EXPECT_FALSE(fs::is_symlink(tmp / "tree" / "a" / "dirlink"));
    EXPECT_EQ(remove_tree_counting((tmp / "tree").string()), 7u);
    EXPECT_FALSE(fs::exists(tmp / "tree"));
    // Both links led to this file or its folder, so unchanged text shows that neither was
    // followed.
    EXPECT_EQ(test_support::read_text(tmp / "outside" / "keep"), "12345");
}

}  // namespace
}  // namespace brelk::git
