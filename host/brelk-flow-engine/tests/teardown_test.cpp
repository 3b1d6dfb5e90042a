#include "brelk/flow_engine/teardown.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "brelk/test_support/processes.hpp"
#include "brelk/test_support/run_coroutine.hpp"

namespace brelk::flow {
namespace {

platform::Process spawn_shell(const std::string& script) {
    platform::SpawnOptions options;
    options.program = "/bin/sh";
    options.arguments = {"-c", script};
    options.environment = platform::current_environment();
    options.in = platform::Stdio::null();
    options.out = platform::Stdio::pipe();
    options.err = platform::Stdio::null();
    auto process = platform::Process::spawn(options);
    EXPECT_TRUE(process);
    return std::move(*process);
}

// Waits until the child says it is ready (its first line).
void wait_ready(platform::Process& process) {
    auto out = process.take_stdout();
    char buffer[16];
    ASSERT_TRUE(out.read_some(buffer));
}

TEST(ProcessTeardown, ForceKillsAtOnceAndASecondWaitReturns) {
    for (const std::string strategy : {"force", "terminate-only"}) {
        auto process = spawn_shell("trap '' TERM; echo ready; while :; do sleep 1; done");
        wait_ready(process);
        const pid_t pid = process.id();
        auto slot = std::make_shared<executor::ProcessSlot>(std::move(process));
        common::BlockingPool pool(1);
        const auto started = std::chrono::steady_clock::now();
        // A long grace that must not be waited for.
        test_support::run_coroutine(executor::process_teardown(pool, slot, strategy, 600));
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
        EXPECT_TRUE(test_support::wait_gone(pid));
        EXPECT_FALSE(slot->take());
        test_support::run_coroutine(executor::process_teardown(pool, slot, strategy, 600));
    }
}

TEST(ProcessTeardown, GracefulEndsAChildThatObeysTerm) {
    auto process = spawn_shell("echo ready; exec sleep 600");
    wait_ready(process);
    const pid_t pid = process.id();
    auto slot = std::make_shared<executor::ProcessSlot>(std::move(process));
    common::BlockingPool pool(1);
    test_support::run_coroutine(executor::process_teardown(pool, slot, "graceful", 600));
    EXPECT_TRUE(test_support::wait_gone(pid));
}

TEST(ProcessTeardown, GracefulKillsAChildIgnoringTermAfterTheGrace) {
    // The shell ignores SIGTERM, and so does its sleeping child.
    auto process = spawn_shell("trap '' TERM; echo ready; while :; do sleep 1; done");
    wait_ready(process);
    const pid_t pid = process.id();
    auto slot = std::make_shared<executor::ProcessSlot>(std::move(process));
    common::BlockingPool pool(1);
    const auto started = std::chrono::steady_clock::now();
    test_support::run_coroutine(executor::process_teardown(pool, slot, "graceful", 1));
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(900));
    EXPECT_TRUE(test_support::wait_gone(pid));
}

}  // namespace
}  // namespace brelk::flow
