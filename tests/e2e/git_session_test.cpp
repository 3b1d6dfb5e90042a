// A session in a Git worktree through the host's local API, with the real
// `brelk-code acp` and the scripted model server: the agent's scratch area is the one
// the host measures and cleans, and merging the worktree with its removal leaves the
// session archived instead of pointing at a folder that is gone.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "brelk/platform/process.hpp"
#include "brelk/test_support/host_fixture.hpp"
#include "brelk/test_support/processes.hpp"
#include "brelk/test_support/scripted_server.hpp"
#include "brelk/test_support/temp_dir.hpp"

#ifdef BRELK_TOV_HOST_PROGRAM

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using brelk::test_support::HostBundle;
using brelk::test_support::HostRun;
using brelk::test_support::ScriptedResponse;
using brelk::test_support::ScriptedServer;
using brelk::test_support::TempDir;

constexpr const char* kGitSessionKey = "sk-e2e-git-5512";

// One event carries the whole answer: the text and the stop reason sit in the same chunk, so a
// single queued response is a complete reply.
std::string git_session_answer(const std::string& text) {
    return Json{{"choices", {{{"delta", {{"role", "assistant"}, {"content", text}}}, {"finish_reason", "stop"}}}},
                {"model", "m1"}}
        .dump();
}

// A streamed reply that consists of one shell call. The call's arguments are dumped on their own
// first, because the chat protocol carries them as a string of JSON and not as a nested object.
ScriptedResponse git_session_shell(const std::string& id, const std::string& command) {
    const Json call = {{"index", 0},
                       {"id", id},
                       {"type", "function"},
                       {"function", {{"name", "shell"}, {"arguments", Json{{"command", command}}.dump()}}}};
    return ScriptedResponse::sse(
        {Json{{"choices", {{{"delta", {{"tool_calls", {call}}}}, {"finish_reason", "tool_calls"}}}}}.dump()});
}

// One identity for both sides: git_in adds it to the environment of the set-up commits, and
// start() hands it to the host, which commits and merges later in the test. The static vector
// makes the returned reference valid for the whole run.
const std::vector<std::string>& git_session_identity() {
    static const std::vector<std::string> identity = {"GIT_AUTHOR_NAME=Ada", "GIT_AUTHOR_EMAIL=ada@example.com",
                                                      "GIT_COMMITTER_NAME=Ada", "GIT_COMMITTER_EMAIL=ada@example.com"};
    return identity;
}

// Runs one git command in the folder and fails the test if it does not start or exits with another
// code than 0. The ASSERT returns from this function only, so the caller goes on to its next step
// after a failure.
void git_in(const fs::path& folder, std::vector<std::string> args) {
    brelk::platform::SpawnOptions options;
    options.program = "/usr/bin/git";
    options.arguments = std::move(args);
    // With HOME at the folder and the system configuration off, settings of the person running the
    // tests, such as commit signing or hooks, stay out of the repository.
    options.environment = {"PATH=/usr/bin:/bin", "HOME=" + folder.string(), "GIT_CONFIG_NOSYSTEM=1"};
    for (const auto& entry : git_session_identity()) options.environment.push_back(entry);
    options.working_directory = folder.string();
    const auto done = brelk::platform::run_process(std::move(options), {}, std::chrono::seconds(30));
    ASSERT_TRUE(done && done->exit_code == 0) << (done ? done->err : "not started");
}

// Each test gets a fresh repository with one commit. The order of calls matters: start() creates
// the host and reads its token, both of which command() needs, and the other helpers all go
// through command().
class GitHostSession : public ::testing::Test {
  protected:
    // The script replaces itself with the real program through exec, so the process the host
    // started is the agent itself and no shell stands between them. "$@" passes the arguments on
    // unchanged, spaces included.
    GitHostSession() : bundle_(BRELK_TOV_HOST_PROGRAM, "#!/bin/sh\nexec '" + std::string(BRELK_CODE_EXE) + "' \"$@\"\n") {
        fs::create_directories(project());
        // Naming the branch keeps the result independent of git's configured default.
        git_in(project(), {"init", "-q", "-b", "main"});
        // The temporary stream is closed at the end of this statement, so the text is on disk
        // before git stages it.
        std::ofstream(project() / "README.md") << "hello\n";
        git_in(project(), {"add", "-A"});
        // The worktree's new branch needs a commit to start from.
        git_in(project(), {"commit", "-q", "-m", "first"});
    }

    fs::path project() const { return tmp_.path() / "project"; }

