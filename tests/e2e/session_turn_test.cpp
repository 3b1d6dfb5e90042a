// An agent session through the host's local API: the host program, the real
// `brelk-code acp` and the scripted model server; also one in a Git worktree.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "brelk/platform/landlock.hpp"
#include "brelk/platform/process.hpp"
#include "brelk/test_support/host_fixture.hpp"
#include "brelk/test_support/processes.hpp"
#include "brelk/test_support/scripted_server.hpp"
#include "brelk/test_support/temp_dir.hpp"

#ifdef BRELK_TOV_HOST_PROGRAM

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using brelk::test_support::asks_title;
using brelk::test_support::HostBundle;
using brelk::test_support::HostRun;
using brelk::test_support::ScriptedResponse;
using brelk::test_support::ScriptedServer;
using brelk::test_support::TempDir;
using brelk::test_support::title_response;

// Stored as the connection's secret, then searched for: it has to be in the model request's header
// and must not turn up on the command line, in the host's log or in the feed.
constexpr const char* kSecret = "sk-e2e-secret-4471";

// Carries the text and finish_reason "stop" together, so one event makes a complete answer.
std::string session_turn_answer_event(const std::string& text) {
    return Json{
        {"choices",
         {{{"delta", {{"role", "assistant"}, {"content", text}}}, {"finish_reason", "stop"}}}},
        {"model", "m1"}}
        .dump();
}

// "arguments" is JSON text inside the JSON, hence the inner dump(): the command "echo hi" becomes
// the string {"command":"echo hi"}. The finish_reason "tool_calls" ends the model's turn so that
// the agent runs the command.
ScriptedResponse session_turn_shell_call(const std::string& id, const std::string& command) {
    const Json call = {
        {"index", 0},
        {"id", id},
        {"type", "function"},
        {"function", {{"name", "shell"}, {"arguments", Json{{"command", command}}.dump()}}}};
    return ScriptedResponse::sse(
        {Json{{"choices", {{{"delta", {{"tool_calls", {call}}}}, {"finish_reason", "tool_calls"}}}}}
             .dump()});
}

// A policy document whose command rules are (pattern, action) pairs.
Json policy_of(const std::vector<std::pair<std::string, std::string>>& rules,
               const std::string& write_outside = "ask", bool write_sandbox = false) {
    // Made an array up front, so that no rules give [] and not null.
    Json commands = Json::array();
    for (const auto& [pattern, action] : rules)
        commands.push_back({{"pattern", pattern}, {"action", action}});
    // write_sandbox sits under a Windows name, yet it is also the switch the Landlock test turns
    // on under Linux.
    return {{"schemaVersion", 1},
            {"enabled", true},
            {"writeOutsideWorkspace", write_outside},
            {"windowsLowIntegrityWriteSandbox", write_sandbox},
            {"commands", commands},
            {"paths", Json::array()},
            {"hiddenEnv", Json::array()}};
}

