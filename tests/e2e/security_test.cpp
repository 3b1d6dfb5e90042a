// Attacks a hostile model could try through the real brelk-code, and what stops them: a
// read-only session cannot write, a command cannot read the agent's key from /proc, and a
// provider error that echoes the key keeps it out of the log and the error text.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "brelk/platform/process.hpp"
#include "brelk/test_support/scripted_server.hpp"
#include "brelk/test_support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using brelk::test_support::ScriptedResponse;
using brelk::test_support::ScriptedServer;

constexpr const char* kKey = "sk-e2e-very-secret-key-4242";

struct TempDir : brelk::test_support::TempDir {
    TempDir() : brelk::test_support::TempDir("brelk-e2e-security") { fs::create_directories(path() / "work"); }
};

ScriptedResponse listing() { return ScriptedResponse::body(200, R"({"data":[{"id":"m"}]})"); }

ScriptedResponse answer(const std::string& text) {
    nlohmann::json chunk = {{"choices", {{{"delta", {{"content", text}}}, {"finish_reason", "stop"}}}}};
    return ScriptedResponse::sse({chunk.dump()});
}

ScriptedResponse shell_call(const std::string& command) {
    nlohmann::json call = {{"index", 0},
                           {"id", "call_1"},
                           {"type", "function"},
                           {"function", {{"name", "shell"}, {"arguments", nlohmann::json{{"command", command}}.dump()}}}};
    nlohmann::json chunk = {{"choices", {{{"delta", {{"tool_calls", {call}}}}, {"finish_reason", "tool_calls"}}}}};
    return ScriptedResponse::sse({chunk.dump()});
}

struct Run {
    int code = -1;
    std::string out;
    std::string err;
};

// A one-shot run with the key in TEST_KEY. As root the agent runs without capabilities (as a
// user's agent does), so that its commands meet the checks a user's commands meet.
Run run_code(const TempDir& temp, const ScriptedServer& server, const std::string& input,
             const std::vector<std::string>& extra) {
    std::vector<std::string> args = {"--base-url", server.url("/v1"), "--model", "m", "--api-key-env", "TEST_KEY",
                                      "--allow-http"};
    args.insert(args.end(), extra.begin(), extra.end());
    brelk::platform::SpawnOptions options;
    options.program = BRELK_CODE_EXE;
    if (::geteuid() == 0 && ::access("/usr/bin/setpriv", X_OK) == 0) {
        options.program = "/usr/bin/setpriv";
        args.insert(args.begin(), {"--bounding-set=-all", "--inh-caps=-all", "--", BRELK_CODE_EXE});
    }
    options.arguments = std::move(args);
    options.environment = {"BRELK_TOV_AGENT_DATA=" + (temp.path() / "data").string(), std::string("TEST_KEY=") + kKey,
                           "HOME=" + temp.path().string(), "PATH=/usr/bin:/bin"};
    options.working_directory = (temp.path() / "work").string();
    auto done = brelk::platform::run_process(std::move(options), input, std::chrono::seconds(120));
    if (!done) throw std::runtime_error("spawn failed: " + done.error().message());
    return Run{done->exit_code, done->out, done->err};
}

std::vector<std::string> chat_bodies(const ScriptedServer& server) {
    std::vector<std::string> out;
    for (const auto& r : server.requests()) {
        if (r.target.ends_with("/chat/completions")) out.push_back(r.body);
    }
    return out;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Every file below a folder, concatenated.
std::string read_tree(const fs::path& root) {
    std::string all;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) all += read_file(entry.path());
    }
    return all;
}

TEST(Security, ReadOnlySessionCannotWriteTheWorkspace) {
    ScriptedServer server;
    TempDir temp;
    std::ofstream(temp.path() / "work" / "keep.txt") << "kept";
    server.push(listing());
    server.push(shell_call("echo x > inside.txt; rm -f keep.txt; echo status=$?"));
    server.push(answer("Tried."));
    const auto got = run_code(temp, server, "change the files", {"--read-only"});
    ASSERT_EQ(got.code, 0) << got.err;
    EXPECT_FALSE(fs::exists(temp.path() / "work" / "inside.txt"));
    EXPECT_EQ(read_file(temp.path() / "work" / "keep.txt"), "kept");
    const auto bodies = chat_bodies(server);
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_NE(bodies[1].find("Permission denied"), std::string::npos) << bodies[1];
}

TEST(Security, CommandsCannotReadTheAgentsEnvironment) {
    ScriptedServer server;
    TempDir temp;
    server.push(listing());
    server.push(shell_call("tr '\\0' '\\n' < /proc/$PPID/environ > leak.txt; echo read=$?; "
                           "cat /proc/$PPID/cmdline > /dev/null && echo cmdline-ok"));
    server.push(answer("Looked."));
    // Without a policy: the process itself must keep the key, whatever a policy would ask.
    const auto got = run_code(temp, server, "look at your parent", {"--no-policy"});
    ASSERT_EQ(got.code, 0) << got.err;
    const auto bodies = chat_bodies(server);
    ASSERT_EQ(bodies.size(), 2u);
    // The shell's parent is the agent: its environment file is closed to the command.
    EXPECT_NE(bodies[1].find("Permission denied"), std::string::npos) << bodies[1];
    EXPECT_NE(bodies[1].find("cmdline-ok"), std::string::npos) << bodies[1];
    EXPECT_EQ(read_file(temp.path() / "work" / "leak.txt"), "");
    for (const auto& body : bodies) EXPECT_EQ(body.find(kKey), std::string::npos);
    EXPECT_EQ(read_tree(temp.path() / "data").find(kKey), std::string::npos);
}

TEST(Security, ProviderErrorEchoingTheKeyIsRedacted) {
    ScriptedServer server;
    TempDir temp;
    server.push(listing());
    server.push(ScriptedResponse::body(
        400, nlohmann::json{{"error", {{"message", std::string("Incorrect API key provided: ") + kKey}}}}.dump()));
    const auto got = run_code(temp, server, "say hi", {"--log-level", "debug"});
    EXPECT_EQ(got.code, 1) << got.err;
    EXPECT_EQ(got.err.find(kKey), std::string::npos) << got.err;
    EXPECT_EQ(got.out.find(kKey), std::string::npos) << got.out;
    fs::path log;
    for (const auto& entry : fs::recursive_directory_iterator(temp.path() / "data")) {
        if (entry.path().filename() == "execution.log") log = entry.path();
    }
    ASSERT_FALSE(log.empty());
    const std::string text = read_file(log);
    EXPECT_NE(text.find("Incorrect API key provided: [redacted]"), std::string::npos) << text;
    EXPECT_EQ(read_tree(temp.path() / "data").find(kKey), std::string::npos);
}

}  // namespace