    // False means the host never reported that it serves. host_ is set by then, so the caller can
    // still print its error output.
    bool start() {
        host_ = HostRun::start(bundle_, bundle_.endpoint_args(), git_session_identity());
        const auto info = host_->wait_serving();
        if (!info) return false;
        token_ = (*info)["token"].get<std::string>();
        return true;
    }

    // Posts one action and returns the parsed reply. The project is filled in unless the body
    // names one. No reply, or one without the blank line after its headers, gives null; a payload
    // that is not JSON gives a discarded value instead of an exception.
    Json command(Json body) {
        if (!body.contains("project")) body["project"] = project().string();
        const std::string text = body.dump();
        const auto reply = host_->http("POST /command HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer " + token_ +
                                       "\r\nConnection: close\r\nContent-Type: application/json\r\nContent-Length: " +
                                       std::to_string(text.size()) + "\r\n\r\n" + text);
        if (!reply) return nullptr;
        const auto start = reply->find("\r\n\r\n");
        if (start == std::string::npos) return nullptr;
        std::string payload = reply->substr(start + 4);
        // A chunk starts with its length in hexadecimal on a line of its own. For "1a\r\n{...}"
        // size_end is 2 and the size 26, so the payload is the 26 bytes from position 4. One chunk
        // is decoded, which relies on the host sending the body in one piece.
        if (reply->find("Transfer-Encoding: chunked") != std::string::npos) {
            const auto size_end = payload.find("\r\n");
            const auto size = std::stoul(payload.substr(0, size_end), nullptr, 16);
            payload = payload.substr(size_end + 2, size);
        }
        return Json::parse(payload, nullptr, false);
    }

    // Registers the scripted server as a provider and makes m1 its default model. The id in the
    // first reply ties the two later actions to that provider. allowHttp is set because the
    // server's address is plain HTTP.
    void use_server(const ScriptedServer& server) {
        const Json saved = command({{"action", "provider-save"},
                                    {"access", {{"preset", "custom"}, {"name", "scripted"},
                                                {"address", server.url("/v1")}, {"allowHttp", true}}},
                                    {"secret", kGitSessionKey}});
        ASSERT_TRUE(saved.contains("id") && saved["id"].is_string()) << saved.dump();
        const std::string connection = saved["id"];
        ASSERT_EQ(command({{"action", "provider-add-model"}, {"connection", connection}, {"text", "m1"}})["error"],
                  nullptr);
        ASSERT_EQ(command({{"action", "provider-default"}, {"connection", connection}, {"text", "m1"}})["error"],
                  nullptr);
    }

    // The session's record as the desktop sees it (null once it is gone); deleting a
    // session that does not exist answers the project's view and changes nothing.
    Json shown(const std::string& session) {
        const Json focused = command({{"action", "delete"}, {"session", std::string(32, '0')}});
        for (const Json& view : focused["view"]["sessions"])
            if (view.value("id", "") == session) return view;
        return nullptr;
    }

    // Asks again for the first 50 rows until one of them marks an end, for at most 60 seconds. Any
    // end row counts, so this fits a session's first round: after a second send, the first round's
    // row would satisfy it at once.
    bool round_ended(const std::string& session) {
        return brelk::test_support::wait_for_change(
            bundle_.data_dir(),
            [&] {
                const Json rows =
                    command({{"action", "page"}, {"session", session}, {"offset", 0}, {"limit", 50}})["rows"];
                if (!rows.is_array()) return false;
                for (const Json& row : rows)
                    if (row.value("kind", "") == "end") return true;
                return false;
            },
            std::chrono::seconds(60));
    }

    // Members are destroyed in reverse order, so the host goes before the bundle it was started
    // from, and the project folder goes last.
    TempDir tmp_{"brelk-e2e-git"};
    HostBundle bundle_;
    std::unique_ptr<HostRun> host_;
    std::string token_;
};

