// The Git panel's records against a real host: the replies of "git-inspect"
// and "git-detail" for a repository with a second worktree read whole on the
// desktop and write back with the same values.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>

#include "brelk/desktop/tov_json_context.hpp"
#include "brelk/desktop/tov_web_json_context.hpp"
#include "brelk/tov_contracts/codec.hpp"
#include "brelk/tov_contracts/command_reply.hpp"
#include "brelk/tov_contracts/project_view.hpp"
#include "real_host.hpp"

namespace brelk::desktop {
namespace {

using nlohmann::ordered_json;

// The host's JSON and the desktop's JSON of one record hold the same keys in
// the same order and the same values; date-times may differ in form only.
void expect_same_json(const ordered_json& host, const ordered_json& desktop,
                      const std::string& path) {
    if (host.is_string() && desktop.is_string() && host != desktop) {
        const auto a = tov::codec::parse_desktop_time(host.get<std::string>());
        const auto b = tov::codec::parse_desktop_time(desktop.get<std::string>());
        EXPECT_TRUE(a && b && *a == *b) << path << ": host " << host << ", desktop " << desktop;
        return;
    }
    ASSERT_EQ(host.type(), desktop.type()) << path << ": host " << host << ", desktop " << desktop;
    if (host.is_object()) {
        std::vector<std::string> host_keys;
        std::vector<std::string> desktop_keys;
        for (const auto& [key, value] : host.items()) host_keys.push_back(key);
        for (const auto& [key, value] : desktop.items()) desktop_keys.push_back(key);
        ASSERT_EQ(host_keys, desktop_keys) << path;
        for (const auto& key : host_keys)
            expect_same_json(host.at(key), desktop.at(key), path + "." + key);
    } else if (host.is_array()) {
        ASSERT_EQ(host.size(), desktop.size()) << path;
        for (std::size_t i = 0; i < host.size(); ++i)
            expect_same_json(host[i], desktop[i], path + "[" + std::to_string(i) + "]");
    } else {
        EXPECT_EQ(host, desktop) << path;
    }
}

// One record of a reply: the desktop reads it whole (every key the host sent
// is one of its own), holds what the host's own reading holds, and what it
// writes back reads on the host as the same record.
template <class T>
void expect_read_whole(const ordered_json& host_json, const T& desktop_value, const T& host_value,
                       const std::string& name) {
    EXPECT_TRUE(desktop_value == host_value) << name;
    const std::string written = TovWebJsonContext::Write(desktop_value);
    expect_same_json(host_json, ordered_json::parse(written), name);
    tov::codec::Reader r(written);
    T back{};
    ASSERT_TRUE(read_json(r, back) && r.expect_end()) << r.message();
    EXPECT_TRUE(back == host_value) << name << " written back: " << written;
}

class DesktopGitRecordsHost : public testing::RealHost {
  protected:
    void SetUp() override {
        host_environment_ = git_identity();
        RealHost::SetUp();
    }

    // A repository with an ignored build folder, a sleeping branch and a second
    // worktree "feature" made by the desktop's own request; the worktree's path.
    std::filesystem::path make_repository_with_worktree() const {
        make_repository();
        test_support::write_text(project_ / ".gitignore", "build/\n");
        git(project_, {"add", ".gitignore"});
        git(project_, {"commit", "-q", "-m", "Ignore build output"});
        git(project_, {"branch", "sleepy"});
        trust(true);
        auto create = new_command("git-worktree-create");
        create.git_create_worktree =
            tov::GitWorktreeCreateRequest{.branch = "feature", .base_branch = "main"};
        const Reply created = send(create);
        if (!created.desktop.git_repo) return {};
        const auto& trees = created.desktop.git_repo->worktrees;
        const auto feature = std::ranges::find(trees, "feature", &tov::GitWorktreeView::branch);
        EXPECT_NE(feature, trees.end()) << created.json.dump();
        if (feature == trees.end()) return {};
        EXPECT_EQ(feature->base_branch, "main");
        return feature->path;
    }

    // The reply to the command, read by the desktop and by the host, and its JSON.
    struct Reply {
        tov::CommandReply desktop;
        tov::CommandReply host;
        ordered_json json;
    };

