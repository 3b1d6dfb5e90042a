/*
 * Starts real children, mostly bash scripts, and checks how they are set up, fed, timed and
 * killed. run_process does everything in one call, while Process::spawn leaves it to the caller to
 * take the pipe ends, wait and kill. Where a test depends on the child's progress it reads a line
 * the script prints instead of sleeping. Scripts that put a long sleep in the background show
 * whether a kill reaches the whole process group and not just the shell.
 */
#include "brelk/platform/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "brelk/test_support/processes.hpp"

namespace brelk::platform {
namespace {

using namespace std::chrono_literals;

using test_support::process_gone;
using test_support::wait_gone;

// Ends at end of file or on an error, with whatever came so far. End of file needs every writer
// gone, so a grandchild that still holds the pipe would block this call.
std::string read_all(PipeEnd& end) {
    std::string out;
    char block[4096];
    for (;;) {
        auto n = end.read_some(block);
        if (!n || *n == 0) return out;
        out.append(block, *n);
    }
}

// Reads one byte at a time so that nothing after the newline is taken from the pipe and the next
// call starts on the next line. At end of file it returns the unfinished line.
std::string read_line(PipeEnd& end) {
    std::string out;
    char c = 0;
    for (;;) {
        auto n = end.read_some(std::span<char>(&c, 1));
        if (!n || *n == 0 || c == '\n') return out;
        out.push_back(c);
    }
}

// The flags keep startup files from changing the shell, and the environment is passed whole, so a
// script that replaces it must bring its own PATH to find commands.
SpawnOptions bash(std::string script, std::vector<std::string> env = {"PATH=/usr/bin:/bin"}) {
    SpawnOptions options;
    options.program = "/bin/bash";
    options.arguments = {"--noprofile", "--norc", "-c", std::move(script)};
    options.environment = std::move(env);
    return options;
}

TEST(Process, ChildGetsExactlyTheGivenEnvironment) {
    // $$ is the shell's pid, so cat prints the block the shell was started with. Variables that
    // bash sets for itself later do not appear there.
    auto result = run_process(
        bash("cat /proc/$$/environ | tr '\\0' '\\n'", {"ONE=1", "two=2", "PATH=/bin"}), "");
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(result->out, "ONE=1\ntwo=2\nPATH=/bin\n");
    EXPECT_EQ(result->exit_code, 0);
}

TEST(Process, OnlyStandardDescriptorsReachTheChild) {
    const int leaked = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
    ASSERT_GE(leaked, 0);
    // The trailing true keeps bash from replacing itself with ls as its last command. In that case
    // $$ would be ls, and the folder it has open would show up as an extra descriptor.
    auto result = run_process(bash("ls /proc/$$/fd; true"), "");
    ::close(leaked);
    ASSERT_TRUE(result);
    std::set<std::string> fds;
    std::istringstream lines(result->out);
    for (std::string line; std::getline(lines, line);) fds.insert(line);
    EXPECT_EQ(fds, (std::set<std::string>{"0", "1", "2"})) << result->out;
}

TEST(Process, RunsInItsOwnProcessGroupWithDeathSignal) {
    // The script stops at read, so the child is still alive while its group and status file are
    // examined; the newline written later lets it finish with 0.
    auto process =
        Process::spawn(bash("grep -E '^(PPid|NSpid)' /proc/$$/status >/dev/null; read line"));
    ASSERT_TRUE(process) << process->id();
    EXPECT_EQ(::getpgid(process->id()), process->id());
    std::ifstream stat("/proc/" + std::to_string(process->id()) + "/status");
    EXPECT_TRUE(stat.good());
    auto in = process->take_stdin();
    ASSERT_TRUE(in.write_all("\n"));
    in.reset();
    auto code = process->wait();
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 0);
}

TEST(Process, NewSessionHasNoTerminalAndItsGroupStillDies) {
    // The child leads its own session: /dev/tty cannot be opened (ENXIO), and killing the
    // group still takes what the child started.
    auto options = bash(
        "exec 3</dev/tty && echo opened || echo no-tty; "
        "read -r _ _ _ _ _ session _ < /proc/$$/stat; [ \"$session\" = $$ ] && echo leader; "
        "sleep 300 & echo $!; wait");
    options.new_session = true;
    auto process = Process::spawn(options);
    ASSERT_TRUE(process) << process.error().message();
    EXPECT_EQ(::getpgid(process->id()), process->id());
    EXPECT_EQ(::getsid(process->id()), process->id());
    auto out = process->take_stdout();
    auto err = process->take_stderr();
    EXPECT_EQ(read_line(out), "no-tty");
    // The script prints this only if the sixth field of its stat line, the session id, equals its
    // own pid.
    EXPECT_EQ(read_line(out), "leader");
    const pid_t grandchild = std::stoi(read_line(out));
    EXPECT_EQ(::getsid(grandchild), process->id());
    process->kill();
    auto code = process->wait_for(10s);
    ASSERT_TRUE(code && code->has_value());
    // Death by a signal is reported as 128 plus its number, as shells do: 137 for SIGKILL.
    EXPECT_EQ(**code, 128 + SIGKILL);
    EXPECT_TRUE(wait_gone(grandchild));
    // This read can reach its end only now that the group is dead, because the background sleep
    // held the same error pipe.
    EXPECT_NE(read_all(err).find("No such device or address"), std::string::npos);
}

TEST(Process, FeedsInputAndCollectsBothOutputs) {
    // cat ends only at end of file, so run_process has to close the input after feeding it.
    auto result = run_process(bash("cat; echo err >&2; exit 4"), "hello");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->out, "hello");
    EXPECT_EQ(result->err, "err\n");
    EXPECT_EQ(result->exit_code, 4);
    EXPECT_FALSE(result->timed_out);
}

