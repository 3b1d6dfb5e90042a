/*
 * Runs real Bash commands through ShellRunner and checks output, exit codes, time-outs,
 * cancellation and that no process is left behind. A non-zero exit or a time-out is a normal
 * result, whereas cancellation, a failed spill or a failed start is an error. Tests that must act
 * in the middle of a run wait on LiveLog, whose sink gets the output as it arrives. The last group
 * drives the parts on bare pipes: read_stream decodes bytes into a capture, write_stdin feeds the
 * script, and powershell_handshake takes the ready line off the stream before the output is read.
 */
#include "brelk/shell/runner.hpp"

#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "test_support.hpp"

namespace brelk::shell {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

// Builds a runner without a sandbox. The working folder is filled in only when the caller left it
// empty, so files made by a script land in the test's own folder. That folder has to outlive the
// runs.
std::shared_ptr<ShellRunner> bash_runner(const TempDir& dir, ShellRunnerOptions options = {}) {
    if (options.working_directory.empty()) options.working_directory = dir.path().string();
    return ShellRunner::create(std::move(options), std::make_shared<PlainLauncher>(),
                               ShellKind::Bash);
}

// Sets the script alone; a test then adds its time-out, live sink or cancellation to the returned
// request.
ShellRunRequest request(std::string script) {
    ShellRunRequest r;
    r.script = std::move(script);
    return r;
}

// Collects live output and lets a test wait for a text to appear.
struct LiveLog {
    // Guards both strings, which the sink appends to while a test waits on another thread.
    std::mutex mutex;
    std::condition_variable cv;
    std::string out;
    std::string err;

    // The sink keeps a plain pointer to this object, so a LiveLog must outlive every run that was
    // given its sink.
    std::shared_ptr<LiveOutputSink> sink() {
        return std::make_shared<LiveOutputSink>([this](OutputStream stream, std::string_view text) {
            {
                // The lock ends with this inner block, before the notification, so a woken waiter
                // can take the mutex at once.
                const std::lock_guard lock(mutex);
                (stream == OutputStream::Stdout ? out : err).append(text);
            }
            cv.notify_all();
        });
    }

    // Returns the first line of standard output without its newline. If none comes within 20
    // seconds it returns whatever has arrived; when that is empty, std::stoi in the callers
    // throws, so the test fails rather than hangs.
    std::string wait_for_line() {
        std::unique_lock lock(mutex);
        // The condition is tested before the first wait, so a line that arrived earlier is not
        // missed.
        cv.wait_for(lock, 20s, [this] { return out.find('\n') != std::string::npos; });
        return out.substr(0, out.find('\n'));
    }
};

TEST(ShellRunner, EmptyScriptGivesEmptyOutputs) {
    TempDir dir;
    auto result = bash_runner(dir)->run_blocking(request(""));
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_EQ(result->out.text(), "");
    EXPECT_EQ(result->err.text(), "");
    EXPECT_EQ(result->exit_code, 0);
    EXPECT_FALSE(result->timed_out);
}

TEST(ShellRunner, NonZeroExitIsAResult) {
    TempDir dir;
    // The script has CR LF line ends on purpose. If they reached Bash unchanged, exit would be
    // given a 3 with a CR attached and reject it as a number.
    auto result = bash_runner(dir)->run_blocking(request("echo out; echo err >&2\r\nexit 3\r\n"));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->exit_code, 3);
    // JSON objects compare by content, so the order of the keys does not matter.
    EXPECT_EQ(result->to_json(),
              nlohmann::json::parse(
                  R"({"exitCode":3,"stderr":"err\n","stdout":"out\n","timedOut":false})"));
}

