#include "brelk/tov_terminal/session.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "brelk/test_support/processes.hpp"
#include "brelk/test_support/run_coroutine.hpp"
#include "terminal_test_support.hpp"

namespace brelk::terminal {
namespace {

using testing::OutputReader;

// Bash without the machine's start-up files, which can be slow and change the prompt.
struct Shell {
    const char* program;
    std::vector<std::string> arguments;
};

class TerminalSessionTest : public ::testing::TestWithParam<Shell> {
  protected:
    std::shared_ptr<TerminalSession> start(const Shell& shell, unsigned cols = 80,
                                           unsigned rows = 24) {
        auto pty = pty::spawn(shell.program, shell.arguments,
                              std::filesystem::temp_directory_path().string(), cols, rows);
        EXPECT_TRUE(pty) << pty.error().message;
        if (!pty) return nullptr;
        TerminalSetup setup;
        setup.id = "0123456789abcdef0123456789abcdef";
        setup.shell = std::filesystem::path(shell.program).stem().string();
        setup.cols = cols;
        setup.rows = rows;
        setup.pty = *pty;
        setup.on_change = [this] { ++changes_; };
        auto session = TerminalSession::create(std::move(setup));
        EXPECT_TRUE(session::start_reader(session));
        return session;
    }

    Status write(const std::shared_ptr<TerminalSession>& session, std::string bytes) {
        return test_support::run_coroutine(session::write_input(session, std::move(bytes), pool_));
    }

    common::BlockingPool pool_{2};
    std::atomic<int> changes_{0};
};

INSTANTIATE_TEST_SUITE_P(Shells, TerminalSessionTest,
                         ::testing::Values(Shell{"/bin/sh", {}},
                                           Shell{"bash", {"--norc", "--noprofile"}}),
                         [](const auto& info) {
                             return std::filesystem::path(info.param.program).stem().string();
                         });

TEST_P(TerminalSessionTest, InputIsEchoedAndExitGivesTheRealStatus) {
    auto session = start(GetParam());
    ASSERT_TRUE(session);
    OutputReader reader(session->ring()->subscribe());
    ASSERT_TRUE(write(session, "echo mark-$((40 + 2))\n"));
    ASSERT_TRUE(reader.until("echo mark-$((40 + 2))")) << reader.text();
    ASSERT_TRUE(reader.until("mark-42")) << reader.text();
    ASSERT_TRUE(write(session, "exit 3\n"));
    ASSERT_TRUE(reader.until_end()) << reader.text();

    const auto info = session::info(*session);
    EXPECT_FALSE(info.running);
    EXPECT_EQ(info.exit_code, 3);
    EXPECT_EQ(changes_.load(), 1);
    // The output stays for later readers; input after the exit goes nowhere.
    EXPECT_NE(session->ring()->subscribe().backlog().find("mark-42"), std::string::npos);
    EXPECT_TRUE(write(session, "echo late\n"));
    EXPECT_EQ(session->ring()->subscribe().backlog().find("late"), std::string::npos);
    EXPECT_TRUE(test_support::wait_gone(info.pid));
    session::close_now(*session);
}

// What the shell learns about the terminal: the colours it may use and the size it has,
// through the environment, terminfo and the terminal itself.
TEST_P(TerminalSessionTest, TheShellIsToldWhatTheTerminalDraws) {
    auto session = start(GetParam(), 90, 33);
    ASSERT_TRUE(session);
    OutputReader reader(session->ring()->subscribe());
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"echo term=$TERM.", "term=xterm-256color."},
        {"echo colorterm=$COLORTERM.", "colorterm=truecolor."},
        {"echo colours=$(tput colors).", "colours=256."},
        {"echo size=$(stty size).", "size=33 90."},
    };
    for (const auto& [command, answer] : cases) {
        const std::size_t from = reader.text().size();
        ASSERT_TRUE(write(session, command + "\n"));
        EXPECT_TRUE(reader.until(answer, from)) << command << ": " << reader.text();
    }
    session::close_now(*session);
}

