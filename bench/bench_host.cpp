// The host program as a real child process: --version, the start until host.json says
// `starting` false, its resident memory once it serves and idles, and what a flow node
// that writes far more than its capture limit costs it.

#include <benchmark/benchmark.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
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

// A field of /proc/<pid>/status in MiB (VmRSS: resident now, VmHWM: resident at its
// peak), 0 when unreadable.
double status_mib(pid_t pid, std::string_view field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(field)) return std::stod(line.substr(field.size())) / 1024.0;
    }
    return 0;
}

double resident_mib(pid_t pid) { return status_mib(pid, "VmRSS:"); }

// Starts the peak (VmHWM) over at the present resident size.
void reset_peak(pid_t pid) { std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5"; }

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

// One command over the host's socket; the reply's body, empty when there is none.
std::string host_command(const HostRun& host, const std::string& token, const nlohmann::json& fields,
                         std::chrono::milliseconds limit) {
    const std::string body = fields.dump();
    const auto raw = brelk::test_support::unix_exchange(
        host.socket(),
        "POST /command HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer " + token +
            "\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body,
        limit);
    if (!raw) return {};
    const auto head_end = raw->find("\r\n\r\n");
    return head_end == std::string::npos ? std::string() : raw->substr(head_end + 4);
}

// A shell.run node that writes range(0) MiB (8: all of it is kept; 250: far more than the
// 10 MiB kept) to its standard output, half of it as lines
// of 1 MiB and half as one line without an end, through flow-run on the real host. The
// counter rss_growth_MiB is the host's peak resident memory during the run over its
// resident memory before it (target: under 64 MiB for 250 MiB, whatever the node writes).
void BM_HostHugeNodeOutput(benchmark::State& state) {
    const auto mebibytes = state.range(0);
    const HostBundle bundle(host_program());
    const fs::path project = bundle.root() / "project";
    fs::create_directories(project / "flows");
    const std::string script = "for i in $(seq " + std::to_string(mebibytes / 2) +
                               "); do head -c 1048576 /dev/zero | tr '\\0' x; echo; done; head -c " +
                               std::to_string((mebibytes - mebibytes / 2) * 1048576) + " /dev/zero | tr '\\0' y";
    nlohmann::json flow = {
        {"schemaVersion", "0.1"},
        {"id", "loud"},
        {"name", "Loud"},
        {"nodes",
         {{{"id", "say"}, {"typeId", "shell.run"}, {"parameters", {{"command", "sh"}, {"args", "-c\n" + script}}}}}},
        {"connections", nlohmann::json::array()}};
    // A flow document is YAML, of which JSON is a part.
    std::ofstream(project / "flows" / "loud.brelkflow") << flow.dump();

    auto host = HostRun::start(bundle, bundle.endpoint_args());
    const auto info = host->wait_serving();
    if (!info) {
        state.SkipWithError("the host did not start");
        return;
    }
    const std::string token = (*info)["token"].get<std::string>();
    const nlohmann::json common = {{"project", project.string()}};
    nlohmann::json trust = common;
    trust["action"] = "workspace-trust-set";
    trust["enabled"] = true;
    host_command(*host, token, trust, std::chrono::seconds(30));
    nlohmann::json run = common;
    run["action"] = "flow-run";
    run["flowPath"] = "flows/loud.brelkflow";
    run["wait"] = true;

    double growth = 0;
    for (auto _ : state) {
        reset_peak(host->pid());
        const double before = resident_mib(host->pid());
        const std::string reply = host_command(*host, token, run, std::chrono::minutes(5));
        if (reply.find("\"state\":\"succeeded\"") == std::string::npos) {
            state.SkipWithError("the run did not succeed");
            break;
        }
        growth = std::max(growth, status_mib(host->pid(), "VmHWM:") - before);
    }
    state.counters["rss_growth_MiB"] = growth;
    state.counters["output_MiB"] = static_cast<double>(mebibytes);
    host->signal(SIGTERM);
    if (host->wait_exit(std::chrono::seconds(30)) != 0) state.SkipWithError("the host did not stop cleanly");
}
BENCHMARK(BM_HostHugeNodeOutput)->Arg(8)->Arg(250)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
