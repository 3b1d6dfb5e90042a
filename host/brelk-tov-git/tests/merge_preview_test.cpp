/*
 * Checks how a merge of a commit into a target branch is predicted, first against real histories
 * and then on captured merge-tree text. The fixture builds a repository with one shared file, and
 * the main test grows its branches step by step, so each expectation depends on the commits made
 * before it. The same conflict is asked for twice, through current git and through a wrapper that
 * imitates an older one, and both must agree. The parser tests cover the two output formats behind
 * those routes.
 */
#include "brelk/tov_git/merge_preview.hpp"

#include <gtest/gtest.h>

#include "brelk/tov_git/parsers.hpp"
#include "brelk/tov_git/service.hpp"
#include "git_fixture.hpp"

namespace brelk::git {
namespace {

namespace fs = std::filesystem;

class MergePreviewTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testing::make_repo(repo_);
        testing::write_file(repo_ / "shared.txt", "a\nb\nc\n");
        commit_all("shared");
    }
    void commit_all(const std::string& message) {
        testing::run(repo_, {"add", "-A"});
        testing::run(repo_, {"commit", "-q", "-m", message});
    }
    // Cuts the output at its first newline, leaving the bare commit id that merge_preview takes as
    // its last argument.
    std::string head_of(const std::string& rev) {
        auto out = testing::run(repo_, {"rev-parse", rev});
        return out.substr(0, out.find('\n'));
    }

    // Members are built in this order, and both repo_ and service_ read tmp_, so tmp_ has to stay
    // first.
    test_support::TempDir tmp_{"brelk-merge"};
    fs::path repo_ = tmp_ / "repo";
    GitService service_{
        GitServiceOptions{.environment = testing::fixed_git_environment(tmp_.path().string())}};
    GitInstall install_{"/usr/bin/git", "git"};
};

TEST_F(MergePreviewTest, CleanSquashedConflictAndUnknown) {
    testing::run(repo_, {"checkout", "-q", "-b", "feature"});
    testing::write_file(repo_ / "new.txt", "n\n");
    commit_all("add new");
    const auto feature = head_of("feature");
    EXPECT_EQ(merge_preview(service_, install_, repo_.string(), "main", feature),
              (MergePreview{"clean", {}}));

    // A squash merge stages the branch's content without recording a merge, hence the separate
    // commit. Afterwards feature is still no ancestor of main, so "merged-squash" can only come
    // from comparing content, not ancestry.
    testing::run(repo_, {"checkout", "-q", "main"});
    testing::run(repo_, {"merge", "-q", "--squash", "feature"});
    testing::run(repo_, {"commit", "-q", "-m", "squashed"});
    EXPECT_EQ(merge_preview(service_, install_, repo_.string(), "main", feature),
              (MergePreview{"merged-squash", {}}));

    // feature~1 is the "shared" commit, so other and main both start from "a, b, c" and change the
    // middle line differently. clean.txt exists on one side only and must stay out of the conflict
    // list.
    testing::run(repo_, {"checkout", "-q", "-b", "other", "feature~1"});
    testing::write_file(repo_ / "shared.txt", "a\nOTHER\nc\n");
    testing::write_file(repo_ / "clean.txt", "c\n");
    commit_all("other");
    testing::run(repo_, {"checkout", "-q", "main"});
    testing::write_file(repo_ / "shared.txt", "a\nMAIN\nc\n");
    commit_all("main edit");
    const auto other = head_of("other");
    EXPECT_EQ(merge_preview(service_, install_, repo_.string(), "main", other),
              (MergePreview{"conflict", {"shared.txt"}}));
    // An unknown branch, or a name that begins with a dash and could be read as an option, gives a
    // status rather than an error.
    EXPECT_EQ(merge_preview(service_, install_, repo_.string(), "nosuch", other).status, "unknown");
    EXPECT_EQ(merge_preview(service_, install_, repo_.string(), "-x", other).status, "unknown");

    // A git whose merge-tree lacks --write-tree answers 129: the three-argument form.
    testing::write_script(tmp_ / "old-git",
                          "for a in \"$@\"; do [ \"$a\" = --write-tree ] && exit 129; done\nexec "
                          "/usr/bin/git \"$@\"\n");
    const GitInstall old{(tmp_ / "old-git").string(), "old"};
    EXPECT_EQ(merge_preview(service_, old, repo_.string(), "main", other),
              (MergePreview{"conflict", {"shared.txt"}}));
    // main has gained an edit to shared.txt since the squash, yet feature still counts as merged:
    // its only change, new.txt, is already there.
    EXPECT_EQ(merge_preview(service_, old, repo_.string(), "main", feature).status,
              "merged-squash");
}

TEST(MergeTreeParsers, Outputs) {
    EXPECT_EQ(parsers::merge_tree_conflicts(
                  "tree\n100644 a 1\tx.txt\n100644 b 2\tx.txt\ny.txt\n\nmessages\tz\n"),
              (std::vector<std::string>{"x.txt", "y.txt"}));
    EXPECT_TRUE(parsers::merge_tree_conflicts("  \n").empty());
    const std::string legacy =
        "changed in both\n"
        "  base   100644 aaa f.txt\n"
        "  our    100644 bbb f.txt\n"
        "@@ -1 +1,5 @@\n"
        "+<<<<<<< .our\n"
        "changed in both\n"
        "  our    100644 ccc \"sp ace.txt\"\n"
        "@@ -1 +1 @@\n"
        "-x\n"
        "added in remote\n"
        "  mine   100644 ddd g.txt\n"
        "+<<<<<<< .our\n"
        "changed in both\n"
        "  result 100644 eee h i.txt\n"
        "+<<<<<<< .our\n";
    // A path is listed only when its section is "changed in both" and holds a conflict marker. "sp
    // ace.txt" has no marker and g.txt is in another kind of section, so both drop out; "h i.txt"
    // shows that spaces belong to the path.
    EXPECT_EQ(parsers::legacy_merge_tree_conflicts(legacy),
              (std::vector<std::string>{"f.txt", "h i.txt"}));
}

}  // namespace
}  // namespace brelk::git