TEST(ShellRunner, RunsInTheWorkingDirectoryWithTheExactScrubbedEnvironment) {
    TempDir dir;
    ShellRunnerOptions options;
    options.scratch_folder = dir.path() / "scratch";
    options.hidden_variable_patterns = {"BRELK_TEST_HIDDEN*"};
    ::setenv("BRELK_TEST_HIDDEN_VALUE", "secret", 1);
    ::setenv("OPENAI_API_KEY", "sk-test", 1);
    ::setenv("BASH_ENV", "/nonexistent", 1);
    auto runner = bash_runner(dir, options);
    // /proc/$$/environ shows the block Bash was started with, so variables that Bash sets for
    // itself do not disturb the comparison. Its entries end in NUL, which tr turns into line ends.
    auto result = runner->run_blocking(request("pwd; tr '\\0' '\\n' < /proc/$$/environ"));
    ::unsetenv("BRELK_TEST_HIDDEN_VALUE");
    ::unsetenv("OPENAI_API_KEY");
    ::unsetenv("BASH_ENV");
    ASSERT_TRUE(result) << result.error().display();
    // Built after the three test variables are unset, so one that reached the child would show up
    // as an extra line.
    EnvMap expected = runner::build_child_environment(options);
    expected.erase("BASH_ENV");
    std::string expected_text = dir.path().string() + "\n";
    // The text is compared exactly, which means the child must also receive its variables in the
    // map's sorted order.
    for (const auto& [name, value] : expected) expected_text += name + "=" + value + "\n";
    EXPECT_EQ(result->out.text(), expected_text);
    EXPECT_EQ(result->out.text().find("sk-test"), std::string::npos);
    EXPECT_EQ(result->out.text().find("secret"), std::string::npos);
}

TEST(ShellRunner, LargeScriptArrivesWhole) {
    TempDir dir;
    std::string script = "n=0\n";
    // 3000 lines of 29 bytes make about 87,000 bytes, more than a Linux pipe holds by default (64
    // KiB). The script therefore has to be written while Bash is already reading it.
    for (int i = 0; i < 3000; ++i) script += "n=$((n+1)) # padding padding\n";
    script += "echo $n\n";
    ASSERT_GT(script.size(), 16384u * 4);
    auto result = bash_runner(dir)->run_blocking(request(script));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->out.text(), "3000\n");
}

TEST(ShellRunner, InvalidUtf8IsReplacedNotDropped) {
    TempDir dir;
    // The byte FF is never valid, C3 A9 is a whole character, and E2 82 is a three-byte sequence
    // cut off by the end of the output. Each broken part becomes one replacement character, and
    // the text around it is kept.
    auto result = bash_runner(dir)->run_blocking(request("printf 'a\\xffb\\xc3\\xa9c\\xe2\\x82'"));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->out.text(),
              "a\xEF\xBF\xBD"
              "b\xC3\xA9"
              "c\xEF\xBF\xBD");
}

TEST(ShellRunner, SeveralMebibytesSpillAndTheLiveSinkSeesEverything) {
    TempDir dir;
    ShellRunnerOptions options;
    options.spill_folder = dir.path();
    // Atomic because the sink may be called on a thread other than the one that reads the total.
    std::atomic<std::size_t> live_bytes{0};
    auto sink = std::make_shared<LiveOutputSink>([&](OutputStream stream, std::string_view text) {
        if (stream == OutputStream::Stdout) live_bytes += text.size();
    });
    // The two bytes on standard error check that the streams stay apart: they must not show up in
    // the live count or in the spilled file.
    auto r = request("head -c 5000000 /dev/zero | tr '\\0' 'a'; printf '\\xc3\\xa9' >&2");
    r.live_output = sink;
    auto result = bash_runner(dir, options)->run_blocking(r);
    ASSERT_TRUE(result);
    EXPECT_EQ(live_bytes.load(), 5000000u);
    EXPECT_TRUE(result->out.spilled());
    EXPECT_EQ(result->out.total_units(), 5000000u);
    EXPECT_EQ(result->out.text(),
              std::string(8192, 'a') + "\n[output shortened from 5000000 characters]");
    EXPECT_EQ(std::filesystem::file_size(*result->out.spill_path()), 5000000u);
    EXPECT_EQ(result->err.text(), "\xC3\xA9");
    std::string json;
    ASSERT_TRUE(result->out.write_json_string(json));
    // The letter a needs no escape, so the length is the 5,000,000 characters plus two quotes.
    EXPECT_EQ(json.size(), 5000002u);
}

