// What a test's host bundle leaves when it goes: a host started detached (as the desktop's
// connector starts it) is ended before its folder is removed, and so is any program still
// running from inside the bundle; a process from elsewhere that a stale host.json names is left
// alone. The temporary folder keeps nothing of the bundle.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "brelk/platform/detached_spawn.hpp"
#include "brelk/platform/process.hpp"
#include "brelk/test_support/host_fixture.hpp"
#include "brelk/test_support/processes.hpp"

namespace {

namespace fs = std::filesystem;
using brelk::test_support::HostBundle;
using namespace std::chrono_literals;

// Starts the program as the desktop's connector starts the host: in a session of its own, not
// this process's child. Its pid; -1 when it could not be started.
pid_t start_detached(const std::string& program, const std::vector<std::string>& args,
                     const fs::path& home) {
    const auto started =
        brelk::platform::spawn_detached({.program = program,
                                         .arguments = args,
                                         .environment = brelk::test_support::with_home(
                                             brelk::platform::current_environment(), home)});
    return started ? *started : -1;
}

struct Case {
    const char* name;
    // Starts what the bundle holds; the pid of the process to look at afterwards.
    std::function<pid_t(const HostBundle&)> start;
    bool ends_with_the_bundle;
};

TEST(BundleLeftovers, WhatRunsFromTheBundleEndsBeforeItsFolderGoes) {
    const std::vector<Case> cases = {
        {"a detached host named by host.json",
         [](const HostBundle& bundle) {
             const pid_t host = start_detached(bundle.host_program().string(),
                                               bundle.endpoint_args(), bundle.home());
             const bool serving = brelk::test_support::wait_for_change(
                 bundle.data_dir(),
                 [&] {
                     const auto info = brelk::test_support::read_host_json(bundle.host_json());
                     return info && info->value("pid", 0) == host && !info->value("starting", true);
                 },
                 20s);
             EXPECT_TRUE(serving) << "the detached host did not start";
             return host;
         },
         true},
        {"a program from the bundle that no host.json names",
         [](const HostBundle& bundle) {
             return start_detached(bundle.agent_program().string(), {"600"}, bundle.home());
         },
         true},
        {"a process from elsewhere that a stale host.json names",
         [](const HostBundle& bundle) {
             const pid_t other = start_detached("/bin/sleep", {"600"}, bundle.home());
             fs::create_directories(bundle.data_dir());
             std::ofstream(bundle.host_json()) << R"({"pid":)" << other << "}";
             return other;
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pid_t pid = -1;
        fs::path folder;
        {
            // The bundle's "agent" is a copy of sleep: a program that runs from inside it.
            HostBundle bundle(BRELK_TOV_HOST_PROGRAM, "/bin/sleep");
            folder = bundle.root().parent_path();
            pid = c.start(bundle);
            ASSERT_GT(pid, 0);
            ASSERT_FALSE(brelk::test_support::process_gone(pid));
        }
        EXPECT_FALSE(fs::exists(folder)) << folder;
        EXPECT_EQ(brelk::test_support::process_gone(pid), c.ends_with_the_bundle);
        if (!brelk::test_support::process_gone(pid)) {
            ::kill(pid, SIGKILL);
            EXPECT_TRUE(brelk::test_support::wait_gone(pid));
        }
    }
}

}  // namespace
