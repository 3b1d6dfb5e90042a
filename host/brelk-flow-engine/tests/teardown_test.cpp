#include "brelk/flow_engine/teardown.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "brelk/test_support/processes.hpp"
#include "brelk/test_support/run_coroutine.hpp"
#include "brelk/test_support/temp_dir.hpp"

namespace brelk::flow {
namespace {

using executor::ContainerService;

// Puts a folder at the front of PATH for the life of the object.
class PathPrefix {
  public:
    explicit PathPrefix(const std::string& folder) {
        const char* old = std::getenv("PATH");
        if (old) saved_ = old;
        ::setenv("PATH", (folder + ":" + saved_.value_or("/usr/bin:/bin")).c_str(), 1);
    }
    ~PathPrefix() {
        if (saved_) {
            ::setenv("PATH", saved_->c_str(), 1);
        } else {
            ::unsetenv("PATH");
        }
    }

  private:
    std::optional<std::string> saved_;
};

std::string read_all(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A fake container runtime named `docker` that appends its arguments, one call per line,
// to a log and fails, so that failures are seen to be ignored.
class FakeDocker {
  public:
    FakeDocker() {
        const auto script = dir_.path() / "docker";
        std::ofstream(script) << "#!/bin/sh\necho \"$*\" >> '" << log().string() << "'\nexit 3\n";
        ::chmod(script.c_str(), 0700);
    }
    std::filesystem::path folder() const { return dir_.path(); }
    std::filesystem::path log() const { return dir_.path() / "calls.log"; }

  private:
    test_support::TempDir dir_;
};

TEST(ContainerTeardown, RunsTheRuntimeWithTheExactArguments) {
    struct Case {
        ContainerService service;
        std::string strategy;
        std::uint32_t grace;
        std::string calls;
    };
    const Case cases[] = {
        {{"docker", "abc123", "svc"}, "graceful", 7, "stop -t 7 abc123\nrm -f abc123\n"},
        {{"docker", "abc123", "svc"}, "force", 7, "rm -f abc123\n"},
        {{"docker", "abc123", "svc"}, "Graceful", 7, "rm -f abc123\n"},
        {{"docker", "", "svc"}, "graceful", 0, "stop -t 0 svc\nrm -f svc\n"},
    };
    for (const auto& c : cases) {
        FakeDocker docker;
        PathPrefix path(docker.folder().string());
        common::BlockingPool pool(1);
        test_support::run_coroutine(executor::container_teardown(pool, c.service, c.strategy, c.grace));
        EXPECT_EQ(read_all(docker.log()), c.calls) << c.strategy;
    }
}

TEST(ContainerTeardown, AMissingRuntimeIsNoFailure) {
    common::BlockingPool pool(1);
    test_support::run_coroutine(
        executor::container_teardown(pool, {"/nonexistent/docker", "id", ""}, "graceful", 1));
}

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
