// The git- verbs through the session hub and through the host binary, on real
// repositories.
#include "brelk/tov_host/git_verbs.hpp"

#include <gtest/gtest.h>

#include "brelk/common/blocking.hpp"
#include "brelk/common/text.hpp"
#include "brelk/platform/process.hpp"
#include "brelk/test_support/run_coroutine.hpp"
#include "brelk/test_support/temp_dir.hpp"
#include "brelk/tov_contracts/command_reply.hpp"
#include "brelk/tov_host/command_dispatch.hpp"
#include "hub_fakes.hpp"
#include "verb_run_fixture.hpp"

namespace brelk::host {
namespace {

namespace fs = std::filesystem;
using test_support::run_coroutine;

std::string git(const fs::path& folder, std::vector<std::string> args) {
    platform::SpawnOptions options;
    options.program = "/usr/bin/git";
    options.arguments = std::move(args);
    options.environment = {"PATH=/usr/bin:/bin", "HOME=" + folder.string(), "GIT_CONFIG_NOSYSTEM=1",
                           "GIT_AUTHOR_NAME=Ada", "GIT_AUTHOR_EMAIL=ada@example.com", "GIT_COMMITTER_NAME=Ada",
                           "GIT_COMMITTER_EMAIL=ada@example.com"};
    options.working_directory = folder.string();
    auto done = platform::run_process(std::move(options), {}, std::chrono::seconds(30));
    EXPECT_TRUE(done && done->exit_code == 0) << (done ? done->err : "not started");
    return done ? done->out : std::string{};
}

fs::path make_repo(const fs::path& folder) {
    fs::create_directories(folder);
    git(folder, {"init", "-q", "-b", "main"});
    test_support::write_text(folder / "README.md", "hello\n");
    git(folder, {"add", "-A"});
    git(folder, {"commit", "-q", "-m", "first"});
    return folder;
}

TEST(GitVerbs, CommitThroughTheHubDropsTheDraftAndPublishes) {
    test_support::TempDir tmp("brelk-hub-git");
    const auto repo = make_repo(tmp / "repo");
    common::BlockingPool blocking(2);
    auto service = git_verbs::start_service(tmp.path(), tmp / "agents", {});
    const testing::FakeServices fakes;
    auto services = fakes.services();
    services.blocking = &blocking;
    services.git = git_verbs::make_link(service);
    VerbTable verbs;
    verbs.git = git_verbs::handler(service);
    auto hub = session_hub::start(services, verbs);
    ASSERT_TRUE(hub->install_runtime_factory(std::make_shared<testing::FakeFactory>()));
    int changes = 0;
    git_verbs::install_callbacks(*service, hub, [&](const std::string&) {
        ++changes;
        return true;
    });
    EXPECT_TRUE(fs::exists(tmp / "git-attribution.sqlite"));

    hub->commit_drafts().set(repo.string(), repo.string(), "Title", "Body");
    test_support::write_text(repo / "a.txt", "a\n");
    auto command = tov::TovCommand::empty();
    command.project = repo.string();
    command.action = "git-commit";
    command.git_action = tov::GitActionRequest{};
    command.git_action->message = "Add a";
    command.git_action->stage_all = true;
    const auto before = hub->revision();
    const auto outcome = run_coroutine(session_hub::dispatch_command(*hub, command));
    ASSERT_TRUE(outcome) << outcome.error().message;
    ASSERT_TRUE(outcome->git_action_result);
    EXPECT_TRUE(outcome->git_action_result->succeeded) << outcome->git_action_result->error.value_or("");
    EXPECT_TRUE(hub->commit_drafts().project_drafts(repo.string()).empty());
    EXPECT_GE(hub->revision(), before + 2);  // the draft, then the Git revision
    EXPECT_GT(changes, 0);                   // the trust check was asked

    EXPECT_EQ(services.git->rev_parse_head(repo.string()), std::string(common::text::trim(git(repo, {"rev-parse", "HEAD"}))));
}

class GitThroughHost : public testing::VerbRun {
  protected:
    void SetUp() override {
        make_repo(project_);
        VerbRun::SetUp();
    }
};

TEST_F(GitThroughHost, InspectSetBaseAndUnknownVerbs) {
    const auto inspected = command("git-inspect");
    ASSERT_TRUE(inspected.git_repo);
    EXPECT_TRUE(inspected.git_repo->is_git_repo);
    EXPECT_EQ(inspected.git_repo->repo_root, project_.string());
    EXPECT_EQ(inspected.git_repo->default_base_branch, "main");
    EXPECT_FALSE(inspected.error);

    git(project_, {"branch", "develop"});
    const auto set = command("git-set-base", {{"baseBranch", "  develop "}});
    ASSERT_TRUE(set.git_repo) << set.error.value_or("");
    EXPECT_EQ(set.git_repo->default_base_branch, "develop");

    const auto refused = command("git-set-base", {{"baseBranch", "-x"}});
    EXPECT_EQ(refused.error, "Base branch is required.");
    EXPECT_FALSE(refused.git_repo);
    EXPECT_EQ(command("git-foo").error, "Unknown git command 'git-foo'.");
}

TEST_F(GitThroughHost, RefusalsComeInTheRequestsLanguage) {
    trust(false);
    const nlohmann::json commit = {
        {"gitAction", {{"worktreePath", project_.string()}, {"message", "Add a"}, {"stageAll", true}}}};
    const auto english = command("git-commit", commit);
    ASSERT_TRUE(english.git_action_result);
    EXPECT_FALSE(english.git_action_result->succeeded);
    EXPECT_EQ(english.git_action_result->error, "Trust this project folder first to enable this action.");
    const auto german = command("git-commit", commit, "Accept-Language: de\r\n");
    ASSERT_TRUE(german.git_action_result);
    EXPECT_EQ(german.git_action_result->error,
              "Vertrauen Sie diesem Projektordner zuerst, um diese Aktion zu aktivieren.");
}

}  // namespace
}  // namespace brelk::host