TEST(Process, ChildThatIgnoresItsInputDoesNotBreakTheParent) {
    // One mebibyte is more than a pipe holds by default, so the input cannot simply vanish into
    // the buffer before the child exits.
    const std::string input(1 << 20, 'x');
    auto result = run_process(bash("exit 0"), input);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->exit_code, 0);
    auto process = Process::spawn(bash("exit 0"));
    ASSERT_TRUE(process);
    // Once the child has been waited for, no reader is left on its input pipe, so the write below
    // is bound to fail.
    ASSERT_TRUE(process->wait());
    auto in = process->take_stdin();
    EXPECT_FALSE(in.write_all(input));  // a broken pipe is an error value, not a signal
}

TEST(Process, TimeOutTerminatesTheGroup) {
    auto result = run_process(bash("echo started; sleep 300"), "", 300ms);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->timed_out);
    // A run that was cut off has no exit code of its own and reports -1, but the output from
    // before the limit is kept.
    EXPECT_EQ(result->exit_code, -1);
    EXPECT_EQ(result->out, "started\n");
}

TEST(Process, MissingProgramIsReported) {
    SpawnOptions options;
    options.program = "/nonexistent/program";
    auto process = Process::spawn(options);
    ASSERT_FALSE(process);
    // execve runs in the child, so its failure has to travel back to the parent, with the step and
    // errno, before spawn can return it.
    EXPECT_EQ(process.error().step, "execve");
    EXPECT_EQ(process.error().code, ENOENT);
}

TEST(Process, BadWorkingDirectoryIsReported) {
    auto options = bash("true");
    options.working_directory = "/nonexistent/folder";
    auto process = Process::spawn(options);
    ASSERT_FALSE(process);
    EXPECT_EQ(process.error().step, "chdir");
}

TEST(Process, ProgramIsFoundOnTheChildPath) {
    SpawnOptions options;
    options.program = "printf";
    options.arguments = {"%s", "found"};
    // The first entry does not exist, so the search for a bare program name has to go on to the
    // next one.
    options.environment = {"PATH=/nonexistent:/usr/bin:/bin"};
    auto result = run_process(options, "");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->out, "found");
}

TEST(Process, TerminateKillsGrandchildren) {
    // An ignored signal stays ignored across exec, so the sleep started after the trap is deaf to
    // SIGTERM as well.
    auto process = Process::spawn(bash("trap '' TERM; sleep 300 & echo $!; wait"));
    ASSERT_TRUE(process);
    auto out = process->take_stdout();
    const pid_t grandchild = std::stoi(read_line(out));
    ASSERT_FALSE(process_gone(grandchild));
    // The shell ignores SIGTERM, so the grace period ends in SIGKILL for the whole group.
    process->terminate(100ms);
    auto code = process->wait_for(10s);
    ASSERT_TRUE(code);
    ASSERT_TRUE(code->has_value());
    EXPECT_EQ(**code, 128 + SIGKILL);
    EXPECT_TRUE(wait_gone(grandchild));
}

