/*
 * Drives the pool of prestarted Bash shells with real processes, directly through WarmPool in some
 * tests and through a ShellRunner in the others. A test picks how its launcher behaves, polls
 * until the pool reaches the state it needs, then acts and checks. Two observations carry the
 * proofs: the line number a script prints tells a warm start (2) from a cold one (1), and the
 * launcher's list of process ids tells how many shells were started, in which order, and whether
 * they are gone.
 */
#include "brelk/shell/warm_pool.hpp"

#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include "test_support.hpp"

namespace brelk::shell {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

// Starts real shells and remembers their process ids. A stuck launcher starts processes that
// never print a ready line; a failing one starts nothing.
class RecordingLauncher final : public ProcessLauncher {
  public:
    enum class Mode { Normal, Stuck, Failing };
    explicit RecordingLauncher(Mode mode = Mode::Normal) : mode_(mode) {}

    std::expected<void, SandboxError> prepare() override { return {}; }
    std::expected<ShellChild, SandboxError> spawn(const ShellCommandSpec& spec) override {
        // Returns before anything is recorded, so pids() stays empty in this mode. The last test
        // compares this exact text with the run's error.
        if (mode_ == Mode::Failing) return std::unexpected(SandboxError::message("no shell today"));
        ShellCommandSpec actual = spec;
        // Only the arguments change. The exec lets sleep replace the shell under the same process
        // id, so the recorded id is that of the process that hangs.
        if (mode_ == Mode::Stuck)
            actual.arguments = {"--noprofile", "--norc", "-c", "exec sleep 300"};
        auto child = plain_.spawn(actual);
        if (child) {
            // Tests poll pids() while the pool may be spawning on another thread.
            const std::lock_guard lock(mutex_);
            pids_.push_back(child->id());
        }
        return child;
    }
    bool sandboxed() const override { return false; }

    std::vector<pid_t> pids() const {
        // Hands out a copy, so callers can loop over the ids without holding the lock.
        const std::lock_guard lock(mutex_);
        return pids_;
    }
    void set_mode(Mode mode) { mode_ = mode; }

  private:
    std::atomic<Mode> mode_;
    PlainLauncher plain_;
    mutable std::mutex mutex_;
    std::vector<pid_t> pids_;
};

// Waits on the pool with a generous bound.
bool wait_until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(1ms);
    }
    // One last check after the deadline, so a condition met during the final sleep still counts.
    return done();
}

// With a pool size of one, idle_count() == 1 means the pool is full.
std::shared_ptr<ShellRunner> pooled_runner(const TempDir& dir,
                                           std::shared_ptr<ProcessLauncher> launcher) {
    ShellRunnerOptions options;
    options.working_directory = dir.path().string();
    options.warm_pool_size = 1;
    return ShellRunner::create(options, std::move(launcher), ShellKind::Bash);
}

// A warm Bash shell has read its ready line first, so the script starts on line 2.
ShellRunRequest line_number_request() {
    ShellRunRequest request;
    request.script = "echo $LINENO";
    return request;
}

TEST(WarmPool, PrewarmedShellIsTakenAndRefilled) {
    TempDir dir;
    auto launcher = std::make_shared<RecordingLauncher>();
    auto runner = pooled_runner(dir, launcher);
    runner->prewarm();
    // Without this wait the run could claim a shell that is still starting, and the idle path
    // would go untested.
    ASSERT_TRUE(wait_until([&] { return runner->pool()->idle_count() == 1; }));
    auto result = runner->run_blocking(line_number_request());
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_EQ(result->out.text(), "2\n");
    EXPECT_TRUE(wait_until([&] { return runner->pool()->idle_count() == 1; }));
    // The prewarmed shell and its refill make two; a cold start for the run would have made three.
    EXPECT_EQ(launcher->pids().size(), 2u);
    runner->close();
    for (const pid_t pid : launcher->pids()) EXPECT_TRUE(testing::wait_gone(pid));
}

TEST(WarmPool, WithoutPrewarmTheFirstRunIsColdAndTheSecondWarm) {
    TempDir dir;
    auto runner = pooled_runner(dir, std::make_shared<RecordingLauncher>());
    auto first = runner->run_blocking(line_number_request());
    ASSERT_TRUE(first);
    EXPECT_EQ(first->out.text(), "1\n");
    // No wait is needed between the runs: whether the pool's shell is idle or still starting by
    // now, the run is expected to print 2.
    auto second = runner->run_blocking(line_number_request());
    ASSERT_TRUE(second);
    EXPECT_EQ(second->out.text(), "2\n");
}

TEST(WarmPool, TwoRunsShareOneWarmShellAndOneStartingShell) {
    TempDir dir;
    auto launcher = std::make_shared<RecordingLauncher>();
    auto runner = pooled_runner(dir, launcher);
    runner->prewarm();
    ASSERT_TRUE(wait_until([&] { return runner->pool()->idle_count() == 1; }));
    auto a =
        std::async(std::launch::async, [&] { return runner->run_blocking(line_number_request()); });
    auto b =
        std::async(std::launch::async, [&] { return runner->run_blocking(line_number_request()); });
    // Both results are collected before close(), so neither run can be cut off by it.
    auto ra = a.get();
    auto rb = b.get();
    ASSERT_TRUE(ra && rb);
    // Neither run started a cold shell: one took the idle shell, the other claimed the worker.
    EXPECT_EQ(ra->out.text(), "2\n");
    EXPECT_EQ(rb->out.text(), "2\n");
    runner->close();
}

