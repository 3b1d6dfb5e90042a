// What a test's host bundle leaves when it goes: a host started detached (as the desktop's
// connector starts it) is ended before its folder is removed, and so is any program still
// running from inside the bundle; a process from elsewhere that a stale host.json names is left
// alone. The temporary folder keeps nothing of the bundle.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "brelk/test_support/host_fixture.hpp"
#include "brelk/test_support/processes.hpp"

namespace {

namespace fs = std::filesystem;
using brelk::test_support::HostBundle;
using namespace std::chrono_literals;

// Starts the program in a session of its own and lets it go, as a detached launch does: the
// process is not this one's child. Its pid; -1 when it could not be started.
pid_t start_detached(const std::string& program, const std::vector<std::string>& args,
                     const fs::path& home) {
    int pipe_ends[2];
    if (::pipe2(pipe_ends, O_CLOEXEC) != 0) return -1;
    std::vector<std::string> argv_text{program};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& arg : argv_text) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const std::string home_entry = "HOME=" + home.string();
    const pid_t middle = ::fork();
    if (middle == 0) {
        ::setsid();
        const pid_t detached = ::fork();
        if (detached == 0) {
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::putenv(const_cast<char*>(home_entry.c_str()));
            ::execv(program.c_str(), argv.data());
            ::_exit(127);
        }
        (void)!::write(pipe_ends[1], &detached, sizeof detached);
        ::_exit(0);
    }
    ::close(pipe_ends[1]);
    pid_t detached = -1;
    if (middle > 0) {
        (void)!::read(pipe_ends[0], &detached, sizeof detached);
        ::waitpid(middle, nullptr, 0);
    }
    ::close(pipe_ends[0]);
    return detached;
}

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds bound = 20s) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < until) {
        if (done()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return done();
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
             const bool serving = eventually([&] {
                 const auto info = brelk::test_support::read_host_json(bundle.host_json());
                 return info && info->value("pid", 0) == host && !info->value("starting", true);
             });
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