TEST_F(GitHostSession, ScratchIsCountedAndCleanedAndAMergeWithRemovalArchivesTheSession) {
    ScriptedServer server;
    server.push(ScriptedResponse::body(200, R"({"data":[{"id":"m1"}]})"));
    server.push(ScriptedResponse::sse({git_session_answer("Feature A")}));  // the session's title
    // made.txt is written only if the 300000 bytes reached the scratch area, so finding that file
    // later also shows that the first half worked.
    server.push(git_session_shell(
        "call_1", "head -c 300000 /dev/zero > \"$BRELK_SCRATCH/blob.bin\" && echo made > made.txt"));
    // The answers are identical, and nothing below checks how many are used.
    for (int i = 0; i < 4; ++i) server.push(ScriptedResponse::sse({git_session_answer("All done.")}));
    ASSERT_TRUE(start()) << host_->err();
    use_server(server);
    ASSERT_EQ(command({{"action", "workspace-trust-set"}, {"enabled", true}})["error"], nullptr);
    // The two patterns match the two programs in the scripted command, since nobody here answers a
    // request for approval.
    const Json policy = {{"schemaVersion", 1},
                         {"enabled", true},
                         {"writeOutsideWorkspace", "allow"},
                         {"commands", {{{"pattern", "head"}, {"action", "allow"}}, {{"pattern", "echo"}, {"action", "allow"}}}},
                         {"paths", Json::array()},
                         {"hiddenEnv", Json::array()}};
    ASSERT_EQ(command({{"action", "policy-save-project"}, {"commandPolicy", policy}})["error"], nullptr);

    const Json created =
        command({{"action", "new"}, {"title", "Test title"}, {"gitCreateWorktree", {{"branch", "feature-a"}}}});
    ASSERT_TRUE(created.contains("id") && created["id"].is_string()) << created.dump();
    const std::string session = created["id"];
    // The test names only the branch; the host picks the folder, so its path is read back from the
    // session's record.
    const fs::path worktree = shown(session).value("workingDirectory", "");
    ASSERT_FALSE(worktree.empty());
    EXPECT_EQ(command({{"action", "permission-mode"}, {"session", session}, {"enabled", true}})["error"], nullptr);
    const Json sent = command({{"action", "send"}, {"session", session}, {"key", "k1"}, {"text", "Make a file."}});
    ASSERT_EQ(sent["error"], nullptr) << sent.dump();
    ASSERT_TRUE(round_ended(session)) << host_->err();
    ASSERT_TRUE(fs::exists(worktree / "made.txt"));

    // The host counts what the agent wrote in its scratch area, and cleans it.
    const Json inspected = command({{"action", "git-inspect"}});
    const Json& disk = inspected["gitRepo"]["disk"];
    // A lower bound, as the area may hold more than the blob. A missing field reads as 0 and
    // fails.
    EXPECT_GE(disk.value("scratchBytes", 0), 300000) << disk.dump();
    bool listed = false;
    for (const Json& entry : disk["scratchSessions"])
        listed = listed || (entry.value("sessionId", "") == session && entry.value("disposableBytes", 0) >= 300000);
    EXPECT_TRUE(listed) << disk.dump();
    const Json cleaned = command({{"action", "git-scratch-clean"}});
    EXPECT_GE(cleaned["gitScratchCleanResult"].value("freedBytes", 0), 300000) << cleaned.dump();
    // Here 0 is the expected value, so the default is -1: a missing field must not pass for an
    // emptied area.
    EXPECT_EQ(cleaned["gitRepo"]["disk"].value("scratchBytes", -1), 0) << cleaned.dump();

    // Merged with removal: the worktree goes and the session is archived with it.
    const Json commit = command({{"action", "git-commit"},
                                 {"gitAction", {{"worktreePath", worktree.string()}, {"message", "Add made"},
                                                {"stageAll", true}}}});
    // A squash merge takes only what is committed, so made.txt has to be on the branch before the
    // merge.
    ASSERT_TRUE(commit["gitActionResult"].value("succeeded", false)) << commit.dump();
    const Json merged = command({{"action", "git-worktree-merge"},
                                 {"gitMerge", {{"worktreePath", worktree.string()},
                                               {"strategy", "squash"},
                                               {"removeAfterMerge", true},
                                               {"deleteBranchAfterMerge", true}}}});
    ASSERT_TRUE(merged["gitMergeResult"].value("succeeded", false)) << merged.dump();
    EXPECT_FALSE(fs::exists(worktree));
    // The record must still be there, only marked as archived; a deleted session would come back
    // as null.
    const Json after = shown(session);
    ASSERT_TRUE(after.is_object());
    EXPECT_TRUE(after.value("archived", false)) << after.dump();
    const Json again = command({{"action", "send"}, {"session", session}, {"key", "k2"}, {"text", "More."}});
    EXPECT_EQ(again.value("error", ""), "The session is archived.") << again.dump();

    // The host has to shut down by itself on SIGTERM, with code 0 and within 30 seconds.
    host_->signal(SIGTERM);
    EXPECT_EQ(host_->wait_exit(std::chrono::seconds(30)), 0);
}

}  // namespace

#endif
