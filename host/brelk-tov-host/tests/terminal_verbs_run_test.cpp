// The terminal verbs through the real host binary: shells on real pseudo
// terminals in a temporary project.
#include <gtest/gtest.h>
#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "verb_run_fixture.hpp"

namespace brelk::host {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

using TerminalVerbsRun = testing::VerbRun;

// Whether the process has ended: gone, or a zombie its parent has not reaped yet.
bool ended(pid_t pid) {
    // A process that is gone has no such file, so the read fails and counts as ended.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    // The name in parentheses may itself hold spaces or a closing parenthesis, so the last one is
    // sought. In "1234 (bash) Z" it is at index 10 and the state letter at 12.
    const auto name_end = line.rfind(')');
    // A line too short or without the parenthesis counts as still running.
    return name_end != std::string::npos && line.size() > name_end + 2 && line[name_end + 2] == 'Z';
}

TEST_F(TerminalVerbsRun, CreateClampsAndRefusesFoldersOutside) {
    fs::create_directories(tmp_.path() / "outside");
    // By its text the path out lies in the project; only following the link shows that it leads
    // outside.
    fs::create_symlink(tmp_.path() / "outside", project_ / "out");
    for (const std::string& folder : {(project_ / "..").string(), (project_ / "out").string()}) {
        // The folder may come at the top level of the command or inside terminalCreate, and both
        // ways must meet the same check.
        EXPECT_EQ(command("terminal-create", {{"workingDirectory", folder}}).error,
                  "File outside the project.")
            << folder;
        EXPECT_EQ(
            command("terminal-create", {{"terminalCreate", {{"workingDirectory", folder}}}}).error,
            "File outside the project.")
            << folder;
    }
    // A missing folder inside a project that is there is named; the project's own is not.
    EXPECT_EQ(
        command("terminal-create", {{"workingDirectory", (project_ / "missing").string()}}).error,
        "The folder " + (project_ / "missing").string() + " does not exist.");

    // 5 by 1 is raised to the smallest size, 10 by 4.
    const auto small = command("terminal-create", {{"terminalCreate", {{"cols", 5}, {"rows", 1}}}});
    ASSERT_TRUE(small.terminal) << small.error.value_or("");
    EXPECT_EQ(small.terminal->cols, 10u);
    EXPECT_EQ(small.terminal->rows, 4u);
    EXPECT_TRUE(small.terminal->running);
    // No folder was given, so the shell starts in the project's own.
    EXPECT_EQ(small.terminal->working_directory, project_.string());
    EXPECT_EQ(small.terminal->id.size(), 32u);

    // With no request at all, the size falls back to 120 by 30 and a title is still supplied.
    const auto plain = command("terminal-create");
    ASSERT_TRUE(plain.terminal) << plain.error.value_or("");
    EXPECT_EQ(plain.terminal->cols, 120u);
    EXPECT_EQ(plain.terminal->rows, 30u);
    EXPECT_EQ(plain.terminal->title, "Proj");

    const auto listed = command("terminal-list");
    ASSERT_TRUE(listed.terminals);
    // The five refused creations above left no terminal behind.
    EXPECT_EQ(listed.terminals->size(), 2u);
    // Closes both shells so that the test leaves none running.
    for (const auto& terminal : *listed.terminals)
        EXPECT_TRUE(command("terminal-close", {{"key", terminal.id}}).accepted);
}

TEST_F(TerminalVerbsRun, ANamedShellAndItsClose) {
    // Shell and title are trimmed, and the reply names the shell without its folder.
    const auto bash = command(
        "terminal-create", {{"terminalCreate", {{"shell", " /bin/bash "}, {"title", " Build "}}}});
    ASSERT_TRUE(bash.terminal) << bash.error.value_or("");
    EXPECT_EQ(bash.terminal->shell, "bash");
    EXPECT_EQ(bash.terminal->title, "Build");
    const auto pid = static_cast<pid_t>(bash.terminal->pid);
    // Without this, a pid of 0 would have no /proc entry, and ended() would report true for a
    // shell that was never seen.
    ASSERT_GT(pid, 0);
    EXPECT_FALSE(ended(pid));

    // A missing key and an empty one are refused alike.
    EXPECT_EQ(command("terminal-close").error, "Terminal ID is required.");
    EXPECT_EQ(command("terminal-close", {{"key", ""}}).error, "Terminal ID is required.");
    // A well-formed ID that matches nothing is no error; the reply is just not accepted.
    const auto unknown = command("terminal-close", {{"key", "0123456789abcdef0123456789abcdef"}});
    EXPECT_FALSE(unknown.error);
    EXPECT_FALSE(unknown.accepted);

    // Any project's terminal closes; its shell has ended afterwards.
    const auto closed =
        command("terminal-close", {{"project", tmp_.path().string()}, {"key", bash.terminal->id}});
    EXPECT_FALSE(closed.error);
    EXPECT_TRUE(closed.accepted);
    // Checked at once, without waiting, so the close must not reply before the shell has ended.
    EXPECT_TRUE(ended(pid));
    EXPECT_TRUE(command("terminal-list").terminals->empty());
    EXPECT_EQ(command("terminal-zap").error, "Unknown terminal command 'terminal-zap'.");
}

}  // namespace
}  // namespace brelk::host
