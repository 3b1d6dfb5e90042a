// The built `brelk` against the built host, with the environment the host gives an
// agent child: the agent program of the bundle is a script that keeps its environment.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "brelk/platform/process.hpp"
#include "brelk/test_support/fake_agent.hpp"
#include "brelk/test_support/host_fixture.hpp"
#include "brelk/test_support/temp_dir.hpp"

namespace brelk::cli {
namespace {

namespace fs = std::filesystem;
using test_support::HostBundle;
using test_support::HostRun;
using test_support::TempDir;

// NAME=value lines as a map.
std::map<std::string, std::string> read_environment(const fs::path& file) {
    std::map<std::string, std::string> out;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        // Splits at the first '=', so A=b=c gives A the value "b=c". A line without '=', such as
        // the rest of a value that spans lines, is skipped.
        const auto equals = line.find('=');
        if (equals != std::string::npos) out[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return out;
}

// The code starts at -1, so a run that yielded no result cannot pass for one of the tool's exit
// codes 0, 1 and 2.
struct Outcome {
    int code = -1;
    std::string out;
    std::string err;
};

// Starts a fresh host with two running agent sessions, "s1" and "s2", for each test. Entry and
// message numbers therefore begin at 1 in every test, and the expected texts rely on that.
class BrelkProgram : public ::testing::Test {
  protected:
    // The agent script writes to env.tmp and then renames it to env-<session id>, so a file under
    // the final name is complete. The temporary name is shared, which works because start_session
    // waits for one session's file before the next session begins.
    void SetUp() override {
        // Each session's agent leaves its environment behind, then runs as the fake agent.
        const std::string script =
            "#!/bin/sh\n[ \"$1\" = --version ] && { echo 1.2.3; exit 0; }\n"
            "env > " +
            marks_.path().string() + "/env.tmp\nmv " + marks_.path().string() + "/env.tmp " +
            marks_.path().string() + "/env-$BRELK_TOV_SESSION\nexec " +
            std::string(BRELK_FAKE_AGENT) + " \"$@\"\n";
        bundle_ = std::make_unique<HostBundle>(BRELK_TOV_HOST_PROGRAM, script);
        fs::create_directories(bundle_->root() / "cli");
        // The tool goes into the bundle's cli folder, which the host is expected to put first on
        // an agent's PATH; the tests run it from there by name.
        fs::copy_file(BRELK_CLI_PROGRAM, bundle_->root() / "cli" / "brelk");
        test_support::seed_default_provider(*bundle_);
        // A turn that takes the prompt and keeps going: the agent stays.
        const nlohmann::json echo = {
            {"jsonrpc", "2.0"},
            {"method", "session/update"},
            {"params",
             {{"sessionId", "agent-1"},
              {"update",
               {{"sessionUpdate", "user_message"},
                {"messageId", "$sha256:$params.sessionId:$params.idempotencyKey"}}}}}};
        // The reply to session/new carries the same "agent-1" that the echo names. session/prompt
        // has a "before" message but no result, unlike the other two methods.
        const auto environment = test_support::fake_agent::environment(
            marks_ / "agent.json",
            {{"methods",
              {{"session/new", {{"result", {{"sessionId", "agent-1"}}}}},
               {"session/close", {{"result", nlohmann::json::object()}}},
               {"session/prompt",
                nlohmann::json::array({{{"before", nlohmann::json::array({echo})}}})}}}});
        host_ = HostRun::start(*bundle_, bundle_->endpoint_args(), environment);
        // The host must be serving before any request is sent; its announcement also carries the
        // token used below.
        const auto info = host_->wait_serving();
        ASSERT_TRUE(info) << host_->err();
        token_ = (*info)["token"].get<std::string>();
        project_ = projects_ / "proj";
        fs::create_directories(project_);
        // One after the other, so that each title has its environment and id stored before the
        // tests use them.
        for (const std::string title : {"s1", "s2"}) start_session(title);
        // at() throws if "s1" left no environment, because a failed ASSERT inside start_session
        // only returns from that function.
        agent_env_ = sessions_.at("s1");
    }

    // A request of the desktop; the reply's JSON.
    nlohmann::json desktop(const std::string& action, nlohmann::json fields) const {
        fields["project"] = project_.string();
        fields["action"] = action;
        const std::string body = fields.dump();
        // Content-Length counts the bytes of the dumped body, so the body must be final before the
        // request is put together.
        const auto raw = host_->http(
            "POST /command HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer " + token_ +
            "\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
            body);
        // No reply, or one without the blank line after the headers, gives JSON null; a body that
        // does not parse gives a discarded value. Neither contains "id", so start_session fails
        // its assertion and no exception is thrown here.
        if (!raw || raw->find("\r\n\r\n") == std::string::npos) return {};
        return nlohmann::json::parse(raw->substr(raw->find("\r\n\r\n") + 4), nullptr, false);
    }

    // A session titled `title` whose agent runs; its agent's environment is kept.
    void start_session(const std::string& title) {
        const auto created = desktop("new", {{"title", title}});
        ASSERT_TRUE(created.contains("id")) << created.dump();
        const std::string id = created["id"].get<std::string>();
        // The reply is not checked. The proof that the agent started is the environment file
        // awaited below. The key differs by title: "k-s1" and "k-s2".
        desktop("send", {{"session", id}, {"key", "k-" + title}, {"text", "hello"}});
        const fs::path file = marks_ / ("env-" + id);
        ASSERT_TRUE(test_support::wait_for_change(marks_.path(), [&] { return fs::exists(file); }));
        sessions_[title] = read_environment(file);
        ids_[title] = id;
    }

    // The environment of a command that a session's agent runs.
    std::map<std::string, std::string> session_env(const std::string& title) const {
        // Only the listed variables are passed on. One that the agent did not get is left out
        // rather than set to empty, so the tool reports it as not set.
        std::map<std::string, std::string> env;
        for (const char* name : {"PATH", "HOME", "BRELK_TOV_AGENT_TOKEN", "BRELK_TOV_STATE_DIR",
                                 "BRELK_TOV_PROJECT", "BRELK_TOV_SESSION"}) {
            const auto& agent = sessions_.at(title);
            if (const auto found = agent.find(name); found != agent.end())
                env[name] = found->second;
        }
        return env;
    }

    // Runs `brelk` as an agent's command would: found on the PATH the agent got.
    Outcome brelk(std::vector<std::string> args, const std::map<std::string, std::string>& env,
                  std::string_view input = {}) const {
        platform::SpawnOptions options;
        options.program = "brelk";
        options.arguments = std::move(args);
        for (const auto& [name, value] : env) options.environment.push_back(name + "=" + value);
        auto done = platform::run_process(std::move(options), input, std::chrono::seconds(30));
        // If the process gives no result, the default Outcome with code -1 fails the caller's
        // check of the exit code.
        if (!done) return {};
        return {done->exit_code, done->out, done->err};
    }

    // Shorthand for tests that change neither the environment nor standard input. The session must
    // be a title started in SetUp.
    Outcome brelk(std::vector<std::string> args, const std::string& session = "s1") const {
        return brelk(std::move(args), session_env(session));
    }

    // Members are destroyed in reverse order, so host_ goes before the bundle and the folders that
    // it and its agents use.
    TempDir marks_{"brelk-marks"};
    TempDir projects_{"brelk-projects"};
    std::unique_ptr<HostBundle> bundle_;
    std::unique_ptr<HostRun> host_;
    // The desktop's token, taken from the host's announcement. The agents hold a different one, in
    // BRELK_TOV_AGENT_TOKEN.
    std::string token_;
    std::map<std::string, std::map<std::string, std::string>>
        sessions_;                                  // agents' environments by title
    std::map<std::string, std::string> ids_;        // session ids by title
    std::map<std::string, std::string> agent_env_;  // the agent of "s1"
    fs::path project_;
};

TEST_F(BrelkProgram, TheAgentFindsTheToolFirstOnItsPath) {
    ASSERT_TRUE(agent_env_.contains("BRELK_TOV_AGENT_TOKEN"));
    const std::string& path = agent_env_["PATH"];
    // Compares the first PATH entry as a folder on disk, not as text, so another spelling of the
    // same path also passes.
    EXPECT_TRUE(fs::equivalent(path.substr(0, path.find(':')), bundle_->root() / "cli")) << path;
    const Outcome help = brelk({"--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.out.find("brelk board read"), std::string::npos);
}

TEST_F(BrelkProgram, BoardCommandsReachTheirVerbsAsTheSession) {
    // The sessions are real: their titles and their model name the authors.
    const std::string hundred(100, 'a');
    // Exactly 100 characters, the longest summary that is accepted; one more is refused below.
    Outcome written =
        brelk({"board", "write", "--kind", "FACT", "--summary", hundred, "--detail", "evidence"});
    EXPECT_EQ(written.code, 0) << written.err;
    EXPECT_EQ(written.out,
              "Posted #1 FACT by s1 (gpt): " + hundred + " (detail: brelk board unfold 1)\n");

    const Outcome too_long =
        brelk({"board", "write", "--kind", "FACT", "--summary", hundred + "a"});
    EXPECT_EQ(too_long.code, 1);
    EXPECT_EQ(too_long.err,
              "FACT summary exceeds 100 characters (101). Move long text into detail.\n");
    EXPECT_EQ(too_long.out, "");

    // Written by "s2" to show that the author follows the calling session. The number is 2, so the
    // refused entry before it used none up. The kind is given as patch-summary and comes back as
    // PATCH_SUMMARY.
    const Outcome patch =
        brelk({"board", "write", "--kind", "patch-summary", "--summary", "a.cpp | fix | ok"}, "s2");
    EXPECT_EQ(patch.code, 0) << patch.err;
    EXPECT_EQ(patch.out, "Posted #2 PATCH_SUMMARY by s2 (gpt): a.cpp | fix | ok\n");

    const Outcome bad_kind = brelk({"board", "write", "--kind", "FACTS", "--summary", "x"});
    EXPECT_EQ(bad_kind.code, 1);
    EXPECT_EQ(bad_kind.err,
              "Invalid board entry kind 'FACTS'. Valid kinds: FACT, OBSERVED, FAIL, CLAIM, "
              "PATCH_SUMMARY.\n");

    const Outcome read = brelk({"board", "read"});
    EXPECT_EQ(read.code, 0) << read.err;
    EXPECT_EQ(read.out, "#1 FACT by s1 (gpt): " + hundred +
                            " (detail: brelk board unfold 1)\n#2 PATCH_SUMMARY by s2 (gpt): "
                            "a.cpp | fix | ok\n");
    EXPECT_EQ(brelk({"board", "read", "--kind", "patch_summary"}).out,
              "#2 PATCH_SUMMARY by s2 (gpt): a.cpp | fix | ok\n");
    // Entry 2 holds "fix" and "ok" but not "zzz", so the part after the comma is an alternative
    // and not a further demand.
    EXPECT_EQ(brelk({"board", "grep", "fix&ok,zzz"}).out,
              "#2 PATCH_SUMMARY by s2 (gpt): a.cpp | fix | ok\n");

    const Outcome unfolded = brelk({"board", "unfold", "1"});
    EXPECT_EQ(unfolded.code, 0) << unfolded.err;
    EXPECT_TRUE(unfolded.out.ends_with("\nevidence\n")) << unfolded.out;
    const Outcome missing = brelk({"board", "unfold", "999"});
    EXPECT_EQ(missing.code, 1);
    EXPECT_EQ(missing.err, "Board entry #999 was not found.\n");

    EXPECT_EQ(brelk({"board", "retract", "1", "--reason", "obsolete"}).out, "Retracted #1.\n");
    // Retracting again without a reason succeeds, and the unfolded entry below still shows the
    // first reason, "obsolete".
    EXPECT_EQ(brelk({"board", "retract", "1"}).code, 0);
    EXPECT_EQ(brelk({"board", "unfold", "1"}).out.find("#1 [RETRACTED] FACT"), 0u);
    EXPECT_TRUE(brelk({"board", "unfold", "1"}).out.find("Retracted by s1: obsolete\n") !=
                std::string::npos);
    // A retracted entry disappears from the list but could still be unfolded by its number above.
    EXPECT_EQ(brelk({"board", "read"}).out, "#2 PATCH_SUMMARY by s2 (gpt): a.cpp | fix | ok\n");
}

TEST_F(BrelkProgram, MessageCommandsAndTheirRefusals) {
    // The two words after "post" are joined with a space into one message, "hello all", as the
    // read below shows.
    Outcome posted = brelk({"msg", "post", "hello", "all"});
    EXPECT_EQ(posted.code, 0) << posted.err;
    EXPECT_EQ(posted.out, "Posted message #1 to the project channel.\n");
    const Outcome read = brelk({"msg", "read"}, "s2");
    EXPECT_EQ(read.code, 0) << read.err;
    EXPECT_TRUE(read.out.starts_with("#1 ")) << read.out;
    // Only the start and the end of the line are compared; what stands between the number and the
    // author is left open.
    EXPECT_TRUE(read.out.ends_with(" s1 (" + ids_.at("s1") + ") -> all: hello all\n")) << read.out;
    // The message went to the whole channel, so the direct filter hides it from "s2".
    EXPECT_EQ(brelk({"msg", "read", "--direct"}, "s2").out, "No messages.\n");
    const Outcome peers = brelk({"msg", "peers"});
    EXPECT_EQ(peers.code, 0) << peers.err;
    EXPECT_NE(peers.out.find(ids_.at("s2")), std::string::npos) << peers.out;

    const Outcome unknown = brelk({"msg", "send", "zzz", "hi"});
    EXPECT_EQ(unknown.code, 1);
    EXPECT_EQ(unknown.err, "Peer session 'zzz' was not found in this project.\n");
    // A blank target gets its own message instead of being looked up as an unknown session.
    const Outcome blank = brelk({"msg", "send", " ", "hi"});
    EXPECT_EQ(blank.code, 1);
    EXPECT_EQ(blank.err, "Target session ID is required.\n");
    EXPECT_EQ(brelk({"terminal", "list"}).out, "No terminals.\n");
}

TEST_F(BrelkProgram, CommitDraftFromStandardInput) {
    auto env = session_env("s1");
    // Uses the overload with an explicit environment because only that one can feed standard
    // input, here the description.
    const Outcome draft = brelk({"git", "commit-draft", "--worktree", project_.string(), "--title",
                                 "Fix the parser", "--description-stdin"},
                                env, "Handles empty input.\n");
    EXPECT_EQ(draft.code, 0) << draft.err;
    EXPECT_EQ(draft.out, "Commit draft stored for " + project_.string() + ": Fix the parser\n");
    // The folder lies outside the session's project, so the host refuses the draft although the
    // token is valid.
    const Outcome outside =
        brelk({"git", "commit-draft", "--worktree", "/elsewhere", "--title", "T"}, env);
    EXPECT_EQ(outside.code, 1);
    EXPECT_EQ(outside.err, "Worktree path must belong to the project.\n");
}

TEST_F(BrelkProgram, OnlyTheAgentsTokenOpensTheAgentsVerbs) {
    auto env = session_env("s1");
    // Without the token the tool stops before it contacts the host, hence code 2. A wrong token
    // does reach the host, whose 401 becomes code 1.
    env.erase("BRELK_TOV_AGENT_TOKEN");
    const Outcome without = brelk({"board", "read"}, env);
    EXPECT_EQ(without.code, 2);
    EXPECT_TRUE(without.err.starts_with("BRELK_TOV_AGENT_TOKEN is not set")) << without.err;

    env["BRELK_TOV_AGENT_TOKEN"] = "not-the-token";
    const Outcome wrong = brelk({"board", "read"}, env);
    EXPECT_EQ(wrong.code, 1);
    EXPECT_EQ(wrong.err, "The TOV host refused the command: HTTP 401 Unauthorized\n");

    // The agents' token asks for a desktop verb: refused, nothing changes.
    const std::string body =
        R"({"project":")" + project_.string() + R"(","action":"workspace-trust-set"})";
    const std::string request =
        "POST /command HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer " +
        agent_env_["BRELK_TOV_AGENT_TOKEN"] +
        "\r\nContent-Type: application/json\r\n"
        "Content-Length: " +
        std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    // Sent straight to the host, bypassing the tool. The token is a valid one, so the answer is
    // 403 for the verb and not 401 for the token.
    const auto reply = host_->http(request);
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->starts_with("HTTP/1.1 403")) << *reply;
    // The status alone would not show that the verb had no effect; the absent file does.
    EXPECT_FALSE(fs::exists(bundle_->data_dir() / "trusted-projects.json"));

    // Neither a missing state folder nor a host that is gone is a refusal.
    auto no_state = session_env("s1");
    no_state.erase("BRELK_TOV_STATE_DIR");
    EXPECT_EQ(brelk({"board", "read"}, no_state).code, 2);
    // Comes last because nothing in this test can reach the host afterwards. The exit is awaited
    // so that the next command meets a host that has fully stopped.
    host_->signal(SIGTERM);
    EXPECT_EQ(host_->wait_exit(), 0);
    const Outcome gone = brelk({"board", "read"});
    EXPECT_EQ(gone.code, 2);
    // This wording comes from host_socket when host.json cannot be opened, so the test also shows
    // that the file is gone after a normal stop.
    EXPECT_TRUE(gone.err.starts_with("The TOV host is not running")) << gone.err;
}

}  // namespace
}  // namespace brelk::cli
