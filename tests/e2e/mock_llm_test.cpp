// The agent against an OpenAI-compatible server nobody here wrote: the public mock server
// @dwmkerr/mock-llm from the npm registry (its version and every dependency pinned with their
// hashes in mock_llm/package-lock.json, installed without running install scripts). One-shot
// runs get a text answer streamed in pieces, a tool call and the answer after it, and an error
// with the server's own words.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "brelk/platform/process.hpp"
#include "brelk/test_support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

struct MockTempDir : brelk::test_support::TempDir {
    MockTempDir() : brelk::test_support::TempDir("brelk-e2e-mock-llm") {
        fs::create_directories(path() / "work");
        fs::create_directories(path() / "server");
    }
};

brelk::platform::CompletedProcess run_to_end(std::string program, std::vector<std::string> args,
                                             const fs::path& cwd, std::vector<std::string> env,
                                             const std::string& input = "") {
    brelk::platform::SpawnOptions options;
    options.program = std::move(program);
    options.arguments = std::move(args);
    options.environment = std::move(env);
    options.working_directory = cwd.string();
    auto done = brelk::platform::run_process(std::move(options), input, std::chrono::seconds(240));
    if (!done) throw std::runtime_error("spawn failed: " + done.error().message());
    return *done;
}

// A loopback port nothing listens on now.
int free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(fd);
        throw std::runtime_error("no free port");
    }
    ::close(fd);
    return ntohs(addr.sin_port);
}

// Reads the server's output until it says it listens; false when it ends or stays silent.
bool wait_until_listening(brelk::platform::PipeEnd& out, std::string& seen) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        if (seen.find("server running on") != std::string::npos) return true;
        pollfd p{out.get(), POLLIN, 0};
        if (::poll(&p, 1, 500) <= 0) continue;
        char chunk[4096];
        const auto n = ::read(out.get(), chunk, sizeof chunk);
        if (n <= 0) return false;
        seen.append(chunk, static_cast<std::size_t>(n));
    }
    return false;
}

TEST(MockLlmInterop, OneShotRunsAgainstThePublicMockServer) {
    // The server comes from the npm registry: the test runs only when asked for (CI asks).
    const char* wanted = std::getenv("BRELK_E2E_NETWORK");
    if (wanted == nullptr || std::string_view(wanted) != "1")
        GTEST_SKIP() << "set BRELK_E2E_NETWORK=1 to install the public mock server "
                        "@dwmkerr/mock-llm from npm";
    if (!fs::exists("/usr/bin/npm") || !fs::exists("/usr/bin/node"))
        GTEST_SKIP() << "node and npm are needed";
    MockTempDir temp;
    const fs::path server_dir = temp.path() / "server";
    for (const char* name : {"package.json", "package-lock.json", "mock-llm.yaml"}) {
        fs::copy_file(fs::path(BRELK_E2E_MOCK_LLM_DIR) / name, server_dir / name);
    }
    const std::vector<std::string> npm_env = {
        "HOME=" + temp.path().string(), "PATH=/usr/bin:/bin",
        "npm_config_cache=" + (temp.path() / "npm-cache").string()};
    // Exactly the locked packages, each checked against its hash; no install script runs.
    const auto installed = run_to_end(
        "/usr/bin/npm", {"ci", "--ignore-scripts", "--no-audit", "--no-fund", "--silent"},
        server_dir, npm_env);
    // A registry that cannot be reached says nothing about the agent: skip, never fail.
    if (installed.exit_code != 0)
        GTEST_SKIP() << "npm could not install the public mock server @dwmkerr/mock-llm: "
                     << installed.err;

    const int port = free_port();
    brelk::platform::SpawnOptions options;
    options.program = "/usr/bin/node";
    options.arguments = {"node_modules/@dwmkerr/mock-llm/dist/main.js", "--config",
                         "mock-llm.yaml"};
    options.environment = {"HOME=" + temp.path().string(), "PATH=/usr/bin:/bin", "HOST=127.0.0.1",
                           "PORT=" + std::to_string(port)};
    options.working_directory = server_dir.string();
    options.err = brelk::platform::Stdio::null();
    auto server = brelk::platform::Process::spawn(options);
    ASSERT_TRUE(server) << server.error().message();
    auto server_out = server->take_stdout();
    std::string said;
    ASSERT_TRUE(wait_until_listening(server_out, said)) << said;

    const auto run = [&](const std::string& task) {
        return run_to_end(
            BRELK_CODE_EXE,
            {"--base-url", "http://127.0.0.1:" + std::to_string(port) + "/v1", "--model",
             "mock-model", "--api-key-env", "MOCK_KEY", "--allow-http"},
            temp.path() / "work",
            {"BRELK_TOV_AGENT_DATA=" + (temp.path() / "data").string(), "MOCK_KEY=sk-mock-secret",
             "HOME=" + temp.path().string(), "PATH=/usr/bin:/bin"},
            task + "\n");
    };
    // A text answer, streamed by the server in pieces of 16 characters.
    const auto text = run("say hello");
    EXPECT_EQ(text.exit_code, 0) << text.err;
    EXPECT_EQ(text.out, "Hello from the public mock server, in several pieces.\n") << text.err;
    // A tool call: the command runs, and the server answers only when its output came back.
    const auto tool = run("run the command");
    EXPECT_EQ(tool.exit_code, 0) << tool.err;
    EXPECT_EQ(tool.out, "The tool answered call_1.\n") << tool.err;
    EXPECT_NE(tool.err.find("echo from-$((40+2)) -> exit 0"), std::string::npos) << tool.err;
    // An error: the server's words inside its stream reach the user.
    const auto refused = run("once more");
    EXPECT_EQ(refused.exit_code, 1) << refused.err;
    EXPECT_EQ(refused.out, "");
    EXPECT_NE(refused.err.find(
                  "Model API stopped before completing its response. The server said: You exceeded "
                  "your current quota, please check your plan and billing details.\n"),
              std::string::npos)
        << refused.err;
    EXPECT_EQ(refused.err.find("sk-mock-secret"), std::string::npos) << refused.err;
}

}  // namespace
