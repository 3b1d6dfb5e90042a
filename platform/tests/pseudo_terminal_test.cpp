/*
 * Starts shell scripts on new pseudo-terminals and judges them by what comes back through the
 * parent's end of the terminal. A test spawns the script, may resize the terminal, write to it or
 * signal its session, and then reads the output and often the exit status. The script's end of the
 * terminal closes when its processes are gone, and that is what ends a full read.
 */
#include "brelk/platform/pseudo_terminal.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <mutex>
#include <string>
#include <vector>

#include "brelk/test_support/processes.hpp"

namespace brelk::platform {
namespace {

// Everything the program writes to its terminal, up to the end of the output (EIO).
std::string read_all(int fd) {
    std::string out;
    char buffer[4096];
    for (;;) {
        // A signal can interrupt the read without ending the output, so EINTR retries; a zero read
        // or another error counts as the end.
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            out.append(buffer, static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return out;
        }
    }
}

// The current environment is handed on so that the script finds stty, ps and sleep through PATH.
SpawnOptions shell(std::string script) {
    SpawnOptions options;
    options.program = "/bin/sh";
    options.arguments = {"-c", std::move(script)};
    options.environment = current_environment();
    return options;
}

TEST(PseudoTerminal, ProgramLeadsASessionOnItsOwnTerminalOfTheGivenSize) {
    // The ps substitution is unquoted, so the shell's word splitting squeezes the column padding
    // to single spaces and the ids can be matched as plain text.
    auto child = spawn_on_pseudo_terminal(
        shell("test -t 0 && test -t 1 && test -t 2 && echo on-terminal; stty size; "
              "echo ids $(ps -o pid=,sid=,tpgid= -p $$); exit 7"),
        {100, 37});
    ASSERT_TRUE(child) << child.error().message();
    const std::string output = read_all(child->terminal.get());
    EXPECT_NE(output.find("on-terminal"), std::string::npos) << output;
    // The size is given as columns, rows, while stty prints rows first: {100, 37} reads back as
    // "37 100".
    EXPECT_NE(output.find("37 100"), std::string::npos) << output;
    const std::string pid = std::to_string(child->process.id());
    // Session leader and foreground group of its controlling terminal.
    EXPECT_NE(output.find("ids " + pid + " " + pid + " " + pid), std::string::npos) << output;
    EXPECT_EQ(child->process.wait().value(), 7);
}

TEST(PseudoTerminal, ResizeIsSeenByTheProgram) {
    auto child = spawn_on_pseudo_terminal(shell("read line; stty size"), {80, 24});
    ASSERT_TRUE(child) << child.error().message();
    ASSERT_TRUE(set_window_size(child->terminal.get(), {132, 43}));
    EXPECT_EQ(window_size(child->terminal.get())->cols, 132);
    // The script blocks in read until this line arrives, so stty runs after the resize and cannot
    // report 24 rows and 80 columns.
    ASSERT_EQ(::write(child->terminal.get(), "go\n", 3), 3);
    const std::string output = read_all(child->terminal.get());
    EXPECT_NE(output.find("43 132"), std::string::npos) << output;
}

TEST(PseudoTerminal, GroupIsReportedToTheObserver) {
    std::mutex mutex;
    std::vector<pid_t> started;
    auto observer = std::make_shared<ProcessGroupObserver>();
    observer->started = [&](pid_t group) {
        const std::lock_guard lock(mutex);
        started.push_back(group);
    };
    set_process_group_observer(observer);
    auto child = spawn_on_pseudo_terminal(shell("exit 0"), {80, 24});
    // The lambda refers to locals of this test, so it is taken out again before an assertion can
    // return early.
    set_process_group_observer(nullptr);
    ASSERT_TRUE(child);
    const std::lock_guard lock(mutex);
    // Comparing whole vectors also proves that the group was reported once; its id is the child's
    // own process id.
    EXPECT_EQ(started, std::vector<pid_t>{child->process.id()});
}

TEST(PseudoTerminal, SignalSessionReachesJobsInGroupsOfTheirOwn) {
    // With job control the background job gets a group of its own but stays in the session.
    auto child = spawn_on_pseudo_terminal(shell("set -m; sleep 60 & echo job $!; wait"), {80, 24});
    ASSERT_TRUE(child) << child.error().message();
    std::string output;
    char buffer[256];
    // One read may stop in the middle of the line. While "job " is absent the inner find gives
    // npos, the outer one then finds nothing, and the loop reads on.
    while (output.find('\n', output.find("job ")) == std::string::npos) {
        const ssize_t n = ::read(child->terminal.get(), buffer, sizeof buffer);
        ASSERT_GT(n, 0) << output;
        output.append(buffer, static_cast<std::size_t>(n));
    }
    // For "job 4321\r\n" the text from offset 4 is "4321\r\n", and stol stops at the carriage
    // return.
    const pid_t job = static_cast<pid_t>(std::stol(output.substr(output.find("job ") + 4)));
    ASSERT_NE(::getpgid(job), child->process.id());
    EXPECT_EQ(signal_session(child->process.id(), SIGKILL), 2u);
    // The job is a child of the shell, not of this process, so it cannot be reaped here with
    // waitpid.
    EXPECT_TRUE(test_support::wait_gone(job));
    EXPECT_TRUE(child->process.wait().has_value());
    EXPECT_EQ(signal_session(0, SIGKILL), 0u);
}

TEST(PseudoTerminal, MissingProgramFailsWithItsStep) {
    SpawnOptions options;
    options.program = "/nonexistent/shell";
    auto child = spawn_on_pseudo_terminal(options, {80, 24});
    ASSERT_FALSE(child);
    // The failed start comes back as the spawn's own error, not as a child that exits with a
    // status.
    EXPECT_EQ(child.error().code, ENOENT);
}

}  // namespace
}  // namespace brelk::platform