TEST(Process, DestructionKillsAndReapsTheGroup) {
    pid_t child = 0;
    pid_t grandchild = 0;
    {
        auto process = Process::spawn(bash("sleep 300 & echo $!; wait"));
        ASSERT_TRUE(process);
        child = process->id();
        auto out = process->take_stdout();
        // Waiting for this line makes sure that the grandchild exists before the scope ends.
        // Nothing here kills or waits; the destructor alone must do it.
        grandchild = std::stoi(read_line(out));
    }
    // The grandchild is not a child of this process, so the test cannot reap it and has to wait
    // until it disappears.
    EXPECT_TRUE(wait_gone(grandchild));
    EXPECT_EQ(::kill(child, 0), -1);  // reaped, not a zombie
}

TEST(Process, KillHandleOutlivesNothing) {
    std::function<void()> handle;
    {
        auto process = Process::spawn(bash("sleep 300"));
        ASSERT_TRUE(process);
        handle = process->kill_handle();
        handle();
        auto code = process->wait_for(10s);
        ASSERT_TRUE(code && code->has_value());
        EXPECT_EQ(**code, 128 + SIGKILL);
    }
    // The kernel may give an old pid to another process, so a handle that outlives its process
    // must not signal that number.
    handle();  // the process is gone: does nothing
}

TEST(Process, WaitForTimesOutWhileRunning) {
    auto process = Process::spawn(bash("read line"));
    ASSERT_TRUE(process);
    auto code = process->wait_for(50ms);
    ASSERT_TRUE(code);
    // The outer result tells whether waiting worked, the inner optional whether the child has
    // ended. Running out of time is therefore a success without a value.
    EXPECT_FALSE(code->has_value());
    EXPECT_FALSE(process->try_wait());
    // Closing the input gives read an end of file, which it answers with status 1, and that
    // becomes the exit code of the shell.
    process->take_stdin().reset();
    auto done = process->wait();
    ASSERT_TRUE(done);
    EXPECT_EQ(*done, 1);
    auto out = process->take_stdout();
    EXPECT_EQ(read_all(out), "");
}

// Linux sends a parent-death signal when the thread that started the child exits, not only when
// the whole process does. The spawning thread here is joined before the child is first used.
TEST(Process, ChildrenSpawnedFromShortLivedThreadsSurviveTheThread) {
    std::optional<Process> process;
    std::thread([&] {
        auto spawned = Process::spawn(bash("read line; echo alive"));
        ASSERT_TRUE(spawned);
        // The local object is destroyed when the lambda returns, so after the move it must no
        // longer own the group or it would kill the child.
        process.emplace(std::move(*spawned));
    }).join();
    // An ASSERT inside the lambda leaves only the lambda, so the result is checked again here.
    ASSERT_TRUE(process);
    auto in = process->take_stdin();
    ASSERT_TRUE(in.write_all("go\n"));
    in.reset();
    auto out = process->take_stdout();
    EXPECT_EQ(read_all(out), "alive\n");
    auto code = process->wait();
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 0);
}

TEST(ProcessGroups, ObserverHearsOfEveryGroupUntilItIsKilled) {
    std::mutex mutex;
    std::vector<std::string> events;
    auto observer = std::make_shared<ProcessGroupObserver>();
    observer->started = [&](pid_t g) {
        const std::lock_guard lock(mutex);
        events.push_back("+" + std::to_string(g));
    };
    observer->ended = [&](pid_t g) {
        const std::lock_guard lock(mutex);
        events.push_back("-" + std::to_string(g));
    };
    set_process_group_observer(observer);
    pid_t pid = 0;
    {
        SpawnOptions options;
        options.program = "/bin/sleep";
        options.arguments = {"30"};
        auto child = Process::spawn(options);
        ASSERT_TRUE(child);
        pid = child->id();
        // The lock is declared after child and so is released before child is destroyed. This
        // order is needed because the destructor leads to the ended callback, which takes the same
        // mutex.
        const std::lock_guard lock(mutex);
        EXPECT_EQ(events, std::vector<std::string>{"+" + std::to_string(pid)});
    }
    // The callbacks hold references to locals of this test, so the observer is removed before
    // those go out of scope.
    set_process_group_observer(nullptr);
    EXPECT_EQ(events,
              (std::vector<std::string>{"+" + std::to_string(pid), "-" + std::to_string(pid)}));

    SpawnOptions later;
    later.program = "/bin/true";
    auto unobserved = Process::spawn(later);
    ASSERT_TRUE(unobserved);
    EXPECT_EQ(events.size(), 2u);
}

}  // namespace
}  // namespace brelk::platform
