// Drives `brelk-code acp` over real pipes against a scripted OpenAI-compatible model: a
// session is created, a prompt runs one shell command that writes a file (its report, the
// diff of the command and the round's file changes, then idle), and the session closes.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "brelk/test_support/scripted_server.hpp"
#include "brelk/test_support/temp_dir.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using brelk::test_support::ScriptedResponse;
using brelk::test_support::ScriptedServer;

// A temporary folder with the folders the runs use.
struct AcpTempDir : brelk::test_support::TempDir {
    AcpTempDir() : brelk::test_support::TempDir("brelk-e2e-acp") { fs::create_directories(path() / "work"); }
};

ScriptedResponse answer(const std::string& text) {
    Json chunk = {{"choices", {{{"delta", {{"content", text}}}, {"finish_reason", "stop"}}}},
                  {"usage", {{"prompt_tokens", 11}, {"completion_tokens", 3}}}};
    return ScriptedResponse::sse({chunk.dump()});
}

ScriptedResponse shell_call(const std::string& id, const Json& arguments) {
    Json call = {{"index", 0},
                 {"id", id},
                 {"type", "function"},
                 {"function", {{"name", "shell"}, {"arguments", arguments.dump()}}}};
    Json chunk = {
        {"choices", {{{"delta", {{"tool_calls", {call}}}}, {"finish_reason", "tool_calls"}}}}};
    return ScriptedResponse::sse({chunk.dump()});
}

ScriptedResponse listing() { return ScriptedResponse::body(200, R"({"data":[{"id":"m"}]})"); }

// `brelk-code acp` with its standard input and output on pipes; killed and reaped at the end.
class AcpChild {
  public:
    AcpChild(const AcpTempDir& temp, const ScriptedServer& server) {
        int in[2];
        int out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addchdir_np(&actions, (temp.path() / "work").c_str());
        std::vector<std::string> argv = {BRELK_CODE_EXE,    "acp",      "--base-url",
                                         server.url("/v1"), "--model",  "m",
                                         "--api-key-env",   "TEST_KEY", "--allow-http"};
        std::vector<std::string> env = {"BRELK_TOV_AGENT_DATA=" + (temp.path() / "data").string(),
                                        "TEST_KEY=sk-e2e", "HOME=" + temp.path().string(),
                                        "PATH=/usr/bin:/bin"};
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) {
            throw std::runtime_error("spawn failed");
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        write_fd_ = in[1];
        read_fd_ = out[0];
    }
    ~AcpChild() {
        if (write_fd_ >= 0) ::close(write_fd_);
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        ::close(read_fd_);
    }

