// What the agent and its commands leave running: a command's daemons live until its session
// ends, what the agent starts for the person (the sign-in's browser) is never taken, and a run
// that starts no command looks at no other process.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "acp_child.hpp"
#include "brelk/platform/process.hpp"
#include "brelk/test_support/scripted_server.hpp"
#include "brelk/test_support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using brelk::e2e::AcpChild;
using brelk::test_support::ScriptedResponse;
using brelk::test_support::ScriptedServer;
using Json = nlohmann::json;
using namespace std::chrono_literals;

struct LeftoversDir : brelk::test_support::TempDir {
    LeftoversDir() : brelk::test_support::TempDir("brelk-e2e-leftovers") {
        fs::create_directories(path() / "work");
    }
};

ScriptedResponse leftover_listing() { return ScriptedResponse::models(R"({"data":[{"id":"m"}]})"); }

ScriptedResponse leftover_answer(const std::string& text) {
    const Json chunk = {{"choices", {{{"delta", {{"content", text}}}, {"finish_reason", "stop"}}}}};
    return ScriptedResponse::sse({chunk.dump()});
}

ScriptedResponse leftover_shell_call(const std::string& command, const std::string& id) {
    const Json call = {
        {"index", 0},
        {"id", id},
        {"type", "function"},
        {"function", {{"name", "shell"}, {"arguments", Json{{"command", command}}.dump()}}}};
    const Json chunk = {
        {"choices", {{{"delta", {{"tool_calls", {call}}}}, {"finish_reason", "tool_calls"}}}}};
    return ScriptedResponse::sse({chunk.dump()});
}

