// The host program as a real child process: --version, the start until host.json says
// `starting` false, and its resident memory once it serves and idles.

#include <benchmark/benchmark.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "brelk/platform/process.hpp"
#include "brelk/test_support/host_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using brelk::test_support::HostBundle;
using brelk::test_support::HostRun;

// The host program of this build tree.
fs::path host_program() {
    const fs::path self = fs::read_symlink("/proc/self/exe");
    return self.parent_path().parent_path() / "host" / "brelk-tov-host" / "brelk-tov-host";
}

// Resident set of a process in MiB (VmRSS), 0 when unreadable.
double resident_mib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
}

void BM_HostVersion(benchmark::State& state) {
    const std::string program = host_program().string();
    for (auto _ : state) {
        brelk::platform::SpawnOptions options;
        options.program = program;
        options.arguments = {"--version"};
        auto done = brelk::platform::run_process(std::move(options), "", std::chrono::seconds(30));
        if (!done || done->exit_code != 0) state.SkipWithError("brelk-tov-host --version failed");
    }
}
BENCHMARK(BM_HostVersion)->Unit(benchmark::kMillisecond);

// Start to `starting` false; the counter idle_rss_MiB is the host's resident memory
// while it serves with nothing to do.
void BM_HostStartToServing(benchmark::State& state) {
    const HostBundle bundle(host_program());
    double rss = 0;
    for (auto _ : state) {
        auto host = HostRun::start(bundle, bundle.endpoint_args());
        if (!host->wait_serving()) {
            state.SkipWithError("the host did not start");
            break;
        }
        state.PauseTiming();
        rss = std::max(rss, resident_mib(host->pid()));
        host->signal(SIGTERM);
        if (host->wait_exit() != 0) state.SkipWithError("the host did not stop cleanly");
        state.ResumeTiming();
    }
    state.counters["idle_rss_MiB"] = rss;
}
BENCHMARK(BM_HostStartToServing)->Unit(benchmark::kMillisecond);

}  // namespace