TEST(ShellRunner, SpillFailureEndsTheRunWithAnIoError) {
    TempDir dir;
    ShellRunnerOptions options;
    options.spill_folder = dir.path() / "missing";
    // The output passes the 8192 limit and needs the missing folder. The sleep would hold the
    // command open for five minutes, so the error has to end the command instead of waiting for
    // it.
    auto result = bash_runner(dir, options)
                      ->run_blocking(request("head -c 100000 /dev/zero | tr '\\0' b; sleep 300"));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, ShellError::Kind::Io);
    EXPECT_EQ(result.error().display(), std::strerror(ENOENT));
}

TEST(ShellRunner, TimeOutKeepsOutputAndGivesMinusOne) {
    TempDir dir;
    auto r = request("echo before; sleep 10; echo after");
    r.timeout_seconds = 1;
    const auto started = std::chrono::steady_clock::now();
    auto result = bash_runner(dir)->run_blocking(r);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->timed_out);
    // The command was killed and has no exit code of its own; -1 stands in for it. What it printed
    // before that is kept.
    EXPECT_EQ(result->exit_code, -1);
    EXPECT_EQ(result->out.text(), "before\n");
    // The script sleeps for 10 seconds, so finishing in under 9 shows that the sleep was cut
    // short.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 9s);
}

TEST(ShellRunner, AlreadyCancelledDoesNotStart) {
    TempDir dir;
    auto r = request("touch started");
    // Cancelled before the run begins. The missing file further down shows that no shell ever ran
    // the script.
    r.cancellation.cancel();
    auto result = bash_runner(dir)->run_blocking(r);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, ShellError::Kind::Cancelled);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "started"));
}

TEST(ShellRunner, CancellationKillsTheWholeProcessGroup) {
    TempDir dir;
    LiveLog log;
    // Bash prints the process id of its background sleep, a grandchild of this test, and then
    // waits so that it is still alive when the cancellation comes.
    auto r = request("sleep 300 & echo $!; wait");
    r.live_output = log.sink();
    auto runner = bash_runner(dir);
    // run_blocking holds its thread until the command ends, so it runs on another one while this
    // thread cancels.
    auto pending = std::async(std::launch::async, [&] { return runner->run_blocking(r); });
    const pid_t grandchild = std::stoi(log.wait_for_line());
    // Confirms the process is alive first; otherwise the final check would also pass for a process
    // that had never run.
    ASSERT_FALSE(testing::process_gone(grandchild));
    r.cancellation.cancel();
    auto result = pending.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), "Shell command was cancelled.");
    // Killing Bash alone would leave the sleep running, so this holds only if the kill reaches the
    // whole group.
    EXPECT_TRUE(testing::wait_gone(grandchild));
}

TEST(ShellRunner, BackgroundProcessesEndWithTheRun) {
    TempDir dir;
    // The sleep's output is redirected so that it does not hold the pipes open. Bash exits
    // normally here, and the process it left behind must still be ended.
    auto result = bash_runner(dir)->run_blocking(request("sleep 300 >/dev/null 2>&1 & echo $!"));
    ASSERT_TRUE(result);
    EXPECT_TRUE(testing::wait_gone(std::stoi(result->out.text())));
}

TEST(ShellRunner, PowerShellCannotStartHere) {
    TempDir dir;
    ShellRunnerOptions options;
    options.working_directory = dir.path().string();
    // Built directly because bash_runner fixes the shell to Bash.
    auto runner =
        ShellRunner::create(options, std::make_shared<PlainLauncher>(), ShellKind::PowerShell);
    auto result = runner->run_blocking(request("Write-Output hi"));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, ShellError::Kind::Sandbox);
    EXPECT_EQ(result.error().display(),
              "Windows PowerShell 5.1 could not be started (" + runner::powershell_path() + ").");
}

TEST(ShellRunner, DestroyingTheContextDuringAnAsyncRunKillsTheCommandAndWaitsForItsThread) {
    TempDir dir;
    auto runner = bash_runner(dir);
    // Declared outside the block below, so that it outlives the pool: the run writes to this log
    // until the pool is gone.
    LiveLog log;
    auto r = request("sleep 300 & echo $!; wait");
    r.live_output = log.sink();
    pid_t grandchild = 0;
    {
        boost::asio::thread_pool pool(2);
        // Detached, so no handler waits for the outcome. The cleanup has to come from destroying
        // the coroutine itself.
        boost::asio::co_spawn(pool, runner->run(r), boost::asio::detached);
        grandchild = std::stoi(log.wait_for_line());
        // stop() only tells the pool to take up no more work. Its destructor, at the closing
        // brace, joins the threads and destroys the suspended run, which must then kill the
        // command.
        pool.stop();
    }
    // The run's thread ended with the context: nothing is left to complete on it later.
    EXPECT_TRUE(testing::wait_gone(grandchild));
}