// A file that cannot be opened reads as an empty string, so log_lines() is empty until the agent
// program has first run.
std::string session_turn_read_file(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// HOME points into the given folder and the system configuration is turned off, so the machine's
// own Git settings do not change the outcome. A failed ASSERT ends this helper, not its caller.
void session_turn_git(const fs::path& folder, std::vector<std::string> args) {
    brelk::platform::SpawnOptions options;
    options.program = "/usr/bin/git";
    options.arguments = std::move(args);
    options.environment = {"PATH=/usr/bin:/bin", "HOME=" + folder.string(),
                           "GIT_CONFIG_NOSYSTEM=1"};
    options.working_directory = folder.string();
    const auto done =
        brelk::platform::run_process(std::move(options), {}, std::chrono::seconds(30));
    ASSERT_TRUE(done && done->exit_code == 0) << (done ? done->err : "not started");
}

// The host with a bundle whose agent program logs its pid and arguments, then runs
// the real brelk-code.
class HostSession : public ::testing::Test {
  protected:
    // The script writes its pid and then uses exec, which keeps that pid, so the number in
    // argv.log is the agent's own. "$*" puts the arguments on one log line, while "$@" hands them
    // on with their boundaries intact. tmp_ has to be declared before bundle_, as its path is used
    // here.
    HostSession()
        : bundle_(BRELK_TOV_HOST_PROGRAM, "#!/bin/sh\necho \"$$ $*\" >> '" +
                                              (tmp_.path() / "argv.log").string() + "'\nexec '" +
                                              std::string(BRELK_CODE_EXE) + "' \"$@\"\n") {
        fs::create_directories(project());
    }

    fs::path project() const { return tmp_.path() / "project"; }

    // Has to succeed before any command(), which sends the token read here. On false, host_ is
    // still set and its err() can be printed.
    bool start() {
        host_ = HostRun::start(bundle_, bundle_.endpoint_args());
        const auto info = host_->wait_serving();
        if (!info) return false;
        token_ = (*info)["token"].get<std::string>();
        return true;
    }

    // POST /command with the body; the reply's JSON (null when it is no JSON reply).
    Json command(Json body) {
        // Bodies without a "project" are about the fixture's own folder.
        if (!body.contains("project")) body["project"] = project().string();
        const std::string text = body.dump();
        const auto reply = host_->http(
            "POST /command HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer " + token_ +
            "\r\nConnection: close\r\nContent-Type: application/json\r\nContent-Length: " +
            std::to_string(text.size()) + "\r\n\r\n" + text);
        if (!reply) return nullptr;
        const auto start = reply->find("\r\n\r\n");
        if (start == std::string::npos) return nullptr;
        // Skips the four characters of the blank line that ends the headers.
        std::string payload = reply->substr(start + 4);
        // A chunked body: its one chunk.
        if (reply->find("Transfer-Encoding: chunked") != std::string::npos) {
            // The chunk's size stands in hex before the first line break: for "1a\r\n{...}"
            // size_end is 2, size is 26, and the JSON starts at position 4.
            const auto size_end = payload.find("\r\n");
            const auto size = std::stoul(payload.substr(0, size_end), nullptr, 16);
            payload = payload.substr(size_end + 2, size);
        }
        // With exceptions turned off, text that is not JSON gives a discarded value and does not
        // throw.
        return Json::parse(payload, nullptr, false);
    }

    std::string log_lines() const { return session_turn_read_file(tmp_.path() / "argv.log"); }

    // Makes the project a repository with one commit; worktrees share its identity.
    void make_repository() {
        // Naming the branch makes the result independent of Git's default. The name and e-mail are
        // set in the repository because session_turn_git() keeps the user's own settings out, and
        // a commit needs them.
        session_turn_git(project(), {"init", "-q", "-b", "main"});
        session_turn_git(project(), {"config", "user.name", "Ada"});
        session_turn_git(project(), {"config", "user.email", "ada@example.com"});
        // A commit needs some content, and a worktree needs a commit to start from.
        std::ofstream(project() / "README.md") << "hello\n";
        session_turn_git(project(), {"add", "-A"});
        session_turn_git(project(), {"commit", "-q", "-m", "first"});
    }

    // The session's record as the desktop sees it (null once it is gone); deleting a
    // session that does not exist answers the project's view and changes nothing.
    Json shown(const std::string& session) {
        const Json view = command({{"action", "delete"}, {"session", std::string(32, '0')}});
        // Hands back a copy of the record, so it shows the moment of the call; ask again after a
        // change.
        for (const Json& record : view["view"]["sessions"])
            if (record.value("id", "") == session) return record;
        return nullptr;
    }

    // The server as the default model connection ("m1"); its id.
    std::string use_server(const ScriptedServer& server) {
        // Works only once start() has succeeded. The two commands that follow need the id this
        // reply gives.
        const Json saved = command({{"action", "provider-save"},
                                    {"access",
                                     {{"preset", "custom"},
                                      {"name", "scripted"},
                                      {"address", server.url("/v1")},
                                      {"allowHttp", true}}},
                                    {"secret", kSecret}});
        EXPECT_TRUE(saved.contains("id") && saved["id"].is_string()) << saved.dump();
        // ASSERT cannot be used in a function that returns a value, so a failure is noted with
        // EXPECT and an empty id returned; the tests stop on that.
        if (!saved.contains("id") || !saved["id"].is_string()) return {};
        const std::string connection = saved["id"];
        // Indexing the returned temporary yields null for a missing key, so a reply without
        // "error" passes just like one with a null there.
        EXPECT_EQ(command({{"action", "provider-add-model"},
                           {"connection", connection},
                           {"text", "m1"}})["error"],
                  nullptr);
        EXPECT_EQ(command({{"action", "provider-default"},
                           {"connection", connection},
                           {"text", "m1"}})["error"],
                  nullptr);
        return connection;
    }

    // The session's feed rows, once `done` holds for them (at most 60 s); else as last read.
    Json rows_when(const std::string& session, const std::function<bool(const Json&)>& done) {
        // Filled anew by each check and returned even after a timeout. The caller must therefore
        // test the rows itself, and gets something to print when they are wrong.
        Json rows;
        brelk::test_support::wait_for_change(
            bundle_.data_dir(),
            [&] {
                // Reads the first 50 rows only, so what `done` looks for has to appear among them.
                rows = command({{"action", "page"},
                                {"session", session},
                                {"offset", 0},
                                {"limit", 50}})["rows"];
                // `done` is called with arrays only and need not deal with a failed reply.
                return rows.is_array() && done(rows);
            },
            std::chrono::seconds(60));
        return rows;
    }

    // A new session in always-allow mode sent the text; its feed rows once the round
    // has ended (at most 60 s), else as last read.
    Json always_allowed_round(const std::string& text) {
        // Every call makes a session of its own, which is why the fixed key "k1" can be used
        // again. It also means that the session starts after the policies the test saved before
        // the call.
        const Json created = command({{"action", "new"}});
        EXPECT_TRUE(created.contains("id") && created["id"].is_string()) << created.dump();
        if (!created.contains("id") || !created["id"].is_string()) return nullptr;
        const std::string session = created["id"];
        // Set before the message is sent, so the mode holds from the round's first command on.
        EXPECT_EQ(
            command(
                {{"action", "permission-mode"}, {"session", session}, {"enabled", true}})["error"],
            nullptr);
        const Json sent =
            command({{"action", "send"}, {"session", session}, {"key", "k1"}, {"text", text}});
        EXPECT_EQ(sent["error"], nullptr) << sent.dump();
        // A row of kind "end" marks the round as over, however it went; whether it went well is
        // for the caller to check.
        return rows_when(session, [](const Json& rows) {
            for (const Json& row : rows)
                if (row.value("kind", "") == "end") return true;
            return false;
        });
    }

    // The constructor uses tmp_ to build bundle_, so it must stay declared above it. Members go in
    // reverse order, host_ before the bundle and the folder.
    TempDir tmp_{"brelk-e2e-session"};
    HostBundle bundle_;
    std::unique_ptr<HostRun> host_;
    std::string token_;
};

TEST_F(HostSession, AMessageRunsOneRoundWithTheConnectionsKey) {
    ScriptedServer server;
    server.push(ScriptedResponse::models(R"({"data":[{"id":"m1"}]})"));
    // The answers are identical, so a title request and the round's own request can come in either
    // order.
    for (int i = 0; i < 4; ++i)
        server.push(ScriptedResponse::sse({session_turn_answer_event("All done.")}));
    ASSERT_TRUE(start()) << host_->err();
    ASSERT_FALSE(use_server(server).empty());

    const Json created = command({{"action", "new"}});
    ASSERT_TRUE(created.contains("id") && created["id"].is_string()) << created.dump();
    const std::string session = created["id"];
    const Json sent =
        command({{"action", "send"}, {"session", session}, {"key", "k1"}, {"text", "Say hello."}});
    EXPECT_EQ(sent["error"], nullptr) << sent.dump();

    // The pages show the user's row and the agent's reply with their texts, and the round's end.
    Json rows;
    // Holds only when the user's row, the reply and the end are all in the same reading. rows
    // lives outside the lambda so that a failure prints what was read last.
    const auto round_ended = [&] {
        rows = command(
            {{"action", "page"}, {"session", session}, {"offset", 0}, {"limit", 50}})["rows"];
        if (!rows.is_array()) return false;
        bool user = false, reply = false, end = false;
        for (const Json& row : rows) {
            const std::string kind = row.value("kind", "");
            user = user || (kind == "user" && row.value("text", "") == "Say hello.");
            reply = reply || (kind == "agent" &&
                              row.value("text", "").find("All done.") != std::string::npos);
            end = end || kind == "end";
        }
        return user && reply && end;
    };
    EXPECT_TRUE(brelk::test_support::wait_for_change(bundle_.data_dir(), round_ended,
                                                     std::chrono::seconds(60)))
        << rows.dump() << "\n"
        << host_->err();

    // The key went to the model server, and never onto the agent's command line.
    bool authorized = false;
    bool asked = false;
    for (const auto& request : server.requests()) {
        // Listing the models is not a chat, so the key and the message are looked for only in chat
        // requests.
        if (request.target.find("chat/completions") == std::string::npos) continue;
        // One matching request is enough for each flag, and the two may come from different
        // requests.
        authorized =
            authorized || request.header("authorization") == std::string("Bearer ") + kSecret;
        asked = asked || request.body.find("Say hello.") != std::string::npos;
    }
    EXPECT_TRUE(authorized);
    EXPECT_TRUE(asked);
    const std::string argv = log_lines();
    // The command line gives the name of an environment variable, and the next check makes sure
    // that the key itself is not there.
    EXPECT_NE(argv.find("--api-key-env BRELK_TOV_MODEL_KEY"), std::string::npos) << argv;
    EXPECT_EQ(argv.find(kSecret), std::string::npos);
    EXPECT_EQ(session_turn_read_file(bundle_.data_dir() / "host.log").find(kSecret),
              std::string::npos);

    // "release" ends the session's agent.
    pid_t agent = 0;
    // Each log line starts with the pid: from "4711 acp ..." the part before the first space gives
    // 4711. Asking for both " acp " and the key option skips other runs of the program; if several
    // lines match, the last one counts.
    std::istringstream lines(argv);
    for (std::string line; std::getline(lines, line);) {
        if (line.find(" acp ") != std::string::npos &&
            line.find("--api-key-env") != std::string::npos)
            agent = static_cast<pid_t>(std::stol(line.substr(0, line.find(' '))));
    }
    // 0 means that no line matched, and there would be no process to wait for.
    ASSERT_NE(agent, 0) << argv;
    EXPECT_EQ(command({{"action", "release"}, {"session", session}})["error"], nullptr);
    EXPECT_TRUE(brelk::test_support::wait_gone(agent));

    host_->signal(SIGTERM);
    // Unlike a kill, SIGTERM lets the host shut down by itself, and it must report success.
    EXPECT_EQ(host_->wait_exit(std::chrono::seconds(30)), 0);
}

TEST_F(HostSession, TheFeedShowsTheServersWordsAndAnAnswerCutAtTheLengthLimit) {
    ScriptedServer server;
    // Each session's agent lists the models (one kept answer), then asks for a title and the
    // round's answer.
    server.push(ScriptedResponse::models(R"({"data":[{"id":"m1"}]})"));
    // One refusal is for the title and one for the round's answer, so the order of the two
    // requests does not matter.
    for (int i = 0; i < 2; ++i) {
        server.push(ScriptedResponse::body(
            404,
            R"({"error":{"message":"The model `m1` does not exist.","code":"model_not_found"}})"));
    }
    ASSERT_TRUE(start()) << host_->err();
    ASSERT_FALSE(use_server(server).empty());
    // A new session sent the text; its feed rows once the round has ended.
    const auto round = [&](const std::string& text) {
        const Json created = command({{"action", "new"}});
        EXPECT_TRUE(created.contains("id") && created["id"].is_string()) << created.dump();
        // Written as Json() because all returns of a lambda without a stated type must agree, and
        // rows_when() returns a Json.
        if (!created.contains("id") || !created["id"].is_string()) return Json();
        const std::string session = created["id"];
        EXPECT_EQ(
            command(
                {{"action", "send"}, {"session", session}, {"key", "k1"}, {"text", text}})["error"],
            nullptr);
        return rows_when(session, [](const Json& rows) {
            for (const Json& row : rows)
                if (row.value("kind", "") == "end") return true;
            return false;
        });
    };
    // Gives the text of the first "end" row, or an empty string when the round never ended, which
    // then fails the comparison.
    const auto end_text = [](const Json& rows) {
        for (const Json& row : rows)
            if (row.value("kind", "") == "end") return row.value("text", "");
        return std::string();
    };
    const Json refused = round("Say hello.");
    // Made of the status code and the "message" field of the server's error; its "code" field does
    // not appear.
    EXPECT_EQ(end_text(refused),
              "Model API returned HTTP 404. The server said: The model `m1` does not exist.")
        << refused.dump();

    // The model list and the two refused chats make three. Without this wait, a title request of
    // the first session still under way could take an answer meant for the second.
    ASSERT_TRUE(server.wait_for_requests(3, std::chrono::seconds(60)));
    for (int i = 0; i < 2; ++i) {
        // Split over two events: the first has text and no finish_reason, the second ends with
        // "length". There are two copies, again for the title and the answer.
        server.push(ScriptedResponse::sse(
            {Json{
                 {"choices", {{{"delta", {{"role", "assistant"}, {"content", "The first half"}}}}}}}
                 .dump(),
             Json{{"choices", {{{"delta", {{"content", " of it"}}}, {"finish_reason", "length"}}}}}
                 .dump()}));
    }
    const Json cut = round("Write a lot.");
    bool reply = false;
    // The row must hold both pieces joined, so text that came before the cut is kept.
    for (const Json& row : cut)
        reply = reply || (row.value("kind", "") == "agent" &&
                          row.value("text", "") == "The first half of it");
    EXPECT_TRUE(reply) << cut.dump();
    // Cut by the model's output limit: said so, with what to do.
    EXPECT_EQ(
        end_text(cut),
        "Model API stopped before completing its response: it reached the model's output limit. "
        "Ask for a shorter answer, or ask it to continue where it stopped.")
        << cut.dump();
    EXPECT_EQ(cut.dump().find(kSecret), std::string::npos);

    host_->signal(SIGTERM);
    EXPECT_EQ(host_->wait_exit(std::chrono::seconds(30)), 0);
}

TEST_F(HostSession, TheSavedProjectPolicyDecidesWhatTheSessionsCommandsMayDo) {
    ScriptedServer server;
    server.push(ScriptedResponse::models(R"({"data":[{"id":"m1"}]})"));
    // Title requests get an answer of their own here, since the shell calls below have to reach
    // the round's chats in their order.
    server.push(title_response(ScriptedResponse::sse({session_turn_answer_event("Policy check")})));
    // The model's side of one round: a command to be denied, a command to be allowed, then the
    // closing words. The agent must go on after the denial to reach the second.
    server.push(session_turn_shell_call("call_1", "touch denied.txt"));
    server.push(session_turn_shell_call("call_2", "touch allowed.txt"));
    server.push(ScriptedResponse::sse({session_turn_answer_event("All done.")}));
    ASSERT_TRUE(start()) << host_->err();
    ASSERT_FALSE(use_server(server).empty());

    // Globally every touch is asked about; the trusted project's own policy denies
    // one and allows the other. The session runs what is allowed without asking.
    const Json global = command(
        {{"action", "policy-save-global"}, {"commandPolicy", policy_of({{"touch", "ask"}})}});
    // A failed step ends the test here, because the outcome of the round depends on all three
    // settings.
    ASSERT_EQ(global["error"], nullptr) << global.dump();
    ASSERT_EQ(command({{"action", "workspace-trust-set"}, {"enabled", true}})["error"], nullptr);
    const Json own =
        command({{"action", "policy-save-project"},
                 {"commandPolicy",
                  policy_of({{"touch denied.txt", "deny"}, {"touch allowed.txt", "allow"}})}});
    ASSERT_EQ(own["error"], nullptr) << own.dump();

    const Json rows = always_allowed_round("Touch both files.");
    bool asked = false;
    bool ended = false;
    for (const Json& row : rows) {
        // A "permission" row would mean that the user was asked, as the global "ask" rule for
        // touch would have it; the project's more exact rules must win.
        asked = asked || row.value("kind", "") == "permission";
        ended = ended || row.value("kind", "") == "end";
    }
    EXPECT_TRUE(ended) << rows.dump() << "\n" << host_->err();
    EXPECT_FALSE(asked) << rows.dump();

    // The denied command never ran and the model was told so; the allowed one ran.
    EXPECT_FALSE(fs::exists(project() / "denied.txt"));
    EXPECT_TRUE(fs::exists(project() / "allowed.txt")) << rows.dump();
    // With the title requests left out, the positions are fixed: 0 carries the user's message, 1
    // the result of the denied command, 2 that of the allowed one.
    std::vector<std::string> chats;
    for (const auto& request : server.requests())
        if (request.target.find("chat/completions") != std::string::npos && !asks_title(request))
            chats.push_back(request.body);
    // Has to stop the test on a mismatch, as chats[1] is read next.
    ASSERT_EQ(chats.size(), 3u);
    EXPECT_NE(chats[1].find("Blocked by command policy"), std::string::npos) << chats[1];

    host_->signal(SIGTERM);
    EXPECT_EQ(host_->wait_exit(std::chrono::seconds(30)), 0);
}

// A session in a worktree of its own: the agent's scratch area is the one the host
// measures and cleans, and merging the worktree with its removal archives the session
// instead of leaving it on a folder that is gone.
TEST_F(HostSession, ScratchIsCountedAndCleanedAndAMergeWithRemovalArchivesTheSession) {
    ScriptedServer server;
    server.push(ScriptedResponse::models(R"({"data":[{"id":"m1"}]})"));
    server.push(title_response(ScriptedResponse::sse({session_turn_answer_event("Feature A")})));
    // The && makes made.txt only after the 300000 bytes were written to the scratch area, so
    // finding that file later proves both steps. Its path is relative and so lands in the
    // worktree, while the blob does not.
    server.push(session_turn_shell_call(
        "call_1",
        "head -c 300000 /dev/zero > \"$BRELK_SCRATCH/blob.bin\" && echo made > made.txt"));
    for (int i = 0; i < 4; ++i)
        server.push(ScriptedResponse::sse({session_turn_answer_event("All done.")}));
    // The repository has to be there before the session is made, since that session asks for a
    // worktree on a new branch.
    make_repository();
    ASSERT_TRUE(start()) << host_->err();
    ASSERT_FALSE(use_server(server).empty());
    ASSERT_EQ(command({{"action", "workspace-trust-set"}, {"enabled", true}})["error"], nullptr);
    // Allows the two programs of the scripted command, head and echo, and writing outside the
    // workspace.
    const Json policy = {
        {"schemaVersion", 1},
        {"enabled", true},
        {"writeOutsideWorkspace", "allow"},
        {"commands",
         {{{"pattern", "head"}, {"action", "allow"}}, {{"pattern", "echo"}, {"action", "allow"}}}},
        {"paths", Json::array()},
        {"hiddenEnv", Json::array()}};
    ASSERT_EQ(command({{"action", "policy-save-project"}, {"commandPolicy", policy}})["error"],
              nullptr);

    const Json created = command({{"action", "new"},
                                  {"title", "Test title"},
                                  {"gitCreateWorktree", {{"branch", "feature-a"}}}});
    ASSERT_TRUE(created.contains("id") && created["id"].is_string()) << created.dump();
    const std::string session = created["id"];
    // The host chooses where the worktree goes, so its path is taken from the session's record.
    const fs::path worktree = shown(session).value("workingDirectory", "");
    ASSERT_FALSE(worktree.empty());
    EXPECT_EQ(
        command({{"action", "permission-mode"}, {"session", session}, {"enabled", true}})["error"],
        nullptr);
    const Json sent = command(
        {{"action", "send"}, {"session", session}, {"key", "k1"}, {"text", "Make a file."}});
    ASSERT_EQ(sent["error"], nullptr) << sent.dump();
    const auto ended = [](const Json& rows) {
        for (const Json& row : rows)
            if (row.value("kind", "") == "end") return true;
        return false;
    };
    const Json rows = rows_when(session, ended);
    // rows_when() also returns after its timeout, so the end is checked again before the files are
    // looked at.
    ASSERT_TRUE(rows.is_array() && ended(rows)) << rows.dump() << "\n" << host_->err();
    ASSERT_TRUE(fs::exists(worktree / "made.txt"));

    // The host counts what the agent wrote in its scratch area, and cleans it.
    const Json inspected = command({{"action", "git-inspect"}});
    // Refers into inspected, which must live as long as disk is used.
    const Json& disk = inspected["gitRepo"]["disk"];
    // At least the size of blob.bin; the agent may keep other things in its scratch area, so an
    // exact number would be too strict.
    EXPECT_GE(disk.value("scratchBytes", 0), 300000) << disk.dump();
    bool listed = false;
    // The total is not enough: the bytes must be listed under this session and counted as
    // disposable.
    for (const Json& entry : disk["scratchSessions"])
        listed = listed || (entry.value("sessionId", "") == session &&
                            entry.value("disposableBytes", 0) >= 300000);
    EXPECT_TRUE(listed) << disk.dump();
    const Json cleaned = command({{"action", "git-scratch-clean"}});
    EXPECT_GE(cleaned["gitScratchCleanResult"].value("freedBytes", 0), 300000) << cleaned.dump();
    // The default of -1 makes a missing field fail; with 0 it would pass as an empty scratch area.
    EXPECT_EQ(cleaned["gitRepo"]["disk"].value("scratchBytes", -1), 0) << cleaned.dump();

    // Merged with removal: the worktree goes and the session is archived with it.
    const Json commit = command(
        {{"action", "git-commit"},
         {"gitAction",
          {{"worktreePath", worktree.string()}, {"message", "Add made"}, {"stageAll", true}}}});
    // made.txt is new and untracked, so stageAll is needed to get it into the commit, and the
    // commit is needed for the merge to have something to bring over.
    ASSERT_TRUE(commit["gitActionResult"].value("succeeded", false)) << commit.dump();
    // Asks for the worktree and its branch to go in the same step, which takes the session's
    // folder away.
    const Json merged = command({{"action", "git-worktree-merge"},
                                 {"gitMerge",
                                  {{"worktreePath", worktree.string()},
                                   {"strategy", "squash"},
                                   {"removeAfterMerge", true},
                                   {"deleteBranchAfterMerge", true}}}});
    ASSERT_TRUE(merged["gitMergeResult"].value("succeeded", false)) << merged.dump();
    EXPECT_FALSE(fs::exists(worktree));
    // The desktop's list holds live sessions only.
    EXPECT_TRUE(shown(session).is_null()) << shown(session).dump();
    // Sent with the new key "k2", so it cannot be taken for a repeat of the first message; the
    // refusal is due to the session's state.
    const Json again =
        command({{"action", "send"}, {"session", session}, {"key", "k2"}, {"text", "More."}});
    EXPECT_EQ(again.value("error", ""), "The session is archived.") << again.dump();

    host_->signal(SIGTERM);
    EXPECT_EQ(host_->wait_exit(std::chrono::seconds(30)), 0);
}

TEST_F(HostSession, TheWriteSandboxSwitchPutsTheNextSessionsCommandsUnderLandlock) {
    // Skipped, not failed, on a kernel without Landlock, as nothing below could be enforced there.
    if (auto abi = brelk::platform::landlock_abi_version(); !abi) {
        GTEST_SKIP() << "the kernel has no Landlock: " << abi.error().message();
    }
    // A sibling of the project folder, so writing there leaves the workspace although both are
    // under tmp_.
    const fs::path outside = tmp_.path() / "outside";
    fs::create_directories(outside);
    ScriptedServer server;
    server.push(ScriptedResponse::models(R"({"data":[{"id":"m1"}]})"));
    server.push(
        title_response(ScriptedResponse::sse({session_turn_answer_event("Sandbox check")})));
    // Two sessions run one after the other, and each takes a shell call and a closing answer. The
    // file's name tells which of them wrote it.
    for (const char* name : {"free.txt", "sandboxed.txt"}) {
        // The capitals show that the command wrote its file and went on.
        server.push(session_turn_shell_call(
            "call_1", "touch '" + (outside / name).string() + "' && echo wrote-it | tr a-z A-Z"));
        server.push(ScriptedResponse::sse({session_turn_answer_event("All done.")}));
    }
    ASSERT_TRUE(start()) << host_->err();
    ASSERT_FALSE(use_server(server).empty());

    // The policy lets the commands write anywhere, in a trusted project whose sessions
    // never ask; only the switch differs.
    ASSERT_EQ(command({{"action", "workspace-trust-set"}, {"enabled", true}})["error"], nullptr);
    const auto save_global = [&](bool sandbox) {
        // Both policies allow the same commands and the writes outside; with the switch as the one
        // difference, a write that fails in the second session is due to the sandbox.
        const Json policy =
            policy_of({{"touch", "allow"}, {"echo", "allow"}, {"tr", "allow"}}, "allow", sandbox);
        const Json saved = command({{"action", "policy-save-global"}, {"commandPolicy", policy}});
        ASSERT_EQ(saved["error"], nullptr) << saved.dump();
        // Expected with the switch off as well: it names what the platform can enforce, and the
        // next field tells whether it is turned on.
        EXPECT_EQ(saved["commandPolicy"]["platformEnforcement"], "linux_landlock");
        EXPECT_EQ(saved["commandPolicy"]["global"]["windowsLowIntegrityWriteSandbox"], sandbox);
    };
    // Each call starts a new session, so it runs under the policy saved last. The rows come back
    // as text to be searched.
    const auto run_session = [&] {
        const Json rows = always_allowed_round("Touch it.");
        bool ended = false;
        for (const Json& row : rows) ended = ended || row.value("kind", "") == "end";
        EXPECT_TRUE(ended) << rows.dump() << "\n" << host_->err();
        return rows.dump();
    };
    // The full sentence, with the path of the refused file. It is looked for both in the feed, for
    // the user, and in the request that reports the result to the model.
    const std::string refused = "The sandbox kept this command's writes inside the workspace: " +
                                (outside / "sandboxed.txt").string() + " is outside it.";

    // The run without the sandbox comes first and proves that the command can write there at all;
    // otherwise the missing file of the second run would prove little.
    save_global(false);
    EXPECT_EQ(run_session().find("The sandbox kept"), std::string::npos);
    EXPECT_TRUE(fs::exists(outside / "free.txt"));

    // Switched on, the next session's commands may write only in the project and scratch;
    // the command's row says why its write failed.
    save_global(true);
    const std::string sandboxed_rows = run_session();
    EXPECT_NE(sandboxed_rows.find(refused), std::string::npos) << sandboxed_rows;
    // The message alone is not enough: the file must really not have been made.
    EXPECT_FALSE(fs::exists(outside / "sandboxed.txt"));

    std::vector<std::string> chats;
    for (const auto& request : server.requests())
        if (request.target.find("chat/completions") != std::string::npos && !asks_title(request))
            chats.push_back(request.body);
    // Two sessions with two requests each: 0 and 1 belong to the free one, 2 and 3 to the
    // sandboxed one. The count must be right before the positions are used.
    ASSERT_EQ(chats.size(), 4u);
    // Each session: the request that gets the command, the one with its result.
    EXPECT_EQ(chats[0].find("Landlock write sandbox is active"), std::string::npos);
    // The capitals in the result show that touch succeeded and the rest of the line ran.
    EXPECT_NE(chats[1].find("WROTE-IT"), std::string::npos) << chats[1];
    // The model of the second session is told of the sandbox and sees the refusal.
    EXPECT_NE(chats[2].find("Landlock write sandbox is active"), std::string::npos) << chats[2];
    // touch fails under the sandbox, so && stops the line before echo and tr.
    EXPECT_EQ(chats[3].find("WROTE-IT"), std::string::npos) << chats[3];
    // The model gets the system's own error as well as the sentence that explains it.
    EXPECT_NE(chats[3].find("Permission denied"), std::string::npos) << chats[3];
    EXPECT_NE(chats[3].find(refused), std::string::npos) << chats[3];
    // The explanation must not show up for a command that ran freely.
    EXPECT_EQ(chats[1].find("The sandbox kept"), std::string::npos) << chats[1];

    host_->signal(SIGTERM);
    EXPECT_EQ(host_->wait_exit(std::chrono::seconds(30)), 0);
}

}  // namespace

#endif
