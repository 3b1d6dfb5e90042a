// Start-up of brelk-code (--version) and a whole one-shot run against an instant scripted
// model, both as real child processes.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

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

}  // namespace