TEST(TerminalPty, TheEnvironmentNamesTheTerminalOnce) {
    const auto environment = pty::terminal_environment(
        {"PATH=/bin", "TERM=dumb", "COLORTERM=24bit", "TERMINAL=x", "HOME=/h"});
    EXPECT_EQ(environment,
              (std::vector<std::string>{"PATH=/bin", "TERMINAL=x", "HOME=/h", "TERM=xterm-256color",
                                        "COLORTERM=truecolor"}));
}

TEST_P(TerminalSessionTest, CloseEndsTheShellItsJobsAndEveryStream) {
    auto session = start(GetParam());
    ASSERT_TRUE(session);
    OutputReader reader(session->ring()->subscribe());
    ASSERT_TRUE(write(session, "sleep 1000 & echo job=$!.\n"));
    // The job's line, not the echoed command.
    const auto job_text = reader.until_match(std::regex("job=([0-9]+)\\."));
    ASSERT_TRUE(job_text) << reader.text();
    const pid_t job = std::stoi(*job_text);
    const pid_t shell = session::info(*session).pid;

    test_support::run_coroutine(session::close(session, pool_));
    EXPECT_TRUE(reader.until_end());
    EXPECT_TRUE(test_support::wait_gone(shell));
    EXPECT_TRUE(test_support::wait_gone(job));
    EXPECT_TRUE(session->closed());
    EXPECT_EQ(session->ring()->size(), 0U);
    // A second close does nothing; writes after close write nothing and succeed.
    test_support::run_coroutine(session::close(session, pool_));
    EXPECT_TRUE(write(session, "echo after\n"));
    EXPECT_EQ(session->pty()->write("x").error().message, pty::kPtyClosedMessage);
}

TEST_P(TerminalSessionTest, ResizeIsClampedAndSeenByTheShell) {
    auto session = start(GetParam());
    ASSERT_TRUE(session);
    OutputReader reader(session->ring()->subscribe());
    const auto check = [&](std::int64_t cols, std::int64_t rows, int want_cols, int want_rows) {
        session::resize(*session, cols, rows);
        const auto info = session::info(*session);
        EXPECT_EQ(info.cols, want_cols);
        EXPECT_EQ(info.rows, want_rows);
        const std::size_t from = reader.text().size();
        EXPECT_TRUE(write(session, "echo size=$(stty size).\n"));
        const std::string want =
            "size=" + std::to_string(want_rows) + " " + std::to_string(want_cols) + ".";
        EXPECT_TRUE(reader.until(want, from)) << reader.text();
    };
    check(5, 2, 10, 4);
    check(1000, 1000, 500, 200);
    check(132, 43, 132, 43);
    // Each new size is announced, so that the terminal's record follows it; the same size again
    // is no change.
    EXPECT_EQ(changes_.load(), 3);
    session::resize(*session, 132, 43);
    EXPECT_EQ(changes_.load(), 3);
    session::close_now(*session);
    session::resize(*session, 100, 30);
    EXPECT_EQ(session::info(*session).cols, 132);
}

TEST(TerminalPty, QuotesArgumentsForACommandLine) {
    const std::pair<const char*, const char*> cases[] = {
        {"-NoLogo", "-NoLogo"},
        {"", "\"\""},
        {"with space", "\"with space\""},
        {R"(say "hi")", R"("say \"hi\"")"},
        {R"(a\"b)", R"("a\\\"b")"},
        {R"(C:\Program Files\sh\)", R"("C:\Program Files\sh\\")"},
        {R"(plain\path)", R"(plain\path)"},
    };
    for (const auto& [argument, quoted] : cases)
        EXPECT_EQ(pty::quote_arg(argument), quoted) << argument;
}

TEST(TerminalPty, StartFailureGivesTheSystemText) {
    auto pty = pty::spawn("/nonexistent/shell", {}, "/", 80, 24);
    ASSERT_FALSE(pty);
    EXPECT_NE(pty.error().message.find("No such file"), std::string::npos) << pty.error().message;
}

TEST(TerminalPath, FindsTheFirstExistingFile) {
    const auto bin = session::find_on_path("sh", " : /nonexistent :/bin");
    ASSERT_TRUE(bin);
    EXPECT_EQ(*bin, "/bin/sh");
    EXPECT_FALSE(session::find_on_path("sh", std::nullopt));
    EXPECT_FALSE(session::find_on_path("no-such-program-here", "/bin:/usr/bin"));
}

}  // namespace
}  // namespace brelk::terminal