TEST(ShellRunner, AsyncRunCompletesAndOperationCancellationKills) {
    TempDir dir;
    auto runner = bash_runner(dir);
    boost::asio::io_context io;
    std::optional<ShellOutcome> first;
    boost::asio::co_spawn(
        io, runner->run(request("echo async")),
        [&](std::exception_ptr, ShellOutcome outcome) { first = std::move(outcome); });
    // Returns once the coroutine has finished and its handler has run, so `first` is set by then.
    io.run();
    ASSERT_TRUE(first && *first);
    EXPECT_EQ((*first)->out.text(), "async\n");

    // The context counts as stopped after running out of work; without restart() the next run()
    // would return at once.
    io.restart();
    LiveLog log;
    auto r = request("sleep 300 & echo $!; wait");
    r.live_output = log.sink();
    boost::asio::cancellation_signal signal;
    std::optional<ShellOutcome> second;
    // The slot connects the signal to this coroutine, so emitting it cancels the run the way Asio
    // cancels any operation.
    boost::asio::co_spawn(io, runner->run(r),
                          boost::asio::bind_cancellation_slot(
                              signal.slot(), [&](std::exception_ptr, ShellOutcome outcome) {
                                  second = std::move(outcome);
                              }));
    // io.run() occupies the main thread, so a second one waits for the process id.
    std::thread canceller([&] {
        const pid_t grandchild = std::stoi(log.wait_for_line());
        // A cancellation signal is not thread-safe. Posting the emit makes it happen on the thread
        // that runs the coroutine.
        boost::asio::post(io, [&] { signal.emit(boost::asio::cancellation_type::terminal); });
        EXPECT_TRUE(testing::wait_gone(grandchild));
    });
    io.run();
    canceller.join();
    ASSERT_TRUE(second);
    ASSERT_FALSE(*second);
    EXPECT_EQ(second->error().kind, ShellError::Kind::Cancelled);
}

// ---- Streams and handshakes -------------------------------------------------------------------

struct PipePair {
    // Bytes read past a handshake line stay in this buffer, so a later read_stream on the same
    // reader still delivers them.
    BufferedReader reader;
    platform::PipeEnd writer;
    static PipePair make() {
        auto pipe = platform::make_pipe();
        return {BufferedReader(std::move(pipe->read)), std::move(pipe->write)};
    }
};

TEST(ReadStream, SequenceSplitAcrossReadsDecodesOnce) {
    auto pipe = PipePair::make();
    CapturedOutput capture;
    runner::StopFlag stop;
    LiveLog log;
    auto sink = log.sink();
    // read_stream returns at end of file or on the stop flag, so it needs a thread of its own
    // while this one writes.
    std::thread reader([&] {
        ASSERT_TRUE(
            runner::read_stream(pipe.reader, capture, stop, sink.get(), OutputStream::Stdout));
    });
    // C3 is the first byte of a two-byte character, so the write ends in the middle of one.
    ASSERT_TRUE(pipe.writer.write_all("a\xC3"));
    {
        std::unique_lock lock(log.mutex);
        // Waiting for the a proves that the first bytes were read before the rest is sent. It also
        // shows that the incomplete byte is held back rather than replaced too early.
        ASSERT_TRUE(log.cv.wait_for(lock, 20s, [&] { return log.out == "a"; }));
    }
    // A9 completes the character begun in the first write. The final C3 gets no partner and
    // becomes a replacement character at end of file.
    ASSERT_TRUE(
        pipe.writer.write_all("\xA9"
                              "b\xC3"));  // ends inside a sequence
    // Closing the write end is what gives the reader its end of file; without it the join would
    // wait forever.
    pipe.writer.reset();
    reader.join();
    EXPECT_EQ(capture.text(),
              "a\xC3\xA9"
              "b\xEF\xBF\xBD");
}

