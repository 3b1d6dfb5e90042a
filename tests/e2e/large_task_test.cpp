// A task of 100 MiB piped to a one-shot brelk-code run against a scripted model: the run
// ends promptly, with the context refusal under the default budget and with the model's
// answer under a budget that holds the task. The peak memory of the runs is reported.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "brelk/platform/process.hpp"
#include "brelk/test_support/build_allowance.hpp"
#include "brelk/test_support/scripted_server.hpp"
#include "brelk/test_support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using brelk::test_support::ScriptedResponse;
using brelk::test_support::ScriptedServer;

constexpr std::size_t kTaskBytes = std::size_t{100} << 20;
constexpr std::string_view kTail = "end-of-the-large-task-7f3a";

// Text of about `bytes` bytes with line breaks, tabs, quotes, backslashes and multi-byte
// characters, so that every step that escapes or measures text has work to do.
std::string large_task(std::size_t bytes) {
    const std::string line =
        "Zeile \"äöü\" ✓ tab\tand back\\slash, then some plain words to make it long.\n";
    std::string text;
    text.reserve(bytes + line.size() + kTail.size());
    while (text.size() + line.size() <= bytes) text += line;
    text += kTail;
    return text;
}

// The largest resident set of any child this test process has waited for, in KiB.
long children_peak_kib() {
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    return usage.ru_maxrss;
}

struct LargeTaskRun {
    int code = -1;
    bool timed_out = false;
    std::string out;
    std::string err;
    double seconds = 0;
};

LargeTaskRun run_code(const brelk::test_support::TempDir& temp, const ScriptedServer& server,
                      const std::string& input, std::vector<std::string> extra) {
    brelk::platform::SpawnOptions options;
    options.program = BRELK_CODE_EXE;
    options.arguments = {"--base-url",    server.url("/v1"), "--model",     "m",
                         "--api-key-env", "TEST_KEY",        "--allow-http"};
    options.arguments.insert(options.arguments.end(), extra.begin(), extra.end());
    options.environment = {"BRELK_TOV_AGENT_DATA=" + (temp.path() / "data").string(),
                           "TEST_KEY=sk-e2e", "HOME=" + temp.path().string(), "PATH=/usr/bin:/bin"};
    fs::create_directories(temp.path() / "work");
    options.working_directory = (temp.path() / "work").string();
    const auto start = std::chrono::steady_clock::now();
    auto done = brelk::platform::run_process(
        std::move(options), input, brelk::test_support::time_limit(std::chrono::minutes(5)));
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!done) throw std::runtime_error("spawn failed: " + done.error().message());
    return LargeTaskRun{done->exit_code, done->timed_out, std::move(done->out),
                        std::move(done->err), seconds};
}

ScriptedResponse large_task_listing() {
    return ScriptedResponse::models(R"({"data":[{"id":"m"}]})");
}

void report(const char* what, const LargeTaskRun& run) {
    std::printf("[ large task ] %s: %.2f s, peak RSS of the runs so far %.0f MiB\n", what,
                run.seconds, static_cast<double>(children_peak_kib()) / 1024.0);
}

TEST(LargeTask, IsRefusedForTheContextBudgetPromptly) {
    ScriptedServer server;
    brelk::test_support::TempDir temp("brelk-e2e-large");
    server.push(large_task_listing());
    const auto got = run_code(temp, server, large_task(kTaskBytes), {});
    report("refused", got);
    ASSERT_FALSE(got.timed_out);
    EXPECT_EQ(got.code, 1) << got.err.substr(0, 2000);
    EXPECT_TRUE(got.err.ends_with("Session input context budget exhausted.\n"))
        << got.err.substr(0, 2000);
    EXPECT_EQ(got.out, "");
    for (const auto& r : server.requests()) EXPECT_FALSE(r.target.ends_with("/chat/completions"));
}

TEST(LargeTask, IsSentWholeWhenTheBudgetHoldsIt) {
    ScriptedServer server;
    brelk::test_support::TempDir temp("brelk-e2e-large");
    // With the budget given, the run needs no model listing: the chat request comes first.
    const nlohmann::json chunk = {
        {"choices", {{{"delta", {{"content", "Read it all."}}}, {"finish_reason", "stop"}}}},
        {"usage", {{"prompt_tokens", 11}, {"completion_tokens", 3}}}};
    server.push(ScriptedResponse::sse({chunk.dump()}));
    const auto got =
        run_code(temp, server, large_task(kTaskBytes), {"--context-tokens", "100000000"});
    report("answered", got);
    ASSERT_FALSE(got.timed_out);
    ASSERT_EQ(got.code, 0) << got.err.substr(0, 2000);
    EXPECT_EQ(got.out, "Read it all.\n");
    const auto requests = server.requests();
    std::size_t chats = 0;
    for (const auto& r : requests) {
        if (!r.target.ends_with("/chat/completions")) continue;
        ++chats;
        EXPECT_GT(r.body.size(), kTaskBytes);
        EXPECT_NE(r.body.find(kTail), std::string::npos);
        const auto body = nlohmann::json::parse(r.body, nullptr, false);
        ASSERT_FALSE(body.is_discarded());
        const auto& task = body["messages"][1]["content"].get_ref<const std::string&>();
        EXPECT_TRUE(task.starts_with("Zeile \"äöü\" ✓ tab\tand back\\slash"));
    }
    EXPECT_EQ(chats, 1u);
}

}  // namespace
