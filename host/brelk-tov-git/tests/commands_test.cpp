#include "command_fixture.hpp"

namespace brelk::git {
namespace {

namespace fs = std::filesystem;
using testing::GitCommands;

TEST_F(GitCommands, UnknownVerbsAndInspect) {
    auto unknown = call(verb("git-foo"));
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message, "Unknown git command 'git-foo'.");
    EXPECT_FALSE(call(verb("git-Inspect")));

    const auto inspected = reply(verb("git-inspect"));
    ASSERT_TRUE(inspected.git_repo);
    EXPECT_EQ(inspected.git_repo->repo_root, repo_.string());
    EXPECT_EQ(inspected.git_repo->worktrees.size(), 1u);
    EXPECT_FALSE(inspected.accepted);
    EXPECT_FALSE(inspected.error);
    EXPECT_FALSE(inspected.git_action_result);

    fs::create_directories(tmp_ / "plain");
    const auto plain =
        handle_git_command(service_, hub_, (tmp_ / "plain").string(), verb("git-inspect"));
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->git_repo->is_git_repo);
}

TEST_F(GitCommands, SetBaseStoresTheTrimmedBranch) {
    const auto wt = worktree("feature");
    testing::run(repo_, {"branch", "develop"});
    auto command = verb("git-set-base");
    command.base_branch = "  develop \t";
    command.working_directory = wt + "/";
    const auto before = service_.revision();
    const auto set = reply(command);
    ASSERT_TRUE(set.git_repo);
    EXPECT_EQ(service_.revision(), before + 1);
    ASSERT_EQ(set.git_repo->worktrees.size(), 2u);
    EXPECT_EQ(set.git_repo->worktrees[1].base_branch, "develop");
    const auto bases = attribution::base_branches(*store_, repo_.string());
    EXPECT_EQ(bases.at(common::text::ascii_lower(wt)), "develop");

    command = verb("git-set-base");
    command.text = "develop";
    EXPECT_TRUE(call(command));
    const auto root_base = reply(verb("git-inspect"));
    EXPECT_EQ(root_base.git_repo->default_base_branch, "develop");
}

TEST_F(GitCommands, SetBaseRefusals) {
    struct Case {
        std::optional<std::string> base, text, folder;
        std::string error;
    };
    const std::string outside = tov::tov_text::text("FileOutsideTheProject");
    fs::create_directories(tmp_ / "other");
    const std::vector<Case> cases{
        {std::nullopt, std::nullopt, std::nullopt, "Base branch is required."},
        {"-x", std::nullopt, std::nullopt, "Base branch is required."},
        {"   ", "main", std::nullopt, "Base branch is required."},
        {"main", std::nullopt, (tmp_ / "other").string(), outside},
        {"main", std::nullopt, (repo_ / "missing").string(), outside},
    };
    for (const auto& c : cases) {
        auto command = verb("git-set-base");
        command.base_branch = c.base;
        command.text = c.text;
        command.working_directory = c.folder;
        const auto answer = call(command);
        ASSERT_FALSE(answer) << c.error;
        EXPECT_EQ(answer.error().message, c.error);
    }
    EXPECT_TRUE(attribution::base_branches(*store_, repo_.string()).empty());
    EXPECT_EQ(testing::count_runs(log_, "-x"), 0u);
}

}  // namespace
}  // namespace brelk::git
