// The real host over real git, with a git in front of it that can be made slow or made to
// fail one command (a wrapper first on the host's PATH): what git did not answer is never
// shown as a state. A git slower than the host's limit is an error in the program's words,
// never "not a Git repository"; a card's figures are the counts the guards of the actions
// make, unknown (-1) where git could not count; and the dirty diff, read without the index
// lock, pairs renamed and copied files with their sources.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "brelk/common/text.hpp"
#include "brelk/test_support/temp_dir.hpp"
#include "brelk/tov_contracts/feed_row.hpp"
#include "brelk/tov_contracts/tov_text.hpp"
#include "git_run.hpp"
#include "verb_run_fixture.hpp"

namespace brelk::host {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string unknown_git(const fs::path& folder, std::vector<std::string> args) {
    const auto done = testing::git_in(folder, std::move(args));
    EXPECT_EQ(done.exit_code, 0) << done.err;
    return std::string(common::text::trim(done.out));
}

// Slow: `rev-parse --show-toplevel` sleeps past the host's 15 s limit. Fail-count: every
// counting `rev-list` fails as git fails, with its own words.
constexpr const char* kWrapper = R"(#!/bin/sh
here=$(dirname "$0")
case " $* " in
  *" rev-parse --show-toplevel "*) [ -e "$here/slow" ] && sleep 40 ;;
  *" rev-list "*"--count"*) if [ -e "$here/fail-count" ]; then
      echo "fatal: unable to read the commit graph" >&2; exit 128; fi ;;
esac
exec /usr/bin/git "$@"
)";

class GitUnknownRun : public testing::VerbRun {
  protected:
    void SetUp() override {
        fs::create_directories(project_);
        unknown_git(project_, {"init", "-q", "-b", "main"});
        test_support::write_text(project_ / "README.md", "hello\n");
        unknown_git(project_, {"add", "-A"});
        unknown_git(project_, {"commit", "-q", "-m", "first"});
        fs::create_directories(bin_);
        test_support::write_text(bin_ / "git", kWrapper);
        fs::permissions(bin_ / "git", fs::perms::owner_all);
        const char* path = std::getenv("PATH");
        host_environment_ = {"PATH=" + bin_.string() + ":" + (path ? path : "/usr/bin:/bin"),
                             "GIT_AUTHOR_NAME=Ada", "GIT_AUTHOR_EMAIL=ada@example.com",
                             "GIT_COMMITTER_NAME=Ada", "GIT_COMMITTER_EMAIL=ada@example.com"};
        VerbRun::SetUp();
        trust(true);
    }

    void mark(const char* name, bool on) const {
        if (on) {
            test_support::write_text(bin_ / name, "");
        } else {
            fs::remove(bin_ / name);
        }
    }

    std::string commit(const fs::path& folder, const std::string& name) const {
        test_support::write_text(folder / name, name + "\n");
        unknown_git(folder, {"add", "-A"});
        unknown_git(folder, {"commit", "-q", "-m", name});
        return unknown_git(folder, {"rev-parse", "HEAD"});
    }

    const tov::GitWorktreeView* card(const tov::CommandReply& reply, const fs::path& folder) const {
        if (!reply.git_repo) return nullptr;
        for (const auto& view : reply.git_repo->worktrees)
            if (view.path == folder.string()) return &view;
        return nullptr;
    }

    fs::path bin_ = tmp_.path() / "bin";
};

TEST_F(GitUnknownRun, AGitSlowerThanTheHostsLimitIsNeverReadAsNoRepository) {
    ASSERT_TRUE(command("git-inspect").git_repo.value_or(tov::GitRepoSnapshot{}).is_git_repo);
    mark("slow", true);
    // Every verb that starts from the repository's root, at once: each waits out the limit.
    const std::vector<std::string> verbs{"git-inspect", "git-detail", "git-worktree-clean-merged",
                                         "git-push"};
    std::vector<std::future<std::string>> answers;
    for (const auto& verb : verbs) {
        answers.push_back(std::async(std::launch::async, [this, verb] {
            nlohmann::json fields = nlohmann::json::object();
            if (verb == "git-push") fields["gitAction"] = {{"worktreePath", project_.string()}};
            return raw_command(verb, fields, {}, 60s);
        }));
    }
    const auto not_a_repository = tov::tov_text::text("NotAGitRepository");
    for (std::size_t i = 0; i < verbs.size(); ++i) {
        const auto body = answers[i].get();
        SCOPED_TRACE(verbs[i]);
        EXPECT_EQ(body.find(not_a_repository), std::string::npos) << body;
        EXPECT_EQ(body.find("\"isGitRepo\":false"), std::string::npos) << body;
        EXPECT_NE(body.find("Git did not answer within 15 s."), std::string::npos) << body;
    }
    // Once git answers again, so does the tab.
    mark("slow", false);
    EXPECT_TRUE(command("git-inspect").git_repo.value_or(tov::GitRepoSnapshot{}).is_git_repo);
}

// What the person is told when the action's guard counts: the count, or that it could not.
std::string guard_words(int count) {
    if (count < 0) return "could not be counted";
    return std::to_string(count) + (count == 1 ? " commit" : " commits");
}

