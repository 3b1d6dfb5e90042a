#include "command_fixture.hpp"

namespace brelk::git {
namespace {

namespace fs = std::filesystem;
using testing::GitCommands;

class CleanVerbs : public GitCommands {
  protected:
    tov::TovCommand clean(std::vector<std::string> paths, std::string folder = "") {
        auto command = verb("git-artifacts-clean");
        command.git_clean_artifacts =
            tov::GitCleanArtifactsRequest{std::move(folder), std::move(paths)};
        return command;
    }
    void scratch_file(const std::string& agent, const std::string& relative, std::size_t bytes) {
        testing::write_file(agents_ / agent / "scratch" / relative, std::string(bytes, 's'));
    }
};

TEST_F(CleanVerbs, ArtifactsCleanDeletesOnlyIgnoredFoldersInside) {
    EXPECT_EQ(call(verb("git-artifacts-clean")).error().message,
              "Clean artifacts request is required.");
    testing::write_file(repo_ / ".gitignore", "build/\nlinked\ncache/\nempty/\ntrees/\n");
    testing::commit_all(repo_, "ignore");
    testing::write_file(repo_ / "build" / "a.o", "12345");
    testing::write_file(repo_ / "build" / "deep" / "b.o", "123");
    testing::write_file(repo_ / "src" / "main.c", "int main;");
    testing::commit_all(repo_, "src");
    // An ignored folder that holds a worktree is no artifact.
    testing::run(repo_, {"worktree", "add", "-q", "-b", "side", (repo_ / "trees" / "wt").string()});
    testing::write_file(tmp_ / "outside" / "cache" / "keep", "keep");
    fs::create_directory_symlink(tmp_ / "outside", repo_ / "linked");
    fs::create_directory_symlink(tmp_ / "outside" / "cache", repo_ / "cache");
    fs::create_directories(repo_ / "empty");

    const auto answer = reply(clean({"build", "src", "linked", "cache", "../outside/cache",
                                     "linked/cache", "", "/tmp", "empty", "trees"}));
    ASSERT_TRUE(answer.git_action_result);
    EXPECT_TRUE(answer.git_action_result->succeeded);
    EXPECT_EQ(answer.git_action_result->output, "Cleaned 2 ignored folder(s).");
    EXPECT_EQ(answer.git_action_result->removed_count, 2);
    EXPECT_EQ(answer.git_action_result->freed_bytes, 8);
    EXPECT_TRUE(answer.git_repo);
    EXPECT_FALSE(fs::exists(repo_ / "build"));
    EXPECT_FALSE(fs::exists(repo_ / "empty"));
    EXPECT_TRUE(fs::exists(repo_ / "src" / "main.c"));
    EXPECT_TRUE(fs::exists(tmp_ / "outside" / "cache" / "keep"));
    EXPECT_TRUE(fs::is_symlink(repo_ / "linked"));
    EXPECT_TRUE(fs::exists(repo_ / "trees" / "wt" / "src" / "main.c"));

    const auto none = reply(clean({}));
    EXPECT_EQ(none.git_action_result->output, "Cleaned 0 ignored folder(s).");
    EXPECT_EQ(reply(clean({}, (tmp_ / "outside").string())).git_action_result->error,
              tov::tov_text::text("FileOutsideTheProject"));
}

TEST_F(CleanVerbs, ScratchClean) {
    scratch_file("agent-a", "temp/t.bin", 100);
    scratch_file("agent-a", "messages.json", 7);
    scratch_file("agent-b", "notes.txt", 50);
    scratch_file("agent-c", "temp/busy.bin", 30);
    auto a = session("a", repo_.string());
    a.agent_id = "agent-a";
    auto b = session("b", repo_.string());
    b.agent_id = "agent-b";
    b.archived = true;
    auto c = session("c", repo_.string(), "running");
    c.agent_id = "agent-c";
    auto no_agent = session("d", repo_.string());
    sessions_ = {a, b, c, no_agent};

    auto one = verb("git-scratch-clean");
    one.git_scratch_clean = tov::GitScratchCleanRequest{"zzz", false};
    EXPECT_EQ(call(one).error().message, tov::tov_text::text("ProjectSessionNotFound"));
    one.git_scratch_clean->session_id = "c";
    EXPECT_EQ(call(one).error().message,
              "Wait for the session to become idle before cleaning its scratch.");
    one.git_scratch_clean->session_id = "a";
    const auto single = reply(one);
    ASSERT_TRUE(single.git_scratch_clean_result);
    EXPECT_EQ(*single.git_scratch_clean_result, (tov::GitScratchCleanResult{1, 100, 0}));
    EXPECT_TRUE(single.git_repo);
    EXPECT_TRUE(fs::exists(agents_ / "agent-a" / "scratch" / "messages.json"));

    scratch_file("agent-a", "temp/again.bin", 10);
    const auto bulk = reply(verb("git-scratch-clean"));
    EXPECT_EQ(*bulk.git_scratch_clean_result, (tov::GitScratchCleanResult{2, 60, 0}));
    EXPECT_TRUE(fs::exists(agents_ / "agent-c" / "scratch" / "temp" / "busy.bin"));
}

TEST_F(CleanVerbs, ScratchCleanEmptiesTempButKeepsTheFolderTheAgentUses) {
    scratch_file("agent-a", "temp/t.bin", 100);
    scratch_file("agent-a", "temp/deep/d.bin", 20);
    scratch_file("agent-a", "sub/s1/scratch/temp/x.bin", 5);
    scratch_file("agent-a", "notes.txt", 50);
    auto a = session("a", repo_.string());
    a.agent_id = "agent-a";
    sessions_ = {a};
    for (const bool all : {false, true}) {
        auto command = verb("git-scratch-clean");
        command.git_scratch_clean =
            tov::GitScratchCleanRequest{all ? std::nullopt : std::optional<std::string>("a"), all};
        reply(command);
        const auto area = agents_ / "agent-a" / "scratch";
        EXPECT_TRUE(fs::is_directory(area / "temp")) << all;
        EXPECT_TRUE(fs::is_empty(area / "temp")) << all;
        EXPECT_TRUE(fs::is_directory(area / "sub" / "s1" / "scratch" / "temp")) << all;
        EXPECT_FALSE(fs::exists(area / "notes.txt")) << all;
        scratch_file("agent-a", "temp/t.bin", 100);
    }
}

TEST_F(CleanVerbs, ScratchCleanLeavesASessionThatStartedARoundMeanwhile) {
    scratch_file("agent-a", "temp/t.bin", 100);
    auto a = session("a", repo_.string());
    a.agent_id = "agent-a";
    // The list the command starts with says idle; the round began right after.
    int reads = 0;
    hub_.project_sessions = [&](const std::string&) {
        auto now = a;
        if (reads++ > 0) now.state = "running";
        return std::vector<tov::SessionView>{now};
    };
    const auto bulk = reply(verb("git-scratch-clean"));
    EXPECT_EQ(*bulk.git_scratch_clean_result, (tov::GitScratchCleanResult{0, 0, 0}));
    EXPECT_TRUE(fs::exists(agents_ / "agent-a" / "scratch" / "temp" / "t.bin"));

    reads = 0;
    auto one = verb("git-scratch-clean");
    one.git_scratch_clean = tov::GitScratchCleanRequest{"a", false};
    EXPECT_EQ(call(one).error().message,
              "Wait for the session to become idle before cleaning its scratch.");
    EXPECT_TRUE(fs::exists(agents_ / "agent-a" / "scratch" / "temp" / "t.bin"));
}

}  // namespace
}  // namespace brelk::git