std::string leftover_read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// The process is running (not gone, not a zombie).
bool leftover_alive(pid_t pid) {
    if (pid <= 0 || ::kill(pid, 0) != 0) return false;
    const auto stat = leftover_read_file("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// Waits, with a generous bound, until `done` holds.
template <class Done>
bool leftover_eventually(Done done, std::chrono::milliseconds bound = 20s) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < until) {
        if (done()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return done();
}

pid_t leftover_read_pid(const fs::path& file) {
    try {
        return static_cast<pid_t>(std::stol(leftover_read_file(file)));
    } catch (...) {
        return -1;
    }
}

// Starts a daemon in a session of its own that answers each line written to `req` in `reply`,
// and writes its pid to `daemon.pid`.
// A read that opens the pipe again before the asker has closed its end meets the end of the
// input and reads nothing: that is no question, and its answer would overwrite the real one.
const std::string kStartDaemon =
    "mkfifo req && (setsid sh -c 'echo $$ > daemon.pid; while :; do read l < req; "
    "[ -n \"$l\" ] && echo \"pong $l\" > reply; done' >/dev/null 2>&1 </dev/null &) && "
    "until [ -s daemon.pid ]; do sleep 0.05; done; echo started";
// Asks it once; an answer within 10 seconds or none.
const std::string kAskDaemon =
    "timeout 10 sh -c 'echo ping > req; until [ -s reply ]; do sleep 0.05; done; cat reply'";

std::string leftover_tool_result(const std::string& body) {
    const auto request = Json::parse(body);
    const auto& messages = request.at("messages");
    for (auto it = messages.rbegin(); it != messages.rend(); ++it)
        if (it->value("role", "") == "tool") return it->at("content").dump();
    return {};
}

// One-shot: the daemon the first command starts answers the second, and is gone once the run
// has ended.
TEST(Leftovers, ADaemonAnswersTheNextCommandAndEndsWithTheRun) {
    LeftoversDir temp;
    ScriptedServer server;
    server.push(leftover_listing());
    server.push(leftover_shell_call(kStartDaemon, "call_1"));
    server.push(leftover_shell_call(kAskDaemon, "call_2"));
    server.push(leftover_answer("Done."));
    brelk::platform::SpawnOptions options;
    options.program = BRELK_CODE_EXE;
    options.arguments = {"--base-url",    server.url("/v1"), "--model",      "m",
                         "--api-key-env", "TEST_KEY",        "--allow-http", "--no-policy"};
    options.environment = {"BRELK_TOV_AGENT_DATA=" + (temp.path() / "data").string(),
                           "TEST_KEY=sk-e2e", "HOME=" + temp.path().string(), "PATH=/usr/bin:/bin"};
    options.working_directory = (temp.path() / "work").string();
    auto done = brelk::platform::run_process(std::move(options), "go", 120s);
    ASSERT_TRUE(done.has_value());
    EXPECT_EQ(done->exit_code, 0) << done->err;
    std::vector<std::string> bodies;
    for (const auto& r : server.requests())
        if (r.target.ends_with("/chat/completions")) bodies.push_back(r.body);
    ASSERT_EQ(bodies.size(), 3u);
    EXPECT_NE(leftover_tool_result(bodies[1]).find("started"), std::string::npos)
        << leftover_tool_result(bodies[1]);
    EXPECT_NE(leftover_tool_result(bodies[2]).find("pong ping"), std::string::npos)
        << leftover_tool_result(bodies[2]);
    const pid_t daemon = leftover_read_pid(temp.path() / "work" / "daemon.pid");
    ASSERT_GT(daemon, 0);
    EXPECT_TRUE(leftover_eventually([&] { return !leftover_alive(daemon); }, 5s))
        << "the daemon outlived the run";
    if (leftover_alive(daemon)) ::kill(daemon, SIGKILL);
}

// ACP: the daemon lives across the prompts of its session and ends when the session closes,
// while the agent goes on.
TEST(Leftovers, ADaemonEndsWhenItsAcpSessionCloses) {
    LeftoversDir temp;
    ScriptedServer server;
    server.push(leftover_listing());
    server.push(leftover_shell_call(kStartDaemon, "call_1"));
    server.push(leftover_answer("Started."));
    server.push(leftover_shell_call(kAskDaemon, "call_2"));
    server.push(leftover_answer("Asked."));
    AcpChild acp(temp, server, {"--no-policy", "--approval", "auto"});
    ASSERT_TRUE(acp.request(0, "initialize", Json{{"protocolVersion", 3}}).contains("result"));
    auto created = acp.request(1, "session/new", Json{{"cwd", (temp.path() / "work").string()}});
    ASSERT_TRUE(created.contains("result")) << created.dump();
    const std::string sid = created["result"]["sessionId"];
    // One turn, to its end.
    auto prompt = [&](int id) {
        std::vector<Json> lines;
        const auto reply = acp.request(
            id, "session/prompt",
            Json{{"sessionId", sid}, {"prompt", {{{"type", "text"}, {"text", "go"}}}}}, &lines);
        ASSERT_TRUE(reply.contains("result")) << reply.dump();
        for (;;) {
            Json j = lines.empty() ? acp.read() : lines.front();
            if (!lines.empty()) lines.erase(lines.begin());
            if (j.value("method", "") == "session/update" &&
                j["params"]["update"].value("state", "") == "idle")
                return;
        }
    };
    prompt(2);
    const pid_t daemon = leftover_read_pid(temp.path() / "work" / "daemon.pid");
    ASSERT_GT(daemon, 0);
    prompt(3);
    EXPECT_NE(leftover_read_file(temp.path() / "work" / "reply").find("pong ping"),
              std::string::npos);
    EXPECT_TRUE(leftover_alive(daemon)) << "the daemon ended before its session";
    EXPECT_EQ(acp.request(4, "session/close", Json{{"sessionId", sid}})["result"], Json::object());
    EXPECT_TRUE(leftover_eventually([&] { return !leftover_alive(daemon); }, 10s))
        << "the daemon outlived it";
    EXPECT_EQ(acp.finish(), 0);
    if (leftover_alive(daemon)) ::kill(daemon, SIGKILL);
}

// The sign-in opens the browser through xdg-open; the browser (here a process the opener
// leaves running) outlives `brelk-code login`.
TEST(Leftovers, TheSignInsBrowserOutlivesLogin) {
    LeftoversDir temp;
    const auto bin = temp.path() / "bin";
    fs::create_directories(bin);
    const auto opened = temp.path() / "browser.pid";
    {
        std::ofstream script(bin / "xdg-open");
        script << "#!/bin/sh\nsleep 600 </dev/null >/dev/null 2>&1 &\necho $! > '"
               << opened.string() << "'\n";
    }
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    brelk::platform::SpawnOptions options;
    options.program = BRELK_CODE_EXE;
    options.arguments = {"login"};
    options.environment = {"BRELK_TOV_AGENT_DATA=" + (temp.path() / "data").string(),
                           "HOME=" + temp.path().string(),
                           "PATH=" + bin.string() + ":/usr/bin:/bin"};
    options.working_directory = (temp.path() / "work").string();
    auto login = brelk::platform::Process::spawn(options);
    ASSERT_TRUE(login.has_value()) << login.error().message();
    ASSERT_TRUE(leftover_eventually([&] { return leftover_read_pid(opened) > 0; }))
        << "the browser never opened";
    const pid_t browser = leftover_read_pid(opened);
    // The person gives up on the sign-in.
    ::kill(login->id(), SIGINT);
    const auto code = login->wait_for(30s);
    ASSERT_TRUE(code.has_value() && code->has_value()) << "login did not end";
    EXPECT_TRUE(leftover_alive(browser)) << "the browser ended with login";
    ::kill(browser, SIGKILL);
}

// `--version` starts no command: it reads no other process's files.
TEST(Leftovers, VersionOpensNoOtherProcess) {
    if (::access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed";
    LeftoversDir temp;
    const auto trace = temp.path() / "trace.txt";
    brelk::platform::SpawnOptions options;
    options.program = "/usr/bin/strace";
    options.arguments = {
        "-f", "-qq",          "-e",           "trace=open,openat,openat2,stat,newfstatat,statx",
        "-o", trace.string(), BRELK_CODE_EXE, "--version"};
    options.environment = {"BRELK_TOV_AGENT_DATA=" + (temp.path() / "data").string(),
                           "HOME=" + temp.path().string(), "PATH=/usr/bin:/bin"};
    auto done = brelk::platform::run_process(std::move(options), "", 60s);
    ASSERT_TRUE(done.has_value());
    if (done->exit_code != 0 && done->err.find("ptrace") != std::string::npos)
        GTEST_SKIP() << "strace cannot trace here: " << done->err;
    ASSERT_EQ(done->exit_code, 0) << done->err;
    const auto text = leftover_read_file(trace);
    ASSERT_FALSE(text.empty());
    const std::regex other_process(R"("/proc/[0-9]+/)");
    std::size_t opened = 0;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), other_process);
         it != std::sregex_iterator(); ++it)
        ++opened;
    EXPECT_EQ(opened, 0u) << text;
}

}  // namespace