TEST(WarmPool, ChangedEnvironmentDisposesTheIdleShell) {
    TempDir dir;
    auto launcher = std::make_shared<RecordingLauncher>();
    auto pool = WarmPool::create(launcher, 1, ShellKind::Bash);
    pool->prewarm(dir.path().string(), {{"A", "1"}});
    ASSERT_TRUE(wait_until([&] { return pool->idle_count() == 1; }));
    const pid_t old_shell = launcher->pids().at(0);

    // The idle shell was started with A=1 and cannot serve A=2, so the pool gives nothing, ends
    // the old shell and starts one for the new environment.
    auto taken = pool->take(dir.path().string(), {{"A", "2"}}, common::CancellationToken());
    EXPECT_FALSE(taken.shell);  // starts cold
    // An empty shell with this flag unset means "start cold"; a cancelled wait is reported apart
    // from it.
    EXPECT_FALSE(taken.cancelled);
    EXPECT_TRUE(testing::wait_gone(old_shell));
    ASSERT_TRUE(wait_until([&] { return pool->idle_count() == 1; }));

    // The same configuration takes the shell started for it.
    auto again = pool->take(dir.path().string(), {{"A", "2"}}, common::CancellationToken());
    ASSERT_TRUE(again.shell);
    // Index 0 is the disposed A=1 shell, index 1 its replacement.
    EXPECT_EQ(again.shell->child.id(), launcher->pids().at(1));
    // The taken shell now belongs to the test, which has to end it itself.
    warm_pool::dispose_shell(std::move(*again.shell));
    pool->close();
}

TEST(WarmPool, CloseKillsAShellStuckInItsHandshake) {
    TempDir dir;
    auto launcher = std::make_shared<RecordingLauncher>(RecordingLauncher::Mode::Stuck);
    auto pool = WarmPool::create(launcher, 1, ShellKind::Bash);
    pool->prewarm(dir.path().string(), {});
    // A stuck shell never becomes idle, so the wait is on its process id instead.
    ASSERT_TRUE(wait_until([&] { return launcher->pids().size() == 1; }));
    const auto started = std::chrono::steady_clock::now();
    pool->close();
    // The process would sleep for 300 seconds, so finishing within 6 shows that close() does not
    // wait for it to exit by itself.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 6s);
    EXPECT_TRUE(testing::wait_gone(launcher->pids().at(0)));
    EXPECT_TRUE(pool->closed());
    pool->close();  // harmless
    pool->recycle();
    pool->prewarm(dir.path().string(), {});
    // A closed pool ignores both calls above: nothing is idle or starting, and the launcher still
    // knows one process.
    EXPECT_EQ(pool->idle_count() + pool->starting_count(), 0u);
    EXPECT_EQ(launcher->pids().size(), 1u);
}

TEST(WarmPool, RecycleEmptiesButKeepsThePoolOpen) {
    TempDir dir;
    auto launcher = std::make_shared<RecordingLauncher>();
    auto runner = pooled_runner(dir, launcher);
    runner->prewarm();
    ASSERT_TRUE(wait_until([&] { return runner->pool()->idle_count() == 1; }));
    runner->recycle();
    // Read without polling: the pool must already be empty when recycle() returns.
    EXPECT_EQ(runner->pool()->idle_count(), 0u);
    EXPECT_TRUE(testing::wait_gone(launcher->pids().at(0)));
    EXPECT_FALSE(runner->pool()->closed());
    runner->prewarm();
    ASSERT_TRUE(wait_until([&] { return runner->pool()->idle_count() == 1; }));
}

TEST(WarmPool, RunCancelledWhileWaitingForAWorkerStopsIt) {
    TempDir dir;
    auto launcher = std::make_shared<RecordingLauncher>(RecordingLauncher::Mode::Stuck);
    auto runner = pooled_runner(dir, launcher);
    runner->prewarm();
    ASSERT_TRUE(wait_until([&] { return launcher->pids().size() == 1; }));
    ShellRunRequest request = line_number_request();
    auto pending = std::async(std::launch::async, [&] { return runner->run_blocking(request); });
    // The run has claimed the starting worker once it left the list (a replacement may start).
    ASSERT_TRUE(wait_until([&] { return launcher->pids().size() == 2; }));
    request.cancellation.cancel();
    // The claimed shell never prints its ready line, so the run has to end through the cancel,
    // with Cancelled as its error rather than a cold start.
    auto result = pending.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, ShellError::Kind::Cancelled);
    // Checked before close(), so it is the cancelled run that ended this process; the replacement
    // may live until the pool closes.
    EXPECT_TRUE(testing::wait_gone(launcher->pids().at(0)));
    runner->close();
    for (const pid_t pid : launcher->pids()) EXPECT_TRUE(testing::wait_gone(pid));
}

TEST(WarmPool, FailingWorkerLeavesTheListAndTheRunStartsCold) {
    TempDir dir;
    auto launcher = std::make_shared<RecordingLauncher>(RecordingLauncher::Mode::Failing);
    auto runner = pooled_runner(dir, launcher);
    runner->prewarm();
    // Nothing ever becomes idle here, so the test waits for the failed start to be over instead of
    // polling the count.
    ASSERT_TRUE(runner->pool()->wait_settled(20s));
    EXPECT_EQ(runner->pool()->idle_count(), 0u);
    auto result = runner->run_blocking(line_number_request());
    ASSERT_FALSE(result);
    // The run's own cold start uses the same launcher, so its error reaches the caller.
    EXPECT_EQ(result.error().display(), "no shell today");
}

}  // namespace
}  // namespace brelk::shell
