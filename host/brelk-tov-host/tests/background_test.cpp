/*
 * Runs the agent version probe and the maintenance loop to completion and checks what each leaves
 * behind in a fake hub. Small shell scripts stand in for the agent program, so each test picks its
 * output, exit code and running time. Results are read after run_coroutine returns. The tests that
 * stop a run early start a detached coroutine first and hand it a copy of the stop signal, so they
 * rely on copies sharing one state.
 */
#include "frame/background.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <fstream>

#include "brelk/common/select.hpp"
#include "brelk/test_support/run_coroutine.hpp"
#include "brelk/test_support/temp_dir.hpp"

namespace brelk::host {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using test_support::run_coroutine;
using test_support::TempDir;

// A hub that counts sweeps and fires a token at the first one.
class CountingHub final : public base::HubHooks {
  public:
    bool request_stop(bool) override { return true; }
    // The count goes up before the token fires, so a coroutine woken by the token already sees
    // this sweep counted.
    void retention_sweep(std::chrono::system_clock::time_point) override {
        ++sweeps;
        swept.cancel();
    }
    void set_agent_version(std::string version) override { version_ = std::move(version); }
    std::string agent_version() const override { return version_; }

    std::atomic<int> sweeps{0};
    common::CancellationToken swept;

  private:
    std::string version_;
};

// Each call writes the same file name in the folder, so a script is usable only until the next
// call. The owner's execute bit is needed to start it as a program.
fs::path script(const TempDir& tmp, const std::string& body) {
    const fs::path path = tmp / "brelk-code";
    test_support::write_text(path, "#!/bin/sh\n" + body);
    fs::permissions(path, fs::perms::owner_all);
    return path;
}

// The launch settings of agent children with `program` and an agent data folder.
brelk::sessions::AgentLaunch launch_of(const fs::path& program, const fs::path& agent_data) {
    brelk::sessions::AgentLaunch launch;
    launch.program = program;
    launch.agent_data = brelk::sessions::FolderVariable{"BRELK_TOV_AGENT_DATA", agent_data};
    // The token source has a value to give, so the empty brackets in the agent token case show
    // that the probe withholds it, not that none existed.
    launch.agent_tokens =
        std::make_shared<brelk::sessions::AgentTokens>([] { return std::string("agents-token"); });
    return launch;
}

struct ProbeCase {
    const char* name;
    std::string body;
    std::string version;
};

TEST(AgentVersionProbe, StoresTheTrimmedOutputOfASuccessfulRun) {
    TempDir tmp("tov-probe");
    // An empty expected version means nothing was stored. The failing case prints a version but
    // exits with 1, so its output does not count. In the stdin case read meets end of file at once
    // and the script prints none.
    const ProbeCase cases[] = {
        {"version line", "echo 1.2.3\n", "1.2.3"},
        {"blank around", "printf '  4.5 \\r\\n\\n'\n", "4.5"},
        {"failing", "echo 1.2.3\nexit 1\n", ""},
        {"blank output", "echo\n", ""},
        {"only stderr", "echo 9 >&2\n", ""},
        {"agent data", "echo \"$1 $BRELK_TOV_AGENT_DATA\"\n", "--version /data/agent-data"},
        {"no agent token: it acts for no session", "echo \"[$BRELK_TOV_AGENT_TOKEN]\"\n", "[]"},
        {"empty stdin", "read line && echo got || echo none\n", "none"},
    };
    common::BlockingPool pool(2);
    for (const auto& c : cases) {
        // A fresh hub for each case keeps a version stored by an earlier one from passing a case
        // that expects none.
        auto hub = std::make_shared<CountingHub>();
        run_coroutine(frame::probe_agent_version(launch_of(script(tmp, c.body), "/data/agent-data"),
                                                 hub, base::HostStopSignal{}, pool));
        EXPECT_EQ(hub->agent_version(), c.version) << c.name;
    }
    auto hub = std::make_shared<CountingHub>();
    // A program that cannot be started ends the probe normally and leaves the version empty.
    run_coroutine(frame::probe_agent_version(launch_of(tmp / "missing", "/d"), hub,
                                             base::HostStopSignal{}, pool));
    EXPECT_EQ(hub->agent_version(), "");
}

TEST(AgentVersionProbe, AHangingAgentIsGivenUpAndKilled) {
    TempDir tmp("tov-probe");
    // The shell writes its own process id, and exec then turns that same process into sleep, so
    // the file names the very process the probe has to kill.
    const fs::path agent =
        script(tmp, "echo $$ > " + (tmp / "pid").string() + "\nexec sleep 300\n");
    common::BlockingPool pool(2);
    auto hub = std::make_shared<CountingHub>();
    const auto started = std::chrono::steady_clock::now();
    run_coroutine(frame::probe_agent_version(launch_of(agent, "/d"), hub, base::HostStopSignal{},
                                             pool, std::chrono::milliseconds(300)));
    // The lower bound shows that the probe waited out its 300 ms limit and did not end early
    // because the script failed to start.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300));
    EXPECT_EQ(hub->agent_version(), "");
    pid_t pid = 0;
    std::ifstream(tmp / "pid") >> pid;
    // With id 0, kill would address the test's own process group and succeed, so an unread id must
    // stop the test here.
    ASSERT_GT(pid, 0);
    // Signal 0 only asks whether the process exists. A killed child that nobody has waited for
    // still exists as a zombie, so this fails unless it was also reaped.
    EXPECT_NE(::kill(pid, 0), 0);  // killed and reaped
}

TEST(AgentVersionProbe, TheStopEndsTheWaitAtOnce) {
    TempDir tmp("tov-probe");
    const fs::path agent = script(tmp, "exec sleep 300\n");
    common::BlockingPool pool(2);
    auto hub = std::make_shared<CountingHub>();
    const base::HostStopSignal stop;
    const auto started = std::chrono::steady_clock::now();
    run_coroutine([&]() -> asio::awaitable<void> {
        // (A coroutine lambda takes its state as parameters: its captures die with the lambda.)
        asio::co_spawn(
            co_await asio::this_coro::executor,
            [](base::HostStopSignal later) -> asio::awaitable<void> {
                static_cast<void>(co_await common::sleep_for(std::chrono::milliseconds(100)));
                later.fire();
            }(stop),
            asio::detached);
        // The stopper is spawned before this await, because nothing after it runs until the probe
        // has ended.
        co_await frame::probe_agent_version(launch_of(agent, "/d"), hub, stop, pool);
    }());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
}

TEST(MaintenanceLoop, SweepsAtOnceThenWaitsForThePeriodOrTheStop) {
    common::BlockingPool pool(1);
    auto hub = std::make_shared<CountingHub>();
    const base::HostStopSignal stop;
    run_coroutine([&]() -> asio::awaitable<void> {
        asio::co_spawn(
            co_await asio::this_coro::executor,
            [](std::shared_ptr<CountingHub> counting,
               base::HostStopSignal later) -> asio::awaitable<void> {
                // The wait ends with the first sweep, and only then is the stop fired, so the loop
                // is stopped after sweeping once.
                co_await counting->swept.wait();
                later.fire();
            }(hub, stop),
            asio::detached);
        co_await frame::maintenance_loop(hub, stop, pool);
    }());
    // A loop that waited a period before its first sweep would not get here promptly, and one that
    // swept again after the stop would count 2.
    EXPECT_EQ(hub->sweeps.load(), 1);
}

TEST(MaintenanceLoop, ASweepThatThrowsDoesNotEndTheLoop) {
    class ThrowingHub final : public base::HubHooks {
      public:
        bool request_stop(bool) override { return true; }
        void retention_sweep(std::chrono::system_clock::time_point) override {
            // The stop has to be fired before the throw, which leaves the function. Sweeps 1 and 2
            // throw without a stop, so reaching 3 proves that the loop outlives a failed sweep.
            if (++sweeps == 3) stop.fire();
            throw std::runtime_error("sweep failed");
        }
        void set_agent_version(std::string) override {}
        std::string agent_version() const override { return {}; }
        int sweeps = 0;
        base::HostStopSignal stop;
    };
    common::BlockingPool pool(1);
    auto hub = std::make_shared<ThrowingHub>();
    run_coroutine(frame::maintenance_loop(hub, hub->stop, pool, std::chrono::milliseconds(1)));
    EXPECT_EQ(hub->sweeps, 3);
}

}  // namespace
}  // namespace brelk::host
