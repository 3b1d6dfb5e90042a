#include "brelk/tov_terminal/hub.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>

#include "brelk/test_support/private_home.hpp"
#include "brelk/test_support/processes.hpp"
#include "brelk/test_support/run_coroutine.hpp"
#include "brelk/test_support/temp_dir.hpp"
#include "terminal_test_support.hpp"

namespace brelk::terminal {
namespace {

using test_support::run_coroutine;

class TerminalHubTest : public ::testing::Test {
  protected:
    TerminalHubTest() {
        std::filesystem::create_directories(project_ / "src");
        hub_->set_on_change([this] { ++changes_; });
    }

    Result<tov::TerminalSessionInfo> create(std::optional<tov::TerminalCreateRequest> request) {
        return run_coroutine(hub_->create(project(), std::move(request)));
    }
    Result<tov::TerminalSessionInfo> create_sh(std::string working_directory = {}) {
        tov::TerminalCreateRequest request;
        request.working_directory = std::move(working_directory);
        request.shell = " /bin/sh ";
        return create(request);
    }
    bool close(const std::string& id) { return run_coroutine(hub_->close(id)); }
    std::string project() const { return project_.string(); }

    // The user's shell is started interactively: its startup files come from a home of the
    // test's own, so a developer's slow or stuck rc file cannot time it out. First, before the
    // pool's threads.
    test_support::PrivateHome home_;
    test_support::TempDir temp_{"brelk-terminal-hub"};
    std::filesystem::path project_ = temp_.path() / "project";
    common::BlockingPool pool_{4};
    std::shared_ptr<TerminalHub> hub_ = std::make_shared<TerminalHub>(pool_);
    std::atomic<int> changes_{0};
};

TEST_F(TerminalHubTest, CreateWithoutRequestStartsTheUsersShellInTheProjectFolder) {
    auto info = create(std::nullopt);
    ASSERT_TRUE(info) << info.error().message;
    EXPECT_EQ(info->id.size(), 32U);
    EXPECT_EQ(info->project, project());
    EXPECT_EQ(info->working_directory, project());
    EXPECT_EQ(info->title, "project");
    EXPECT_EQ(info->shell, hub::choose_shell(std::nullopt).display_name);
    EXPECT_EQ(info->cols, 120);
    EXPECT_EQ(info->rows, 30);
    EXPECT_TRUE(info->running);
    EXPECT_FALSE(info->exit_code);
    EXPECT_EQ(changes_.load(), 1);

    auto session = hub::get(*hub_, info->id);
    ASSERT_TRUE(session);
    testing::OutputReader reader(session->ring()->subscribe());
    ASSERT_TRUE(run_coroutine(session::write_input(session, "pwd\n", pool_)));
    EXPECT_TRUE(reader.until(project() + "\r\n")) << reader.text();

    EXPECT_TRUE(close(info->id));
    EXPECT_TRUE(reader.until_end());
    EXPECT_TRUE(test_support::wait_gone(info->pid));
    EXPECT_FALSE(close(info->id));
    EXPECT_FALSE(hub::get(*hub_, info->id));
    EXPECT_TRUE(hub::list_infos(*hub_, project()).empty());
    // Created, marked exited, removed.
    EXPECT_EQ(changes_.load(), 3);
}

TEST_F(TerminalHubTest, RequestChoosesShellTitleFolderAndClampedSize) {
    tov::TerminalCreateRequest request;
    request.working_directory = (project_ / "src").string() + "/";
    request.title = "  Build  ";
    request.shell = " /bin/sh ";
    request.cols = 5;
    request.rows = 1000;
    auto info = create(request);
    ASSERT_TRUE(info) << info.error().message;
    EXPECT_EQ(info->working_directory, (project_ / "src").string());
    EXPECT_EQ(info->title, "Build");
    EXPECT_EQ(info->shell, "sh");
    EXPECT_EQ(info->cols, 10);
    EXPECT_EQ(info->rows, 200);
}

TEST_F(TerminalHubTest, WorkingDirectoryMustExistInsideTheProject) {
    const auto sibling = temp_.path() / "other";
    std::filesystem::create_directories(sibling);
    std::filesystem::create_directory_symlink(sibling, project_ / "link-out");
    const std::pair<std::string, std::string> cases[] = {
        {temp_.path().string(), "File outside the project."},
        {sibling.string(), "File outside the project."},
        {(project_ / ".." / "other").string(), "File outside the project."},
        {(project_ / "link-out").string(), "File outside the project."},
        {(project_ / "missing").string(),
         "The folder " + (project_ / "missing").string() + " does not exist."},
        {"relative/dir", "Project folder unavailable."},
    };
    std::filesystem::create_directories(project() + "-x");
    for (const auto& [directory, text] : cases) {
        const auto info = create_sh(directory);
        ASSERT_FALSE(info) << directory;
        EXPECT_EQ(info.error().message, text) << directory;
    }
    EXPECT_EQ(hub_->size(), 0U);
    // With the project's own folder gone, that is what is said, for a folder inside it too.
    const std::string gone = (temp_.path() / "gone").string();
    for (const std::string& folder : {std::string(), gone + "/src"}) {
        tov::TerminalCreateRequest request;
        request.working_directory = folder;
        request.shell = "/bin/sh";
        const auto info = run_coroutine(hub_->create(gone, request));
        ASSERT_FALSE(info) << folder;
        EXPECT_EQ(info.error().message, "Project folder unavailable.") << folder;
    }
    // Two folders whose names only share a beginning are not nested.
    EXPECT_EQ(create_sh(project() + "-x").error().message, "File outside the project.");
}

// However a terminal's shell ends, it is reaped at once: an exited shell never waits as a
// zombie for a Restart or a close, and what it wrote last is still shown.
TEST_F(TerminalHubTest, AnExitedShellIsReapedAtOnceHoweverItEnds) {
    struct Case {
        const char* name;
        std::string input;
        int code;
    };
    const Case cases[] = {
        {"exit", "echo last-words; exit 4\n", 4},
        // A job that ignores the hang-up keeps the terminal open after its shell left.
        {"job left behind", "(trap '' HUP; exec sleep 300) & echo last-words; exit 6\n", 6},
        {"signal", "echo last-words; kill -KILL $$\n", 128 + SIGKILL},
    };
    for (const auto& c : cases) {
        auto info = create_sh();
        ASSERT_TRUE(info) << info.error().message;
        auto session = hub::get(*hub_, info->id);
        testing::OutputReader reader(session->ring()->subscribe());
        ASSERT_TRUE(run_coroutine(session::write_input(session, c.input, pool_)));
        EXPECT_TRUE(reader.until_end()) << c.name << ": " << reader.text();
        EXPECT_NE(reader.text().find("last-words\r\n"), std::string::npos) << c.name;
        EXPECT_TRUE(testing::wait_reaped(info->pid)) << c.name;
        const auto listed = hub::list_infos(*hub_, project());
        ASSERT_EQ(listed.size(), 1U) << c.name;
        EXPECT_FALSE(listed.front().running) << c.name;
        EXPECT_EQ(listed.front().exit_code, c.code) << c.name;
        EXPECT_TRUE(close(info->id));
    }
}

// A terminal follows its folder: removing it (a worktree merged or deleted, or a folder
// removed by hand) ends the terminal and says so in its output; a Restart there names the
// missing folder, not the project.
TEST_F(TerminalHubTest, RemovingItsFolderEndsTheTerminalAndSaysSo) {
    const auto worktree = project_ / ".worktrees" / "feature";
    for (const bool inside : {false, true}) {
        std::filesystem::create_directories(worktree / "deep");
        const auto folder = inside ? worktree / "deep" : worktree;
        auto info = create_sh(folder.string());
        ASSERT_TRUE(info) << info.error().message;
        auto session = hub::get(*hub_, info->id);
        testing::OutputReader reader(session->ring()->subscribe());
        std::filesystem::remove_all(worktree);
        EXPECT_TRUE(reader.until_end()) << reader.text();
        EXPECT_NE(reader.text().find("[The folder " + folder.string() +
                                     " was removed: this terminal has ended.]"),
                  std::string::npos)
            << reader.text();
        EXPECT_TRUE(testing::wait_reaped(info->pid));
        const auto listed = hub::list_infos(*hub_, project());
        ASSERT_EQ(listed.size(), 1U);
        EXPECT_FALSE(listed.front().running);
        // A reader that comes later still learns why.
        EXPECT_NE(session->ring()->subscribe().backlog().find("was removed"), std::string::npos);

        const auto again = create_sh(folder.string());
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error().message, "The folder " + folder.string() + " does not exist.");
        EXPECT_TRUE(close(info->id));
    }
    // The project's own folder keeps its terminals.
    auto info = create_sh();
    ASSERT_TRUE(info);
    auto session = hub::get(*hub_, info->id);
    testing::OutputReader reader(session->ring()->subscribe());
    ASSERT_TRUE(run_coroutine(session::write_input(session, "echo still-$((1+1))\n", pool_)));
    EXPECT_TRUE(reader.until("still-2"));
    EXPECT_TRUE(hub::list_infos(*hub_, project()).front().running);
}

TEST_F(TerminalHubTest, SeventeenthTerminalIsRefusedUntilOneCloses) {
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < kTerminalLimit; ++i) {
        auto info = create_sh();
        ASSERT_TRUE(info) << info.error().message;
        ids.push_back(info->id);
    }
    // An exited terminal still counts.
    auto first = hub::get(*hub_, ids.front());
    testing::OutputReader reader(first->ring()->subscribe());
    ASSERT_TRUE(run_coroutine(session::write_input(first, "exit 5\n", pool_)));
    ASSERT_TRUE(reader.until_end());
    const auto listed = hub::list_infos(*hub_, project() + "/");
    ASSERT_EQ(listed.size(), kTerminalLimit);
    EXPECT_EQ(listed.front().id, ids.front());
    EXPECT_FALSE(listed.front().running);
    EXPECT_EQ(listed.front().exit_code, 5);