TEST_F(GitUnknownRun, ACardShowsTheCountTheGuardMakesAndUnknownWhenItFails) {
    const auto feature =
        fs::path(command("git-worktree-create", {{"gitCreateWorktree", {{"branch", "feature"}}}})
                     .id.value_or(""));
    ASSERT_FALSE(feature.empty());
    commit(feature, "f.txt");
    // The main checkout detached on a commit that no branch, tag or remote holds.
    unknown_git(project_, {"switch", "-q", "--detach"});
    commit(project_, "lost.txt");

    struct Row {
        const char* name;
        bool fail_count;
        int main_loss, feature_loss, feature_ahead;
    };
    for (const Row& row : {Row{"counted", false, 1, 1, 1}, Row{"count fails", true, -1, -1, -1}}) {
        SCOPED_TRACE(row.name);
        mark("fail-count", row.fail_count);
        const auto inspected = command("git-inspect");
        const auto* main_card = card(inspected, project_);
        const auto* feature_card = card(inspected, feature);
        ASSERT_TRUE(main_card && feature_card) << inspected.error.value_or("");
        EXPECT_EQ(main_card->unique_commits, row.main_loss);
        EXPECT_EQ(feature_card->unique_commits, row.feature_loss);
        EXPECT_EQ(feature_card->commits_ahead, row.feature_ahead);
        EXPECT_EQ(feature_card->commits_behind, row.fail_count ? -1 : 0);
        if (row.fail_count) {
            EXPECT_EQ(feature_card->merge_status, "unknown");
        }

        // The guards say the same figures.
        const auto switched =
            command("git-switch-branch",
                    {{"gitAction", {{"worktreePath", project_.string()}, {"branch", "main"}}}});
        ASSERT_TRUE(switched.git_action_result) << switched.error.value_or("");
        EXPECT_FALSE(switched.git_action_result->succeeded);
        EXPECT_NE(switched.git_action_result->error.value_or("").find(guard_words(row.main_loss)),
                  std::string::npos)
            << switched.git_action_result->error.value_or("");
        // Unconfirmed, the worktree goes and its branch stays, for the reason the card showed.
        const auto removed = command(
            "git-worktree-remove",
            {{"gitRemoveWorktree",
              {{"worktreePath", feature.string()}, {"deleteBranch", true}, {"force", true}}}});
        ASSERT_TRUE(removed.git_action_result) << removed.error.value_or("");
        EXPECT_NE(removed.git_action_result->output.find(guard_words(row.feature_loss)),
                  std::string::npos)
            << removed.git_action_result->output;
        EXPECT_EQ(unknown_git(project_, {"branch", "--list", "feature"}), "feature");
        unknown_git(project_, {"worktree", "add", "-q", feature.string(), "feature"});
    }
}

TEST_F(GitUnknownRun, TheDirtyDiffPairsRenamedAndCopiedFilesWithTheirSources) {
    std::string fifty;
    for (int i = 1; i <= 50; ++i) fifty += "line " + std::to_string(i) + " of the big file\n";
    test_support::write_text(project_ / "big.txt", fifty);
    test_support::write_text(project_ / "source.txt", fifty);
    unknown_git(project_, {"add", "-A"});
    unknown_git(project_, {"commit", "-q", "-m", "files"});

    struct Row {
        const char* name;
        std::vector<std::vector<std::string>> steps;
        std::string path;
        std::int32_t kind, added, removed;
    };
    const std::vector<Row> rows{
        {"staged rename",
         {{"mv", "big.txt", "moved.txt"}},
         "moved.txt",
         tov::FileChangeKind::renamed,
         0,
         0},
        {"rename with an edit",
         {{"mv", "big.txt", "moved.txt"}, {"edit", "moved.txt"}},
         "moved.txt",
         tov::FileChangeKind::renamed,
         1,
         0},
        {"copy",
         {{"cp", "source.txt", "copy.txt"}, {"edit", "source.txt"}},
         "copy.txt",
         tov::FileChangeKind::copied,
         0,
         0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        for (const auto& step : row.steps) {
            if (step[0] == "mv") {
                unknown_git(project_, {"mv", step[1], step[2]});
            } else if (step[0] == "cp") {
                fs::copy_file(project_ / step[1], project_ / step[2]);
                unknown_git(project_, {"add", step[2]});
            } else {
                test_support::write_text(project_ / step[1], fifty + "one more line\n");
                unknown_git(project_, {"add", step[1]});
            }
        }
        const auto reply =
            command("git-detail", {{"workingDirectory", project_.string()}}, {}, 30s);
        ASSERT_TRUE(reply.git_detail) << reply.error.value_or("");
        const auto& diff = reply.git_detail->dirty_diff;
        const auto entry = std::find_if(
            diff.begin(), diff.end(), [&](const auto& change) { return change.path == row.path; });
        ASSERT_NE(entry, diff.end());
        EXPECT_EQ(entry->kind, row.kind);
        EXPECT_EQ(entry->added, row.added);
        EXPECT_EQ(entry->removed, row.removed);
        // The source is no deleted file beside it.
        for (const auto& change : diff)
            EXPECT_NE(change.kind, tov::FileChangeKind::deleted) << change.path;
        unknown_git(project_, {"reset", "-q", "--hard"});
        unknown_git(project_, {"clean", "-q", "-fd"});
    }
}

}  // namespace
}  // namespace brelk::host