    Reply send(const tov::TovCommand& command) const {
        const std::string body = post(command);
        Reply reply;
        auto desktop = TovWebJsonContext::Read<tov::CommandReply>(body);
        EXPECT_TRUE(desktop && *desktop) << body << "\n"
                                         << (desktop ? "null" : desktop.error().message);
        if (desktop && *desktop) reply.desktop = **desktop;
        auto host = tov::CommandReply::deserialize(body);
        EXPECT_TRUE(host) << body;
        if (host) reply.host = *host;
        reply.json = ordered_json::parse(body, nullptr, false);
        EXPECT_FALSE(reply.desktop.error) << *reply.desktop.error;
        return reply;
    }
};

TEST_F(DesktopGitRecordsHost, InspectAndDetailOfASecondWorktreeReadWholeAndWriteBack) {
    const std::filesystem::path worktree = make_repository_with_worktree();
    ASSERT_FALSE(worktree.empty());

    // A commit of its own, a change, a new file and an ignored folder.
    test_support::write_text(worktree / "feature.txt", "one\ntwo\n");
    git(worktree, {"add", "feature.txt"});
    git(worktree, {"commit", "-q", "-m", "Add the feature \u00e9"});
    test_support::write_text(worktree / "README.md", "hello\nagain\n");
    test_support::write_text(worktree / "new \"file\".txt", "x\n");
    std::filesystem::create_directories(worktree / "build");
    test_support::write_text(worktree / "build" / "out.bin", std::string(4096, 'b'));

    const Reply inspected = send(new_command("git-inspect"));
    ASSERT_TRUE(inspected.desktop.git_repo && inspected.host.git_repo) << inspected.json.dump();
    expect_read_whole(inspected.json.at("gitRepo"), *inspected.desktop.git_repo,
                      *inspected.host.git_repo, "gitRepo");
    const auto& repo = *inspected.desktop.git_repo;
    EXPECT_TRUE(repo.git_available && repo.is_git_repo);
    EXPECT_EQ(repo.default_base_branch, "main");
    ASSERT_EQ(repo.worktrees.size(), 2u);
    const auto view = std::ranges::find(repo.worktrees, "feature", &tov::GitWorktreeView::branch);
    ASSERT_NE(view, repo.worktrees.end());
    EXPECT_FALSE(view->is_main);
    EXPECT_EQ(view->path, worktree.string());
    EXPECT_EQ(view->commits_ahead, 1);
    EXPECT_EQ(view->dirty_files, 1);
    EXPECT_EQ(view->untracked_files, 1);
    EXPECT_EQ(view->merge_status, "clean");
    EXPECT_TRUE(std::ranges::any_of(repo.sleeping_branches,
                                    [](const auto& b) { return b.name == "sleepy"; }));

    auto detail_command = new_command("git-detail");
    detail_command.working_directory = worktree.string();
    const Reply detailed = send(detail_command);
    ASSERT_TRUE(detailed.desktop.git_detail && detailed.host.git_detail) << detailed.json.dump();
    expect_read_whole(detailed.json.at("gitDetail"), *detailed.desktop.git_detail,
                      *detailed.host.git_detail, "gitDetail");
    const auto& detail = *detailed.desktop.git_detail;
    EXPECT_EQ(detail.branch, "feature");
    EXPECT_EQ(detail.base_branch, "main");
    EXPECT_TRUE(std::ranges::any_of(detail.net_diff,
                                    [](const auto& f) { return f.path == "feature.txt"; }));
    EXPECT_TRUE(std::ranges::any_of(detail.dirty_diff,
                                    [](const auto& f) { return f.path == "README.md"; }));
    EXPECT_TRUE(std::ranges::any_of(detail.statuses, [](const auto& s) { return s.code == "?"; }));
    ASSERT_EQ(detail.total_commits, 1);
    ASSERT_FALSE(detail.commit_groups.empty());
    ASSERT_FALSE(detail.commit_groups[0].commits.empty());
    const auto& commit = detail.commit_groups[0].commits[0];
    EXPECT_EQ(commit.subject, "Add the feature \u00e9");
    EXPECT_EQ(commit.timestamp_utc, tov::codec::parse_desktop_time("2026-01-02T02:04:05Z"));
}

// Each verb takes the request as the desktop writes it, and its result reads
// whole on the desktop.
TEST_F(DesktopGitRecordsHost, VerbsTakeTheDesktopsRequestsAndTheirResultsReadWhole) {
    const std::filesystem::path worktree = make_repository_with_worktree();
    ASSERT_FALSE(worktree.empty());
    test_support::write_text(worktree / "feature.txt", "one\ntwo\n");
    std::filesystem::create_directories(worktree / "build");
    test_support::write_text(worktree / "build" / "out.bin", std::string(4096, 'b'));

    const auto action_result = [&](const Reply& reply) {
        EXPECT_TRUE(reply.desktop.git_action_result && reply.host.git_action_result)
            << reply.json.dump();
        if (!reply.desktop.git_action_result || !reply.host.git_action_result)
            return tov::GitActionResult{};
        expect_read_whole(reply.json.at("gitActionResult"), *reply.desktop.git_action_result,
                          *reply.host.git_action_result, "gitActionResult");
        EXPECT_TRUE(reply.desktop.git_action_result->succeeded) << reply.json.dump();
        return *reply.desktop.git_action_result;
    };

    auto commit = new_command("git-commit");
    commit.git_action = tov::GitActionRequest{.worktree_path = worktree.string()};
    commit.git_action->message = "Add the feature\n\nTwo lines.";
    commit.git_action->stage_all = true;
    const auto committed = action_result(send(commit));
    ASSERT_TRUE(committed.commit_sha) << committed.output;
    EXPECT_EQ(git(worktree, {"log", "-1", "--format=%B"}), "Add the feature\n\nTwo lines.\n\n");

    auto diff = new_command("git-commit-diff");
    diff.git_action = tov::GitActionRequest{.worktree_path = worktree.string()};
    diff.git_action->sha = committed.commit_sha;
    const auto listed = action_result(send(diff));
    ASSERT_TRUE(listed.commit_diff);
    ASSERT_EQ(listed.commit_diff->size(), 1u);
    EXPECT_EQ((*listed.commit_diff)[0].path, "feature.txt");
    EXPECT_EQ((*listed.commit_diff)[0].added, 2);

    test_support::write_text(worktree / "scratch.txt", "x\n");
    auto discard = new_command("git-discard");
    discard.git_action = tov::GitActionRequest{.worktree_path = worktree.string()};
    discard.git_action->paths = std::vector<std::string>{"scratch.txt"};
    discard.git_action->untracked = true;
    action_result(send(discard));
    EXPECT_FALSE(std::filesystem::exists(worktree / "scratch.txt"));

    auto clean = new_command("git-artifacts-clean");
    clean.git_clean_artifacts = tov::GitCleanArtifactsRequest{worktree.string(), {"build"}};
    const auto cleaned = action_result(send(clean));
    EXPECT_EQ(cleaned.removed_count, 1);
    EXPECT_FALSE(std::filesystem::exists(worktree / "build"));

    auto merge = new_command("git-worktree-merge");
    merge.git_merge =
        tov::GitMergeRequest{.worktree_path = worktree.string(), .strategy = "squash"};
    merge.git_merge->target_branch = "main";
    merge.git_merge->remove_after_merge = true;
    merge.git_merge->delete_branch_after_merge = true;
    const Reply merged = send(merge);
    ASSERT_TRUE(merged.desktop.git_merge_result && merged.host.git_merge_result)
        << merged.json.dump();
    expect_read_whole(merged.json.at("gitMergeResult"), *merged.desktop.git_merge_result,
                      *merged.host.git_merge_result, "gitMergeResult");
    EXPECT_TRUE(merged.desktop.git_merge_result->succeeded) << merged.json.dump();
    EXPECT_TRUE(std::filesystem::exists(project_ / "feature.txt"));
    EXPECT_FALSE(std::filesystem::exists(worktree));
    ASSERT_TRUE(merged.desktop.git_repo);
    EXPECT_EQ(merged.desktop.git_repo->worktrees.size(), 1u);

    auto scratch = new_command("git-scratch-clean");
    scratch.git_scratch_clean = tov::GitScratchCleanRequest{.all_inactive = true};
    const Reply scratched = send(scratch);
    ASSERT_TRUE(scratched.desktop.git_scratch_clean_result &&
                scratched.host.git_scratch_clean_result)
        << scratched.json.dump();
    expect_read_whole(scratched.json.at("gitScratchCleanResult"),
                      *scratched.desktop.git_scratch_clean_result,
                      *scratched.host.git_scratch_clean_result, "gitScratchCleanResult");
    EXPECT_EQ(scratched.desktop.git_scratch_clean_result->cleaned_sessions, 0);
}

// The snapshot on the event stream carries the Git summary and the commit
// drafts; both read whole on the desktop.
TEST_F(DesktopGitRecordsHost, TheEventStreamsSummaryAndDraftsReadWhole) {
    const std::filesystem::path worktree = make_repository_with_worktree();
    ASSERT_FALSE(worktree.empty());

    auto draft = new_command("git-commit-draft-set");
    draft.git_commit_draft =
        tov::GitCommitDraftRequest{worktree.string(), "Add the feature", "Why:\n- because"};
    const Reply drafted = send(draft);
    ASSERT_TRUE(drafted.desktop.git_commit_draft && drafted.host.git_commit_draft)
        << drafted.json.dump();
    expect_read_whole(drafted.json.at("gitCommitDraft"), *drafted.desktop.git_commit_draft,
                      *drafted.host.git_commit_draft, "gitCommitDraft");
    EXPECT_EQ(drafted.desktop.git_commit_draft->title, "Add the feature");
    EXPECT_GE(drafted.desktop.git_commit_draft->revision, 1);

    const std::string line = first_event_line();
    const auto desktop = TovJsonContext::ReadProjectView(line);
    ASSERT_TRUE(desktop && *desktop) << line << "\n"
                                     << (desktop ? "null" : desktop.error().message);
    const auto host = tov::ProjectView::deserialize(line);
    ASSERT_TRUE(host) << line;
    const auto json = ordered_json::parse(line);
    const auto& view = **desktop;
    ASSERT_TRUE(view.git && host->git) << line;
    expect_read_whole(json.at("git"), *view.git, *host->git, "git");
    EXPECT_TRUE(view.git->is_git_repo);
    EXPECT_EQ(view.git->current_branch, "main");
    EXPECT_EQ(view.git->worktree_count, 2);
    ASSERT_EQ(view.git_commit_drafts.size(), 1u);
    EXPECT_TRUE(view.git_commit_drafts == host->git_commit_drafts);
    expect_read_whole(json.at("gitCommitDrafts").at(0), view.git_commit_drafts[0],
                      host->git_commit_drafts[0], "gitCommitDrafts[0]");
    EXPECT_EQ(view.git_commit_drafts[0], *drafted.desktop.git_commit_draft);
}

}  // namespace
}  // namespace brelk::desktop