    const auto refused = create_sh();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message,
              "Too many active terminals are open. Close one before opening another.");
    EXPECT_TRUE(close(ids.back()));
    EXPECT_TRUE(create_sh());
    EXPECT_TRUE(hub::list_infos(*hub_, temp_.path().string()).empty());
}

TEST_F(TerminalHubTest, ShutdownEndsEveryShellAndRefusesNewOnes) {
    std::vector<pid_t> pids;
    for (int i = 0; i < 3; ++i) {
        auto info = create_sh();
        ASSERT_TRUE(info) << info.error().message;
        pids.push_back(info->pid);
    }
    run_coroutine(hub_->shutdown());
    for (const pid_t pid : pids) EXPECT_TRUE(test_support::wait_gone(pid)) << pid;
    EXPECT_EQ(hub_->size(), 0U);
    const auto refused = create_sh();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "The host is stopping.");
}

TEST(TerminalShell, RequestedShellIsTrimmedAndNamedAfterItsStem) {
    const auto shell = hub::choose_shell("  /usr/bin/fish.exe ");
    EXPECT_EQ(shell.program, "/usr/bin/fish.exe");
    EXPECT_EQ(shell.display_name, "fish");
    EXPECT_TRUE(shell.arguments.empty());
    const auto fallback = hub::choose_shell("   ");
    EXPECT_FALSE(fallback.program.empty());
}

}  // namespace
}  // namespace brelk::terminal
