// Start-up of brelk-code (--version) and a whole one-shot run against an instant scripted
// model, both as real child processes.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_scale.hpp"
#include "brelk/platform/process.hpp"
#include "brelk/test_support/scripted_server.hpp"
#include "program_bench_support.hpp"

namespace {

namespace fs = std::filesystem;
using brelk::bench::code_program;
using brelk::bench::TempDir;
using brelk::test_support::ScriptedResponse;
using brelk::test_support::ScriptedServer;

void BM_VersionStartup(benchmark::State& state) {
    const std::string program = code_program();
    for (auto _ : state) {
        brelk::platform::SpawnOptions options;
        options.program = program;
        options.arguments = {"--version"};
        auto done = brelk::platform::run_process(std::move(options), "", std::chrono::seconds(30));
        if (!done || done->exit_code != 0) state.SkipWithError("brelk-code --version failed");
    }
}
BENCHMARK(BM_VersionStartup)->Unit(benchmark::kMillisecond);

// --version of this build, of another build (BRELK_BENCH_BASELINE_CODE, when given) and
// /bin/true, taking turns: the medians and each program's ratio to /bin/true.
void BM_VersionStartupSideBySide(benchmark::State& state) {
    std::vector<brelk::bench::Program> measured = {{"true", "/bin/true"}};
    for (auto& program : brelk::bench::programs())
        measured.push_back({program.prefix + "code", program.path});
    TempDir temp;
    std::vector<std::vector<double>> times(measured.size());
    for (auto _ : state) {
        for (std::size_t i = 0; i < measured.size(); ++i) {
            brelk::platform::SpawnOptions options;
            options.program = measured[i].path;
            options.arguments = {"--version"};
            options.environment = {"BRELK_TOV_AGENT_DATA=" + (temp.path / "data").string(),
                                   "PATH=/usr/bin:/bin"};
            const auto start = std::chrono::steady_clock::now();
            auto done =
                brelk::platform::run_process(std::move(options), "", std::chrono::seconds(30));
            times[i].push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count());
            if (!done || done->exit_code != 0) state.SkipWithError("--version failed");
        }
    }
    const double floor = brelk::bench::median(times[0]);
    for (std::size_t i = 0; i < measured.size(); ++i) {
        state.counters[measured[i].prefix + "_ms"] = brelk::bench::median(times[i]);
        if (i > 0 && floor > 0)
            state.counters[measured[i].prefix + "_over_true"] =
                brelk::bench::median(times[i]) / floor;
    }
}
BENCHMARK(BM_VersionStartupSideBySide)
    ->Iterations(brelk::bench::unless_smoke(200, 2))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The floor of any start-up: /bin/true run the same way.
void BM_TrueStartup(benchmark::State& state) {
    for (auto _ : state) {
        brelk::platform::SpawnOptions options;
        options.program = "/bin/true";
        options.arguments = {"--version"};
        auto done = brelk::platform::run_process(std::move(options), "", std::chrono::seconds(30));
        if (!done || done->exit_code != 0) state.SkipWithError("/bin/true failed");
    }
}
BENCHMARK(BM_TrueStartup)->Unit(benchmark::kMillisecond);

void BM_OneShotRun(benchmark::State& state) {
    const std::string program = code_program();
    ScriptedServer server;
    TempDir temp;
    const std::string answer =
        R"({"choices":[{"delta":{"content":"Done."},"finish_reason":"stop"}],"usage":{"prompt_tokens":5,"completion_tokens":1}})";
    for (auto _ : state) {
        server.push(ScriptedResponse::body(200, R"({"data":[{"id":"m"}]})"));
        server.push(ScriptedResponse::sse({answer}));
        brelk::platform::SpawnOptions options;
        options.program = program;
        options.arguments = {"--base-url",    server.url("/v1"), "--model",     "m",
                             "--api-key-env", "BENCH_KEY",       "--allow-http"};
        options.environment = {"BRELK_TOV_AGENT_DATA=" + (temp.path / "data").string(),
                               "BENCH_KEY=sk-bench", "HOME=" + temp.path.string(),
                               "PATH=/usr/bin:/bin"};
        auto done =
            brelk::platform::run_process(std::move(options), "say done", std::chrono::seconds(30));
        if (!done || done->exit_code != 0 || done->out != "Done.\n")
            state.SkipWithError("one-shot run failed");
    }
}
BENCHMARK(BM_OneShotRun)->Unit(benchmark::kMillisecond);

