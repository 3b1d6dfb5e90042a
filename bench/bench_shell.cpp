/*
 * Times one "echo hi" through bash in four ways: a bare process spawn, a runner without warm
 * shells, a runner whose pool refills while commands run, and a runner whose pool refills with the
 * timer paused. The runner cases get their runner from make_runner and differ in pool size and in
 * when they wait for the pool. Every loop checks the output and stops with an error on a mismatch,
 * so a failing shell cannot pass for a fast one.
 */
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "brelk/platform/process.hpp"
#include "brelk/shell/runner.hpp"
#include "brelk/shell/warm_pool.hpp"

namespace {

using brelk::shell::ShellKind;
using brelk::shell::ShellRunner;
using brelk::shell::ShellRunnerOptions;
using brelk::shell::ShellRunRequest;

std::shared_ptr<ShellRunner> make_runner(std::size_t pool_size) {
    ShellRunnerOptions options;
    options.working_directory = std::filesystem::temp_directory_path().string();
    options.warm_pool_size = pool_size;
    return ShellRunner::create(options, std::make_shared<brelk::shell::PlainLauncher>(),
                               ShellKind::Bash);
}

void run_echo(benchmark::State& state, const ShellRunner& runner) {
    ShellRunRequest request;
    request.script = "echo hi";
    for (auto _ : state) {
        auto result = runner.run_blocking(request);
        if (!result || result->out.text() != "hi\n") {
            state.SkipWithError("echo hi failed");
            return;
        }
    }
}

// A plain fork and exec of bash with the same environment, for comparison.
void BM_PlainBashForkExec(benchmark::State& state) {
    brelk::platform::SpawnOptions options;
    options.program = "/bin/bash";
    // The first two switches skip bash's start-up files, and -s makes it read the script from
    // standard input.
    options.arguments = {"--noprofile", "--norc", "-s"};
    // Uses the runner's own child environment, so that a difference between the figures does not
    // come from the variables passed.
    for (const auto& [name, value] :
         brelk::shell::runner::build_child_environment(ShellRunnerOptions{})) {
        options.environment.push_back(name + "=" + value);
    }
    for (auto _ : state) {
        auto result = brelk::platform::run_process(options, "echo hi");
        if (!result || result->out != "hi\n") {
            state.SkipWithError("bash failed");
            return;
        }
    }
}
BENCHMARK(BM_PlainBashForkExec)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RunnerCold(benchmark::State& state) {
    const auto runner = make_runner(0);
    run_echo(state, *runner);
}
BENCHMARK(BM_RunnerCold)->Unit(benchmark::kMillisecond)->UseRealTime();

// Each run takes a warm shell while the pool starts the next one.
void BM_RunnerWarmPool(benchmark::State& state) {
    const auto runner = make_runner(1);
    runner->prewarm();
    // Lets the first shell finish starting, for up to 10 s, so that the first iteration does not
    // pay for it.
    runner->pool()->wait_settled(std::chrono::seconds(10));
    run_echo(state, *runner);
    runner->close();
}
BENCHMARK(BM_RunnerWarmPool)->Unit(benchmark::kMillisecond)->UseRealTime();

// Each run finds a warm shell ready (the refill between commands is not timed), as when a
// session has a pause between commands.
void BM_RunnerWarmShellReady(benchmark::State& state) {
    const auto runner = make_runner(1);
    runner->prewarm();
    ShellRunRequest request;
    request.script = "echo hi";
    for (auto _ : state) {
        state.PauseTiming();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Waits in slices of 100 ms until a shell is idle. After 10 s the command runs anyway, so
        // a pool that never fills slows the benchmark but does not hang it.
        while (runner->pool()->idle_count() == 0 && std::chrono::steady_clock::now() < deadline) {
            runner->pool()->wait_settled(std::chrono::milliseconds(100));
        }
        state.ResumeTiming();
        auto result = runner->run_blocking(request);
        if (!result || result->out.text() != "hi\n") {
            state.SkipWithError("echo hi failed");
            return;
        }
    }
    runner->close();
}
BENCHMARK(BM_RunnerWarmShellReady)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
