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
#include <stdexcept>
#include <string>
#include <vector>

#include "brelk/platform/process.hpp"
#include "brelk/test_support/scripted_server.hpp"

namespace {

namespace fs = std::filesystem;
using brelk::test_support::ScriptedResponse;
using brelk::test_support::ScriptedServer;

// The brelk-code program of this build tree.
std::string code_program() {
    const fs::path self = fs::read_symlink("/proc/self/exe");
    return (self.parent_path().parent_path() / "agent" / "brelk-code" / "brelk-code").string();
}

struct TempDir {
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "brelk-bench-run-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    fs::path path;
};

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

// A loopback port that takes connections into its backlog and never answers them.
struct SilentHost {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int port = 0;
    SilentHost() {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 512) != 0 ||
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
        options.environment = {"BRELK_TOV_AGENT_DATA=" + (temp.path / "data").string(),
                               "BRELK_CODE_SERVICE_BASE_URL=http://127.0.0.1:" + std::to_string(prices.port),
                               "BENCH_KEY=sk-bench", "HOME=" + temp.path.string(), "PATH=/usr/bin:/bin"};
        const auto start = std::chrono::steady_clock::now();
        auto done =
            brelk::platform::run_process(std::move(options), "say done", std::chrono::seconds(60));
        runs.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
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
BENCHMARK(BM_OneShotRunSilentPriceHost)->Iterations(100)->Unit(benchmark::kMillisecond);

}  // namespace
