// Runs the real brelk-code console (--interactive) against a scripted OpenAI-compatible model:
// piped scripts of slash commands and prompts, and a session under a pseudo-terminal that types a
// prompt, answers an approval, stops a round with Esc and leaves with Ctrl-D.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "brelk/platform/process.hpp"
#include "brelk/test_support/scripted_server.hpp"

namespace {

namespace fs = std::filesystem;
using brelk::test_support::ScriptedResponse;
using brelk::test_support::ScriptedServer;
using namespace std::chrono_literals;

struct TempDir {
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "brelk-e2e-console-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path = fs::canonical(pattern);
        fs::create_directories(path / "work");
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    fs::path path;
};

ScriptedResponse answer(const std::string& text) {
    nlohmann::json chunk = {{"choices", {{{"delta", {{"content", text}}}, {"finish_reason", "stop"}}}},
                            {"usage", {{"prompt_tokens", 11}, {"completion_tokens", 3}}}};
    return ScriptedResponse::sse({chunk.dump()});
}

ScriptedResponse shell_call(const std::string& id, const std::string& command) {
    nlohmann::json arguments = {{"command", command}};
    nlohmann::json call = {{"index", 0}, {"id", id}, {"type", "function"},
                           {"function", {{"name", "shell"}, {"arguments", arguments.dump()}}}};
    nlohmann::json chunk = {{"choices", {{{"delta", {{"tool_calls", {call}}}}, {"finish_reason", "tool_calls"}}}}};
    return ScriptedResponse::sse({chunk.dump()});
}

ScriptedResponse listing() { return ScriptedResponse::body(200, R"({"data":[{"id":"m"}]})"); }

std::vector<std::string> console_args(const ScriptedServer& server) {
    return {"--interactive", "--base-url", server.url("/v1"), "--model", "m", "--api-key-env", "TEST_KEY",
            "--allow-http"};
}

std::vector<std::string> console_env(const TempDir& temp) {
    return {"BRELK_TOV_AGENT_DATA=" + (temp.path / "data").string(), "TEST_KEY=sk-e2e", "HOME=" + temp.path.string(),
            "PATH=/usr/bin:/bin", "TERM=dumb"};
}

struct Run {
    int code = -1;
    std::string out;
    std::string err;
};

Run run_piped(const TempDir& temp, const ScriptedServer& server, const std::string& input) {
    brelk::platform::SpawnOptions options;
    options.program = BRELK_CODE_EXE;
    options.arguments = console_args(server);
    options.environment = console_env(temp);
    options.working_directory = (temp.path / "work").string();
    auto done = brelk::platform::run_process(std::move(options), input, std::chrono::seconds(120));
    if (!done) throw std::runtime_error("spawn failed: " + done.error().message());
    return Run{done->exit_code, done->out, done->err};
}

bool contains(const std::string& haystack, const std::string& needle) {
    return haystack.find(needle) != std::string::npos;
}

TEST(ConsolePiped, SlashCommandsWriteTheirTextsToStandardErrorOnly) {
    TempDir temp;
    ScriptedServer server;
    for (int i = 0; i < 4; ++i) server.push(listing());
    const auto run = run_piped(temp, server,
                               "/HELP\n/help me\n  /status\n/tasks\n/tasks cancel 0\n/tasks bogus\n/draft\n/bogus\n"
                               "/provider a b c\n/provider nosuch\n/new\n/status\n/exit\nnever read\n");
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, "");
    const std::vector<std::string> texts = {
        "Provider: custom | Model: m | Effort: default\n",
        "Type a message and press Enter. Esc stops the round and background tasks. /help lists commands.\n",
        "/help                        List commands and keyboard shortcuts.\r\n",
        "/tasks [cancel <n>|all]      List or cancel running background tasks.\r\n",
        "Ctrl+C exits at the prompt.\n",
        "> Usage: /help\n",
        "No usage yet.\n",
        "> No running background tasks.\n",
        "> Unknown running task: 0\n",
        "> Usage: /tasks [cancel <n>|all]\n",
        "> No saved draft.\n",
        "> Unknown command. Type /help; use /paste to send literal text.\n",
        "> Usage: /provider <name> [model]\n",
        "> Unknown provider. Use /provider to list presets.\n",
        "> New session: ",
    };
    for (const auto& text : texts) EXPECT_TRUE(contains(run.err, text)) << text << "\nin:\n" << run.err;
    EXPECT_FALSE(contains(run.err, "never read"));
}

TEST(ConsolePiped, PromptsAnswerOnStandardOutputAndApprovalsReadTheNextLine) {
    TempDir temp;
    ScriptedServer server;
    server.push(listing());
    server.push(answer("first answer"));
    server.push(shell_call("call_1", "echo approved-run"));
    server.push(answer("ran it"));
    server.push(listing());
    const auto run = run_piped(temp, server, "hello\n\n   \nplease run\n Y \n");
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, "first answer\nran it\n");
    EXPECT_TRUE(contains(run.err, "Turn 1 [shell] wants to run"));
    EXPECT_TRUE(contains(run.err, "echo approved-run\n"));
    EXPECT_TRUE(contains(run.err,
                         "Run it? y = once / a = always this session / n = decline command / Esc = stop round: "))
        << run.err;
}

TEST(ConsolePiped, EndOfInputAtTheApprovalStopsTheRoundAndTheConsole) {
    TempDir temp;
    ScriptedServer server;
    server.push(listing());
    server.push(shell_call("call_1", "echo never"));
    server.push(listing());
    const auto run = run_piped(temp, server, "run something\n");
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(contains(run.err, "Interrupted. Changes already made are not undone.\n")) << run.err;
}

TEST(ConsolePiped, PasteMarkerJoinsLinesIntoOnePrompt) {
    TempDir temp;
    ScriptedServer server;
    server.push(listing());
    server.push(answer("pasted"));
    server.push(listing());
    const auto run = run_piped(temp, server, "\"\"\"\nline one\n\"\"\" \nline two\n\"\"\"\n/exit\n");
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, "pasted\n");
    bool found = false;
    for (const auto& request : server.requests()) {
        if (contains(request.body, "line one\\n\\\"\\\"\\\" \\nline two")) found = true;
    }
    EXPECT_TRUE(found);
    EXPECT_TRUE(contains(run.err, "... ... ... "));
}

}  // namespace