// A one-shot run whose task on standard input is 1, 10 or 100 MiB of text, sent whole to
// the model under a context budget that holds it. The cost should grow with the task's size
// and no faster; peak_rss_MiB is the largest resident set of a run (from GNU time). With
// BRELK_BENCH_BASELINE_CODE another build's program takes turns with this one ("base_").
void BM_OneShotLargeTask(benchmark::State& state) {
    const std::size_t mib = static_cast<std::size_t>(state.range(0));
    const auto measured = brelk::bench::programs();
    ScriptedServer server;
    TempDir temp;
    const std::string line =
        "Zeile \"äöü\" ✓ tab\tand back\\slash, then some plain words to make it long.\n";
    std::string task;
    task.reserve((mib << 20) + line.size());
    while (task.size() + line.size() <= (mib << 20)) task += line;
    const std::string answer =
        R"({"choices":[{"delta":{"content":"Done."},"finish_reason":"stop"}],"usage":{"prompt_tokens":5,"completion_tokens":1}})";
    std::vector<std::vector<double>> seconds(measured.size());
    std::vector<double> peak_kib(measured.size(), 0);
    for (auto _ : state) {
        for (std::size_t i = 0; i < measured.size(); ++i) {
            // With the budget given, the run asks for no model listing.
            server.push(ScriptedResponse::sse({answer}));
            brelk::platform::SpawnOptions options;
            options.program = measured[i].path;
            options.arguments = {
                "--base-url", server.url("/v1"), "--model",          "m",        "--api-key-env",
                "BENCH_KEY",  "--allow-http",    "--context-tokens", "100000000"};
            // The run's own peak resident set, from GNU time when it is there.
            const fs::path peak_file = temp.path / "peak";
            if (fs::exists("/usr/bin/time")) {
                options.arguments.insert(options.arguments.begin(),
                                         {"-f", "%M", "-o", peak_file.string(), options.program});
                options.program = "/usr/bin/time";
            }
            options.environment = {"BRELK_TOV_AGENT_DATA=" + (temp.path / "data").string(),
                                   "BENCH_KEY=sk-bench", "HOME=" + temp.path.string(),
                                   "PATH=/usr/bin:/bin"};
            const auto start = std::chrono::steady_clock::now();
            auto done =
                brelk::platform::run_process(std::move(options), task, std::chrono::minutes(5));
            seconds[i].push_back(
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
            if (std::ifstream in(peak_file); in) {
                double kib = 0;
                in >> kib;
                peak_kib[i] = std::max(peak_kib[i], kib);
            }
            if (!done || done->exit_code != 0 || done->out != "Done.\n")
                state.SkipWithError("one-shot run failed");
            std::error_code ec;
            fs::remove_all(temp.path / "data", ec);
        }
    }
    for (std::size_t i = 0; i < measured.size(); ++i) {
        const double median = brelk::bench::median(seconds[i]);
        state.counters[measured[i].prefix + "run_ms"] = median * 1000.0;
        state.counters[measured[i].prefix + "ms_per_MiB"] =
            median * 1000.0 / static_cast<double>(mib);
        state.counters[measured[i].prefix + "peak_rss_MiB"] = peak_kib[i] / 1024.0;
    }
    state.counters["task_MiB"] = static_cast<double>(mib);
}
BENCHMARK(BM_OneShotLargeTask)
    ->Arg(1)
    ->Arg(10)
    ->Arg(100)
    ->Iterations(brelk::bench::unless_smoke(3, 1))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A loopback port that takes connections into its backlog and never answers them.
struct SilentHost {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int port = 0;
    SilentHost() {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd, 512) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("cannot listen on loopback");
        }
        port = ntohs(address.sin_port);
    }
    ~SilentHost() { ::close(fd); }
};

// One-shot runs whose price list host never answers: no run may wait for it. Reports
// the median and the slowest of the runs.
void BM_OneShotRunSilentPriceHost(benchmark::State& state) {
    const std::string program = code_program();
    ScriptedServer server;
    SilentHost prices;
    TempDir temp;
    const std::string answer =
        R"({"choices":[{"delta":{"content":"Done."},"finish_reason":"stop"}],"usage":{"prompt_tokens":5,"completion_tokens":1}})";
    std::vector<double> runs;
    for (auto _ : state) {
        server.push(ScriptedResponse::body(200, R"({"data":[{"id":"m"}]})"));
        server.push(ScriptedResponse::sse({answer}));
        brelk::platform::SpawnOptions options;
        options.program = program;
        options.arguments = {"--base-url",    server.url("/v1"), "--model",     "m",
                             "--api-key-env", "BENCH_KEY",       "--allow-http"};
        options.environment = {
            "BRELK_TOV_AGENT_DATA=" + (temp.path / "data").string(),
            "BRELK_CODE_SERVICE_BASE_URL=http://127.0.0.1:" + std::to_string(prices.port),
            "BENCH_KEY=sk-bench", "HOME=" + temp.path.string(), "PATH=/usr/bin:/bin"};
        const auto start = std::chrono::steady_clock::now();
        auto done =
            brelk::platform::run_process(std::move(options), "say done", std::chrono::seconds(60));
        runs.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
        if (!done || done->exit_code != 0 || done->out != "Done.\n")
            state.SkipWithError("one-shot run failed");
    }
    std::sort(runs.begin(), runs.end());
    if (!runs.empty()) {
        state.counters["median_ms"] = runs[runs.size() / 2];
        state.counters["max_ms"] = runs.back();
        state.counters["max_over_median"] = runs.back() / runs[runs.size() / 2];
    }
}
BENCHMARK(BM_OneShotRunSilentPriceHost)
    ->Iterations(brelk::bench::unless_smoke(100, 2))
    ->Unit(benchmark::kMillisecond);

}  // namespace
