#include "brelk/tov_git/inspection.hpp"
#include "command_fixture.hpp"

namespace brelk::git {
namespace {

namespace fs = std::filesystem;
using testing::GitCommands;

class DetailVerbs : public GitCommands {
  protected:
    tov::GitWorktreeDetail detail(std::optional<std::string> folder = std::nullopt) {
        auto command = verb("git-detail");
        command.working_directory = std::move(folder);
        const auto answer = reply(command);
        EXPECT_TRUE(answer.git_detail);
        return answer.git_detail.value_or(tov::GitWorktreeDetail{});
    }
    // Commits one file in `folder` and, with a session, records the commit as its round's.
    void commit_file(const std::string& folder, const std::string& name, std::string_view content,
                     std::optional<std::string> session_id) {
        const auto start = head(folder);
        testing::write_file(fs::path(folder) / name, content);
        testing::commit_all(folder, "add " + name);
        if (!session_id) return;
        attribution::record_round_commits(
            *store_, service_,
            {repo_.string(), folder, "session", "Session S", session_id, start, 4});
    }
    tov::GitActionResult commit_diff(std::optional<std::string> sha) {
        tov::GitActionRequest request;
        request.worktree_path = repo_.string();
        request.sha = std::move(sha);
        auto command = verb("git-commit-diff");
        command.git_action = request;
        const auto answer = reply(command);
        EXPECT_TRUE(answer.git_action_result);
        return answer.git_action_result.value_or(tov::GitActionResult{});
    }
};

TEST_F(DetailVerbs, CommitsAreGroupedByTheirOrigin) {
    const auto wt = worktree("feature");
    commit_file(wt, "a.txt", "1\n2\n", "S");
    commit_file(wt, "b.txt", "1\n", std::nullopt);
    commit_file(wt, "c.txt", "1\n2\n3\n", "S");
    const auto d = detail(wt);
    EXPECT_EQ(d.worktree_path, wt);
    EXPECT_EQ(d.branch, "feature");
    EXPECT_EQ(d.base_branch, "main");
    EXPECT_EQ(d.total_commits, 3);
    EXPECT_FALSE(d.commits_truncated);
    ASSERT_EQ(d.commit_groups.size(), 3u);
    EXPECT_EQ(d.commit_groups[0].source_kind, "session");
    EXPECT_EQ(d.commit_groups[0].source_id, "S");
    EXPECT_EQ(d.commit_groups[0].round_row, 4);
    EXPECT_EQ(d.commit_groups[0].total_added, 3);  // newest first: c.txt
    EXPECT_EQ(d.commit_groups[1].source_kind, "external");
    EXPECT_EQ(d.commit_groups[1].source_title, tov::tov_text::text("GitExternalCommits"));
    EXPECT_FALSE(d.commit_groups[1].source_id);
    EXPECT_EQ(d.commit_groups[2].source_id, "S");
    EXPECT_EQ(d.commit_groups[2].total_added, 2);
    EXPECT_EQ(d.commit_groups[2].commits[0].files_changed, 1);
    ASSERT_EQ(d.net_diff.size(), 3u);
    EXPECT_EQ(d.net_diff[0].path, "a.txt");
    EXPECT_EQ(d.net_diff[0].kind, 0);

    const auto main = detail();
    EXPECT_EQ(main.base_branch, "main");
    EXPECT_TRUE(main.net_diff.empty());
    EXPECT_EQ(main.total_commits, 1);
}

TEST_F(DetailVerbs, UntrackedFilesArePreviewedWithinBounds) {
    testing::write_file(repo_ / "README.md", "hello\nmore\n");
    std::string three_hundred;
    for (int i = 0; i < 300; ++i) three_hundred += "line " + std::to_string(i) + "\n";
    testing::write_file(repo_ / "a00-lines.txt", three_hundred);
    testing::write_file(repo_ / "a01-large.bin", std::string(2'097'153, 'x'));
    testing::write_file(repo_ / "a02-exact.txt", std::string(2'097'151, 'x') + "\n");
    testing::write_file(repo_ / "a03-binary.bin", std::string("ab\0cd", 5));
    testing::write_file(repo_ / "a04-empty.txt", "");
    testing::write_file(repo_ / "a05-nofinal.txt", "one\ntwo");
    for (int i = 6; i < 30; ++i)
        testing::write_file(repo_ / ("b" + std::to_string(i) + ".txt"), "x\n");
    testing::write_file(repo_ / "z-last.txt", "1\n2\n");  // the 31st untracked file
    const auto d = detail();

    ASSERT_EQ(d.dirty_diff.size(), 32u);
    EXPECT_EQ(d.dirty_diff[0].path, "README.md");
    EXPECT_EQ(d.dirty_diff[0].added, 1);
    const auto& lines = d.dirty_diff[1];
    EXPECT_EQ(lines.added, 300);
    ASSERT_EQ(lines.lines.size(), 201u);
    EXPECT_EQ(lines.lines[0], "+line 0");
    EXPECT_EQ(lines.lines[200], tov::tov_text::text("PreviewTruncated"));
    const auto& large = d.dirty_diff[2];
    EXPECT_TRUE(large.counts_unavailable);
    EXPECT_EQ(large.added, 0);
    EXPECT_EQ(large.lines,
              (std::vector<std::string>{tov::tov_text::text("ChangeTooLargeToPreview")}));
    const auto& exact = d.dirty_diff[3];
    EXPECT_FALSE(exact.counts_unavailable);
    EXPECT_EQ(exact.added, 1);
    EXPECT_EQ(exact.lines,
              (std::vector<std::string>{tov::tov_text::text("ChangeTooLargeToPreview")}));
    EXPECT_EQ(d.dirty_diff[4].lines, (std::vector<std::string>{"Binary file"}));
    EXPECT_TRUE(d.dirty_diff[4].counts_unavailable);
    EXPECT_EQ(d.dirty_diff[5].lines,
              (std::vector<std::string>{tov::tov_text::text("CreatedEmptyFile")}));
    EXPECT_EQ(d.dirty_diff[6].added, 2);
    EXPECT_EQ(d.dirty_diff[6].lines, (std::vector<std::string>{"+one", "+two"}));
    const auto& last = d.dirty_diff[31];
    EXPECT_EQ(last.path, "z-last.txt");
    EXPECT_EQ(last.added, 2);
    EXPECT_TRUE(last.lines.empty());
    EXPECT_EQ(d.statuses.size(), 32u);  // README.md and 31 untracked files
}

TEST_F(DetailVerbs, RepliesListAtMostTheLimitOfFilesAndCountTheRest) {
    const std::size_t files = listed_files_limit + 500;
    for (std::size_t i = 0; i < files; ++i) {
        testing::write_file(repo_ / "many" / ("f" + std::to_string(i) + ".txt"), "x\n");
    }
    testing::write_file(repo_ / "README.md", "changed\n");
    auto command = verb("git-detail");
    command.working_directory = repo_.string();
    const auto answer = reply(command);
    ASSERT_TRUE(answer.git_detail);
    const auto& detail = *answer.git_detail;
    EXPECT_EQ(detail.statuses.size(), listed_files_limit);
    EXPECT_EQ(detail.omitted_statuses, 501);
    EXPECT_EQ(detail.dirty_diff.size(), listed_files_limit);
    EXPECT_EQ(detail.omitted_dirty_files, 501);
    EXPECT_EQ(detail.dirty_diff.front().path, "README.md");

    const auto snapshot = reply(verb("git-inspect"));
    ASSERT_TRUE(snapshot.git_repo);
    EXPECT_EQ(snapshot.git_repo->main_statuses.size(), listed_files_limit);
    EXPECT_EQ(snapshot.git_repo->omitted_main_statuses, 501);
    std::string written;
    snapshot.git_repo->serialize(written);
    EXPECT_LT(written.size(), 200'000u);
}

TEST_F(DetailVerbs, RepositoryWithoutCommits) {
    const auto empty = tmp_ / "empty";
    fs::create_directories(empty);
    testing::run(empty, {"init", "-q", "-b", "main"});
    testing::write_file(empty / "staged.txt", "s\n");
    testing::run(empty, {"add", "staged.txt"});
    testing::write_file(empty / "loose.txt", "l\n");
    auto command = verb("git-detail");
    const auto answer = handle_git_command(service_, hub_, empty.string(), command);
    ASSERT_TRUE(answer) << answer.error().message;
    const auto& d = *answer->git_detail;
    EXPECT_EQ(d.total_commits, 0);
    EXPECT_TRUE(d.commit_groups.empty());
    ASSERT_EQ(d.dirty_diff.size(), 1u);  // the staged file has no HEAD to differ from
    EXPECT_EQ(d.dirty_diff[0].path, "loose.txt");
    EXPECT_EQ(d.statuses.size(), 2u);
}

TEST_F(DetailVerbs, CommitDiff) {
    const auto first = head(repo_);
    EXPECT_EQ(commit_diff("-x").error, "Invalid commit SHA.");
    EXPECT_EQ(commit_diff(std::nullopt).error, "Invalid commit SHA.");
    EXPECT_FALSE(fs::exists(log_));  // no git ran
    const auto shown = commit_diff("  " + first + " ");
    EXPECT_TRUE(shown.succeeded) << shown.error.value_or("");
    EXPECT_EQ(shown.commit_sha, first);
    ASSERT_TRUE(shown.commit_diff);
    ASSERT_EQ(shown.commit_diff->size(), 1u);
    EXPECT_EQ((*shown.commit_diff)[0].path, "README.md");
    EXPECT_EQ((*shown.commit_diff)[0].lines.back(), "+hello");
    const auto missing = commit_diff("0123456789abcdef");
    EXPECT_FALSE(missing.succeeded);
    EXPECT_FALSE(missing.error.value_or("").empty());

    auto command = verb("git-commit-diff");
    command.key = first;
    command.working_directory = repo_.string();
    const auto from_key = reply(command);
    EXPECT_TRUE(from_key.git_action_result->succeeded);
}

}  // namespace
}  // namespace brelk::git
