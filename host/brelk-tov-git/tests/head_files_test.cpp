#include "brelk/tov_git/head_files.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "brelk/common/text.hpp"
#include "brelk/tov_git/repository.hpp"
#include "brelk/tov_git/service.hpp"
#include "git_fixture.hpp"

namespace brelk::git {
namespace {

namespace fs = std::filesystem;
using testing::make_repo;
using testing::run;

std::string trimmed(std::string text) { return std::string(common::text::trim(text)); }

// A repository with one commit, after the git commands given.
fs::path repo_after(const fs::path& folder, const std::vector<std::vector<std::string>>& commands) {
    make_repo(folder);
    for (const auto& command : commands) run(folder, command);
    return folder;
}

// A repository made by `git init` with `options`, holding one commit.
fs::path inited_with(const fs::path& folder, std::vector<std::string> options) {
    fs::create_directories(folder);
    options.insert(options.begin(), {"init", "-q", "-b", "main"});
    run(folder, options);
    testing::write_file(folder / "a.txt", "a\n");
    run(folder, {"add", "a.txt"});
    run(folder, {"commit", "-q", "-m", "first"});
    return folder;
}

// The commands that add a second commit.
const std::vector<std::vector<std::string>> kSecondCommit{{"add", "b.txt"},
                                                          {"commit", "-q", "-m", "second"}};

// Each shape of repository a session's folder may be: HEAD read by the service equals git's own
// answer in all of them, and the files answer alone only where their layout is the plain one.
// Where they do, no git is started.
TEST(HeadFiles, HeadIsGitsOwnAnswerAndReadFromFilesOnlyWherePlain) {
    struct Case {
        const char* name;
        // Makes the shape under the root; returns the folder HEAD is read in.
        std::function<fs::path(const fs::path&)> make;
        bool from_files;
        std::vector<std::string> more_environment = {};
    };
    const std::vector<Case> cases{
        {"a branch whose ref is a file", [](const fs::path& root) { return make_repo(root / "r"); },
         true},
        {"a branch in packed-refs",
         [](const fs::path& root) {
             const auto repo = make_repo(root / "r");
             run(repo, {"pack-refs", "--all", "--prune"});
             EXPECT_FALSE(fs::exists(repo / ".git" / "refs" / "heads" / "main"));
             return repo;
         },
         true},
        {"a detached HEAD",
         [](const fs::path& root) {
             testing::write_file(root / "r" / "b.txt", "b\n");
             const auto repo = repo_after(root / "r", kSecondCommit);
             run(repo, {"checkout", "-q", "--detach", "HEAD~1"});
             return repo;
         },
         true},
        {"a linked worktree on a branch of its own",
         [](const fs::path& root) {
             const auto repo = make_repo(root / "r");
             run(repo, {"worktree", "add", "-q", "-b", "wt", (root / "wt").string()});
             return root / "wt";
         },
         true},
        {"a gitfile naming a separate git folder",
         [](const fs::path& root) {
             return inited_with(root / "r", {"--separate-git-dir", (root / "sep.git").string()});
         },
         true},
        {"a repository of SHA-256 names",
         [](const fs::path& root) { return inited_with(root / "r", {"--object-format=sha256"}); },
         true},
        {"an unborn branch",
         [](const fs::path& root) {
             fs::create_directories(root / "r");
             run(root / "r", {"init", "-q", "-b", "main"});
             return root / "r";
         },
         false},
        {"a folder inside the worktree",
         [](const fs::path& root) {
             const auto repo = make_repo(root / "r");
             fs::create_directories(repo / "src");
             return repo / "src";
         },
         false},
        {"a branch whose ref names another ref",
         [](const fs::path& root) {
             return repo_after(root / "r", {{"symbolic-ref", "refs/heads/alias", "refs/heads/main"},
                                            {"symbolic-ref", "HEAD", "refs/heads/alias"}});
         },
         false},
        {"refs kept in a table",
         [](const fs::path& root) {
             return repo_after(root / "r", {{"config", "core.repositoryformatversion", "1"},
                                            {"config", "extensions.refStorage", "reftable"}});
         },
         false},
        {"a .git folder that holds no repository, inside one",
         [](const fs::path& root) {
             const auto repo = make_repo(root / "r");
             fs::create_directories(repo / "inner" / ".git");
             testing::write_file(repo / "inner" / ".git" / "HEAD",
                                 "ref: refs/heads/main\n");  // a HEAD alone makes no repository
             return repo / "inner";
         },
         false},
        {"an environment that names another repository",
         [](const fs::path& root) {
             testing::write_file(root / "other" / "b.txt", "b\n");
             repo_after(root / "other", kSecondCommit);
             return make_repo(root / "r");
         },
         false,
         {"GIT_DIR=OTHER"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::TempDir tmp{"brelk-head"};
        const fs::path folder = c.make(tmp.path());
        const fs::path log = tmp / "runs.log";
        auto environment = testing::logging_git_environment(tmp.path(), tmp / "bin", log);
        for (std::string entry : c.more_environment) {
            if (entry == "GIT_DIR=OTHER") entry = "GIT_DIR=" + (tmp / "other" / ".git").string();
            environment.push_back(std::move(entry));
        }
        // Git's own answer, in the same environment.
        platform::SpawnOptions ask;
        ask.program = "/usr/bin/git";
        ask.arguments = {"rev-parse", "HEAD"};
        ask.environment = environment;
        ask.working_directory = folder.string();
        const auto asked = platform::run_process(std::move(ask), {}, std::chrono::seconds(30));
        ASSERT_TRUE(asked.has_value());
        const std::optional<std::string> truth =
            asked->exit_code == 0 ? std::optional(trimmed(asked->out)) : std::nullopt;

        const auto from_files = head_from_files(folder, environment);
        EXPECT_EQ(from_files.has_value(), c.from_files);
        if (from_files) {
            EXPECT_EQ(from_files, truth);
        }

        GitService service{GitServiceOptions{.environment = environment}};
        const GitInstall install{(tmp / "bin" / "git").string(), "git"};
        EXPECT_EQ(rev_parse_head(service, install, folder.string()), truth);
        EXPECT_EQ(testing::count_runs(log, "rev-parse"), c.from_files ? 0u : 1u);
    }
}

// A HEAD file rewritten between two reads is read as it stands each time: nothing is kept.
TEST(HeadFiles, EachReadSeesTheHeadAsItStands) {
    test_support::TempDir tmp{"brelk-head"};
    const auto repo = make_repo(tmp / "r");
    const auto environment = testing::fixed_git_environment(tmp.path().string());
    const auto first = head_from_files(repo, environment);
    testing::write_file(repo / "b.txt", "b\n");
    for (const auto& command : kSecondCommit) run(repo, command);
    const auto second = head_from_files(repo, environment);
    ASSERT_TRUE(first && second);
    EXPECT_NE(first, second);
    EXPECT_EQ(second, trimmed(run(repo, {"rev-parse", "HEAD"})));
}

}  // namespace
}  // namespace brelk::git