    void send(const Json& message) {
        const std::string line = message.dump() + "\n";
        if (::write(write_fd_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
            throw std::runtime_error("write failed");
        }
    }
    Json read() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            if (const auto nl = buffer_.find('\n'); nl != std::string::npos) {
                Json j = Json::parse(buffer_.substr(0, nl));
                if (std::getenv("ACP_E2E_TRACE"))
                    fprintf(stderr, "<< %s\n", buffer_.substr(0, nl).c_str());
                buffer_.erase(0, nl + 1);
                return j;
            }
            if (std::chrono::steady_clock::now() > deadline)
                throw std::runtime_error("no line from brelk-code acp");
            pollfd p{read_fd_, POLLIN, 0};
            if (::poll(&p, 1, 200) <= 0) continue;
            char chunk[65536];
            const auto n = ::read(read_fd_, chunk, sizeof chunk);
            if (n <= 0) throw std::runtime_error("brelk-code acp closed its output");
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }
    // Sends a request and reads until its response; other lines are collected.
    Json request(int id, const std::string& method, Json params,
                 std::vector<Json>* others = nullptr) {
        send(Json{
            {"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}});
        for (;;) {
            Json j = read();
            if (j.contains("id") && j["id"] == id && !j.contains("method")) return j;
            if (others) others->push_back(j);
        }
    }
    int finish() {
        ::close(write_fd_);
        write_fd_ = -1;
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

  private:
    pid_t pid_ = -1;
    int write_fd_ = -1;
    int read_fd_ = -1;
    std::string buffer_;
};

TEST(AcpE2e, PromptWithTrackedShellCallReportsChangesThenIdle) {
    AcpTempDir temp;
    ScriptedServer server;
    server.push(listing());
    server.push(shell_call("call_1", {{"command", "echo hi > made.txt"}}));
    server.push(answer("All done."));

    AcpChild acp(temp, server);
    auto init = acp.request(0, "initialize", Json{{"protocolVersion", 3}});
    ASSERT_TRUE(init.contains("result")) << init.dump();
    const std::string cwd = (temp.path() / "work").string();
    auto created = acp.request(1, "session/new", Json{{"cwd", cwd}});
    ASSERT_TRUE(created.contains("result")) << created.dump();
    const std::string sid = created["result"]["sessionId"];

    std::vector<Json> lines;
    auto reply = acp.request(
        2, "session/prompt",
        Json{{"sessionId", sid}, {"prompt", {{{"type", "text"}, {"text", "make a file"}}}}},
        &lines);
    ASSERT_TRUE(reply.contains("result")) << reply.dump();
    EXPECT_EQ(reply["result"]["messageId"].get<std::string>().size(), 32u);
    std::vector<Json> updates;
    bool asked = false;
    for (;;) {
        Json j = lines.empty() ? acp.read() : lines.front();
        if (!lines.empty()) lines.erase(lines.begin());
        if (j.value("method", "") == "session/request_permission") {
            // The command writes a file, so the policy asks; the host allows it once.
            asked = true;
            EXPECT_EQ(j["params"]["subject"]["command"], "echo hi > made.txt");
            EXPECT_EQ(j["params"]["subject"]["cwd"], cwd);
            EXPECT_EQ(j["params"]["title"], "Run this command?");
            // The model gave no time-out: none is described.
            EXPECT_EQ(j["params"]["description"], "") << j.dump();
            acp.send(Json{
                {"jsonrpc", "2.0"},
                {"id", j["id"]},
                {"result", {{"outcome", {{"outcome", "selected"}, {"optionId", "allow-once"}}}}}});
            continue;
        }
        if (j.value("method", "") != "session/update") continue;
        EXPECT_EQ(j["params"]["sessionId"], sid);
        updates.push_back(j["params"]["update"]);
        if (updates.back().value("state", "") == "idle") break;
    }
    bool completed = false;
    bool diff = false;
    bool round_changes = false;
    bool final_answer = false;
    for (const auto& u : updates) {
        const std::string kind = u["sessionUpdate"];
        if (kind == "tool_call_update" && u.value("status", "") == "completed") completed = true;
        if (kind == "tool_call_update" && u.contains("rawInput")) {
            EXPECT_EQ(u["rawInput"], Json({{"command", "echo hi > made.txt"}})) << u.dump();
        }
        if (kind == "tool_call_update" && u.value("diffsOnly", false))
            diff = u.dump().find("made.txt") != std::string::npos;
        if (kind == "round_file_changes")
            round_changes = u.dump().find("made.txt") != std::string::npos;
        if (kind == "agent_message" && u.value("final", false)) final_answer = true;
    }
    EXPECT_TRUE(asked);
    EXPECT_TRUE(completed);
    EXPECT_TRUE(diff);
    EXPECT_TRUE(round_changes);
    EXPECT_TRUE(final_answer);
    EXPECT_EQ(updates.back()["stopReason"], "end_turn");
    EXPECT_TRUE(fs::exists(temp.path() / "work" / "made.txt"));

    EXPECT_EQ(acp.request(3, "session/close", Json{{"sessionId", sid}})["result"], Json::object());

    // Resuming the saved session replays its conversation, then repeats info and state.
    server.push(listing());
    std::vector<Json> replayed;
    auto resumed = acp.request(
        4, "session/resume",
        Json{{"sessionId", sid}, {"cwd", cwd}, {"replayFrom", {{"type", "start"}}}}, &replayed);
    ASSERT_TRUE(resumed.contains("result")) << resumed.dump();
    EXPECT_EQ(resumed["result"]["lastUserMessageId"], reply["result"]["messageId"]);
    std::vector<std::string> kinds;
    for (const auto& j : replayed) {
        if (j.value("method", "") == "session/update")
            kinds.push_back(j["params"]["update"]["sessionUpdate"]);
    }
    const std::vector<std::string> tail{"user_message",    "tool_call_update",    "agent_message",
                                        "replay_complete", "session_info_update", "state_update"};
    ASSERT_GE(kinds.size(), tail.size());
    EXPECT_EQ(std::vector<std::string>(kinds.end() - static_cast<std::ptrdiff_t>(tail.size()),
                                       kinds.end()),
              tail);
    EXPECT_EQ(acp.request(5, "session/delete", Json{{"sessionId", sid}})["result"], Json::object());
    EXPECT_EQ(acp.finish(), 0);
}

}  // namespace

namespace {

TEST(AcpE2e, CancelRequestEndsAStalledPromptWithRequestCancelled) {
    AcpTempDir temp;
    ScriptedServer server;
    server.push(listing());
    ScriptedResponse stalled = ScriptedResponse::sse({}, false);
    stalled.stall = true;
    server.push(stalled);

    AcpChild acp(temp, server);
    ASSERT_TRUE(acp.request(0, "initialize", Json{{"protocolVersion", 3}}).contains("result"));
    const std::string cwd = (temp.path() / "work").string();
    auto created = acp.request(1, "session/new", Json{{"cwd", cwd}});
    ASSERT_TRUE(created.contains("result")) << created.dump();
    const std::string sid = created["result"]["sessionId"];

    std::vector<Json> lines;
    auto accepted = acp.request(
        2, "session/prompt",
        Json{{"sessionId", sid}, {"prompt", {{{"type", "text"}, {"text", "wait forever"}}}}},
        &lines);
    ASSERT_TRUE(accepted.contains("result")) << accepted.dump();
    ASSERT_TRUE(server.wait_for_requests(2));
    acp.send(
        Json{{"jsonrpc", "2.0"}, {"method", "$/cancel_request"}, {"params", {{"requestId", 2}}}});
    Json idle;
    Json cancelled;
    while (idle.is_null() || cancelled.is_null()) {
        Json line = acp.read();
        if (line.contains("error") && line["id"] == 2) cancelled = line["error"];
        if (line.value("method", "") == "session/update" &&
            line["params"]["update"].value("state", "") == "idle") {
            idle = line["params"]["update"];
        }
    }
    EXPECT_EQ(cancelled, Json({{"code", -32800}, {"message", "Request cancelled."}}));
    EXPECT_EQ(idle["stopReason"], "cancelled");
    EXPECT_FALSE(idle.contains("error"));
    EXPECT_EQ(acp.finish(), 0);
}

}  // namespace