TEST(ReadStream, StopFlagEndsABlockedRead) {
    auto pipe = PipePair::make();
    CapturedOutput capture;
    runner::StopFlag stop;
    std::thread reader([&] {
        ASSERT_TRUE(runner::read_stream(pipe.reader, capture, stop, nullptr, OutputStream::Stderr));
    });
    // Nothing is written and the write end stays open, so the flag alone can end the read. It may
    // be set before or after the reader blocks, and both orders have to work.
    stop.set();
    reader.join();
    EXPECT_EQ(capture.text(), "");
}

TEST(WriteStdin, WritesEverythingThenClosesOrStopsEarly) {
    auto pipe = platform::make_pipe();
    ASSERT_TRUE(pipe);
    // Larger than a pipe's default 64 KiB, so write_stdin can finish only while the other thread
    // is reading.
    const std::string script(100000, 's');
    runner::StopFlag stop;
    std::string received;
    std::thread reader([&] {
        char block[4096];
        for (;;) {
            auto n = pipe->read.read_some(block);
            // A read of zero bytes means that write_stdin has closed the end it was given.
            if (!n || *n == 0) break;
            received.append(block, *n);
        }
    });
    runner::write_stdin(std::move(pipe->write), script, stop);
    reader.join();
    EXPECT_EQ(received, script);

    auto second = platform::make_pipe();
    ASSERT_TRUE(second);
    runner::StopFlag stopped;
    stopped.set();
    runner::write_stdin(std::move(second->write), script, stopped);
    char byte = 0;
    // This returns at once instead of blocking because the write end is already closed.
    auto n = second->read.read_some(std::span<char>(&byte, 1));
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 0u);  // nothing written, standard input closed
}

TEST(Handshake, ReadyLineWithByteOrderMarkAndCrLfIsAccepted) {
    auto pipe = PipePair::make();
    // The byte order mark and the CR are stripped before the line is compared. The second line has
    // the same text but belongs to the command, so it must come through as output.
    ASSERT_TRUE(
        pipe.writer.write_all("\xEF\xBB\xBF"
                              "Brelk PowerShell ready\r\nBrelk PowerShell ready\n"));
    pipe.writer.reset();
    ASSERT_TRUE(runner::powershell_handshake(pipe.reader, false, ShellKind::PowerShell));
    CapturedOutput capture;
    runner::StopFlag stop;
    ASSERT_TRUE(runner::read_stream(pipe.reader, capture, stop, nullptr, OutputStream::Stdout));
    EXPECT_EQ(capture.text(), "Brelk PowerShell ready\n");
}

TEST(Handshake, FailuresCarryTheirTexts) {
    {
        auto pipe = PipePair::make();
        // A shell that dies early looks like this from the reading side: end of file with no line
        // before it.
        pipe.writer.reset();
        auto result = runner::powershell_handshake(pipe.reader, false, ShellKind::PowerShell);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().display(), "Windows PowerShell exited before configuring UTF-8.");
    }
    {
        auto pipe = PipePair::make();
        // A line other than the ready line is passed on as the error text, without its line end.
        ASSERT_TRUE(
            pipe.writer.write_all("Windows PowerShell language mode is ConstrainedLanguage. "
                                  "FullLanguage is required to configure UTF-8.\r\n"));
        pipe.writer.reset();
        auto result = runner::powershell_handshake(pipe.reader, false, ShellKind::PowerShell);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, ShellError::Kind::Message);
        EXPECT_EQ(result.error().display(),
                  "Windows PowerShell language mode is ConstrainedLanguage. FullLanguage is "
                  "required to configure UTF-8.");
    }
    {
        auto pipe = PipePair::make();
        // The writer is still open and nothing was sent, so a read would block here. Both calls
        // must return without touching the pipe: one because its flag is true, the other because
        // the shell is Bash.
        EXPECT_TRUE(runner::powershell_handshake(pipe.reader, true, ShellKind::PowerShell));
        EXPECT_TRUE(runner::powershell_handshake(pipe.reader, false, ShellKind::Bash));
    }
}

}  // namespace
}  // namespace brelk::shell
