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

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "acp_child.hpp"
#include "brelk/test_support/scripted_server.hpp"
#include "brelk/test_support/temp_dir.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using brelk::e2e::AcpChild;
using brelk::test_support::ScriptedResponse;
using brelk::test_support::ScriptedServer;

// A temporary folder with the folders the runs use.
struct AcpTempDir : brelk::test_support::TempDir {
    // The agent is started inside "work", so the folder has to exist before an AcpChild is made.
    AcpTempDir() : brelk::test_support::TempDir("brelk-e2e-acp") {
        fs::create_directories(path() / "work");
    }
};

ScriptedResponse answer(const std::string& text) {
    // The extra braces around the choice make a list with one object in it. The whole text comes
    // in a single chunk, with "stop" to end the round and token counts of 11 and 3.
    Json chunk = {{"choices", {{{"delta", {{"content", text}}}, {"finish_reason", "stop"}}}},
                  {"usage", {{"prompt_tokens", 11}, {"completion_tokens", 3}}}};
    return ScriptedResponse::sse({chunk.dump()});
}

ScriptedResponse shell_call(const std::string& id, const Json& arguments) {
    // The arguments travel as JSON text inside a string, hence the inner dump(). The finish reason
    // "tool_calls" makes the agent run the command and ask the model again, so a test has to queue
    // another reply after this one.
    Json call = {{"index", 0},
                 {"id", id},
                 {"type", "function"},
                 {"function", {{"name", "shell"}, {"arguments", arguments.dump()}}}};
    Json chunk = {
        {"choices", {{{"delta", {{"tool_calls", {call}}}}, {"finish_reason", "tool_calls"}}}}};
    return ScriptedResponse::sse({chunk.dump()});
}

// The id "m" is the model that AcpChild names on the command line. The tests queue this reply
// first because the listing is requested before a prompt reaches the model.
ScriptedResponse listing() { return ScriptedResponse::models(R"({"data":[{"id":"m"}]})"); }

TEST(AcpE2e, PromptWithTrackedShellCallReportsChangesThenIdle) {
    AcpTempDir temp;
    ScriptedServer server;
    server.push(listing());
    // One prompt uses up two replies: the first asks for the command, the second is requested once
    // the command's result is known and ends the round.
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
    // The response only accepts the prompt and gives the message its id; the work is reported in
    // later updates. Lines that arrive ahead of the response land in the vector and must not be
    // lost.
    auto reply = acp.request(
        2, "session/prompt",
        Json{{"sessionId", sid}, {"prompt", {{{"type", "text"}, {"text", "make a file"}}}}},
        &lines);
    ASSERT_TRUE(reply.contains("result")) << reply.dump();
    EXPECT_EQ(reply["result"]["messageId"].get<std::string>().size(), 32u);
    std::vector<Json> updates;
    bool asked = false;
    for (;;) {
        // Collected lines are older than anything still in the pipe, so they are used up first and
        // the messages are handled in the order they were sent.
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
            // The answer repeats the id of the question, which is how JSON-RPC pairs the two. The
            // command waits for it.
            acp.send(Json{
                {"jsonrpc", "2.0"},
                {"id", j["id"]},
                {"result", {{"outcome", {{"outcome", "selected"}, {"optionId", "allow-once"}}}}}});
            continue;
        }
        if (j.value("method", "") != "session/update") continue;
        EXPECT_EQ(j["params"]["sessionId"], sid);
        updates.push_back(j["params"]["update"]);
        // Idle marks the end of the round. If it never came, read() would throw after 60 seconds
        // without a line instead of hanging the test.
        if (updates.back().value("state", "") == "idle") break;
    }
    bool completed = false;
    bool diff = false;
    bool round_changes = false;
    bool final_answer = false;
    // Fields that some kinds of update lack are read through value() with a default, so a missing
    // one counts as "no" and does not stop the loop.
    for (const auto& u : updates) {
        const std::string kind = u["sessionUpdate"];
        if (kind == "tool_call_update" && u.value("status", "") == "completed") completed = true;
        if (kind == "tool_call_update" && u.contains("rawInput")) {
            // The whole object is compared, so an argument the model did not give, such as a
            // default time-out, would fail here.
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
    // The loop stopped right after storing the idle update, so the last entry is the one with the
    // stop reason.
    EXPECT_EQ(updates.back()["stopReason"], "end_turn");
    // The reports alone could be right without the command having run; the file on disk proves
    // that it did.
    EXPECT_TRUE(fs::exists(temp.path() / "work" / "made.txt"));

    EXPECT_EQ(acp.request(3, "session/close", Json{{"sessionId", sid}})["result"], Json::object());

    // Resuming the saved session replays its conversation, then repeats info and state.
    server.push(listing());
    std::vector<Json> replayed;
    auto resumed = acp.request(
        4, "session/resume",
        Json{{"sessionId", sid}, {"cwd", cwd}, {"replayFrom", {{"type", "start"}}}}, &replayed);
    ASSERT_TRUE(resumed.contains("result")) << resumed.dump();
    // The id handed out for the prompt has to survive closing the session and loading it again.
    EXPECT_EQ(resumed["result"]["lastUserMessageId"], reply["result"]["messageId"]);
    std::vector<std::string> kinds;
    for (const auto& j : replayed) {
        if (j.value("method", "") == "session/update")
            kinds.push_back(j["params"]["update"]["sessionUpdate"]);
    }
    // Only the last six kinds are compared, so other updates may come before them. The order
    // matters: the conversation first, the end of the replay next, then the session's info and
    // state.
    const std::vector<std::string> tail{"user_message",    "tool_call_update",    "agent_message",
                                        "replay_complete", "session_info_update", "state_update"};
    // Without this check a shorter list would move the iterator below to a place before the
    // beginning.
    ASSERT_GE(kinds.size(), tail.size());
    EXPECT_EQ(std::vector<std::string>(kinds.end() - static_cast<std::ptrdiff_t>(tail.size()),
                                       kinds.end()),
              tail);
    EXPECT_EQ(acp.request(5, "session/delete", Json{{"sessionId", sid}})["result"], Json::object());
    // Closing the agent's input must end it normally, with status 0 and not by a signal.
    EXPECT_EQ(acp.finish(), 0);
}

}  // namespace

namespace {

TEST(AcpE2e, CancelRequestEndsAStalledPromptWithRequestCancelled) {
    AcpTempDir temp;
    ScriptedServer server;
    server.push(listing());
    // The reply to the prompt has no events and stalls, so the round cannot end by itself and the
    // cancel request has to end it.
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
    // The prompt has its result before the cancel is sent. The id stays in use all the same: the
    // cancel below names request 2, and the error that follows carries that id again.
    auto accepted = acp.request(
        2, "session/prompt",
        Json{{"sessionId", sid}, {"prompt", {{{"type", "text"}, {"text", "wait forever"}}}}},
        &lines);
    ASSERT_TRUE(accepted.contains("result")) << accepted.dump();
    // The first request is the model listing and the second the prompt's call. Waiting for both
    // makes sure that the cancel meets a call already under way, not a round that has yet to
    // start.
    ASSERT_TRUE(server.wait_for_requests(2));
    acp.send(
        Json{{"jsonrpc", "2.0"}, {"method", "$/cancel_request"}, {"params", {{"requestId", 2}}}});
    Json idle;
    Json cancelled;
    // The error and the idle update may come in either order, so null stands for "not seen yet"
    // and the loop runs until both are there.
    while (idle.is_null() || cancelled.is_null()) {
        Json line = acp.read();
        if (line.contains("error") && line["id"] == 2) cancelled = line["error"];
        if (line.value("method", "") == "session/update" &&
            line["params"]["update"].value("state", "") == "idle") {
            idle = line["params"]["update"];
        }
    }
    // The error is compared as a whole, so an extra field or another wording fails too.
    EXPECT_EQ(cancelled, Json({{"code", -32800}, {"message", "Request cancelled."}}));
    EXPECT_EQ(idle["stopReason"], "cancelled");
    // A cancelled round is a normal outcome with its own stop reason; it must not look like a
    // failure.
    EXPECT_FALSE(idle.contains("error"));
    EXPECT_EQ(acp.finish(), 0);
}

}  // namespace

namespace {

// The updates of one round, answering every permission question with "allow once".
std::vector<Json> round_updates(AcpChild& acp, int id, const std::string& sid,
                                int* permissions = nullptr) {
    std::vector<Json> lines;
    auto reply = acp.request(
        id, "session/prompt",
        Json{{"sessionId", sid}, {"prompt", {{{"type", "text"}, {"text", "change files"}}}}},
        &lines);
    // gtest's ASSERT macros return without a value and so cannot be used in a function that
    // returns one. The exception fails the test instead.
    if (!reply.contains("result")) throw std::runtime_error("prompt refused: " + reply.dump());
    std::vector<Json> updates;
    for (;;) {
        // The lines gathered while waiting for the response come first, then new ones from the
        // pipe, which keeps the order of the updates.
        Json j = lines.empty() ? acp.read() : lines.front();
        if (!lines.empty()) lines.erase(lines.begin());
        if (j.value("method", "") == "session/request_permission") {
            // The policy's own questions offer no "always".
            if (permissions && !j["params"].value("allowAlways", true)) ++*permissions;
            acp.send(Json{
                {"jsonrpc", "2.0"},
                {"id", j["id"]},
                {"result", {{"outcome", {{"outcome", "selected"}, {"optionId", "allow-once"}}}}}});
            continue;
        }
        if (j.value("method", "") != "session/update") continue;
        updates.push_back(j["params"]["update"]);
        // The idle update is part of the result, so a caller finds the stop reason in the last
        // entry.
        if (updates.back().value("state", "") == "idle") return updates;
    }
}

std::vector<std::string> item_paths(const Json& items) {
    std::vector<std::string> paths;
    // The order of the items is kept, since callers compare it. An item without a path gives an
    // empty string, which shows up as a mismatch in the comparison.
    for (const auto& item : items) paths.push_back(item.value("path", ""));
    return paths;
}

// The id the program gave the call whose command is `command`, from its first report.
std::string call_id_of(const std::vector<Json>& updates, const std::string& command) {
    // The ids sent by the scripted model, such as "call_0", are not looked for: the program's own
    // id is what the other updates refer to. The result is empty when no report shows the command.
    for (const auto& u : updates) {
        if (u.value("sessionUpdate", "") == "tool_call_update" && u.contains("rawInput") &&
            u["rawInput"].value("command", "") == command)
            return u.value("toolCallId", "");
    }
    return {};
}

bool git(const fs::path& folder, const std::string& args) {
    // Only the folder is quoted here, and with single quotes, so it must not contain one. The
    // arguments reach the shell as they are, and a caller quotes them where needed. Git's output
    // is dropped and its exit status alone decides.
    const std::string command = "git -C '" + folder.string() + "' " + args + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// Every command that is not an independent read is tracked, whatever its shell form: each
// gets its diff-only update and its files are in the round's changes, asked about or
// approved ahead, in a plain folder and in a Git repository.
TEST(AcpE2e, CompoundCommandsReportTheirFileChanges) {
    // The form is a label for failure messages; the paths are the files the command should report,
    // in that order.
    struct Case {
        std::string form;
        std::string command;
        std::vector<std::string> paths;
    };
    // The order counts, because all cases of a setup share one folder and one session: the edit
    // appends to a.txt and b.txt from the first case, and the delete removes g1.txt and g2.txt
    // from the "for" case. Branches that are not taken, like else.txt, must not be reported. In
    // "until", i goes from 0 to 1, u1.txt is written and the loop ends, so one file is expected.
    const std::vector<Case> cases = {
        {"sequence", "echo 1 > a.txt; echo 2 > b.txt", {"a.txt", "b.txt"}},
        {"bash -c", "bash -c 'echo 1 > h.txt'", {"h.txt"}},
        {"for", "for i in 1 2; do echo $i > g$i.txt; done", {"g1.txt", "g2.txt"}},
        {"while",
         "i=0; while [ $i -lt 2 ]; do i=$((i+1)); echo $i > w$i.txt; done",
         {"w1.txt", "w2.txt"}},
        {"until", "i=0; until [ $i -ge 1 ]; do i=$((i+1)); echo $i > u$i.txt; done", {"u1.txt"}},
        {"if", "if true; then echo yes > if.txt; else echo no > else.txt; fi", {"if.txt"}},
        {"case",
         "case x in x) echo x > case.txt ;; *) echo other > other.txt ;; esac",
         {"case.txt"}},
        {"subshell", "(cd sub && echo 1 > in-sub.txt)", {"sub/in-sub.txt"}},
        {"brace group", "{ echo 1 > brace.txt; echo 2 >> brace.txt; }", {"brace.txt"}},
        {"function", "make_it() { echo \"$1\" > \"$1.txt\"; }; make_it fn", {"fn.txt"}},
        {"loop in a pipeline",
         "seq 1 2 | while read n; do echo $n > p$n.txt; done",
         {"p1.txt", "p2.txt"}},
        {"edit in a loop", "for f in a.txt b.txt; do echo changed >> $f; done", {"a.txt", "b.txt"}},
        {"delete in a loop", "for f in g1.txt g2.txt; do rm $f; done", {"g1.txt", "g2.txt"}},
    };
    // args go to the agent's command line, while session holds fields for the session/new request.
    // It defaults to an empty object so that the folder can be added to it later.
    struct Setup {
        std::string name;
        std::vector<std::string> args;
        bool repository;
        Json session = Json::object();
    };
    const Json sandboxed = {
        {"schemaVersion", 1}, {"enabled", true}, {"windowsLowIntegrityWriteSandbox", true}};
    // The same paths are expected under all of these setups: asking or not, trust, a sandbox
    // policy and a repository must not change what is reported. "Ask" is what happens without an
    // --approval argument.
    const std::vector<Setup> setups = {
        {"ask, plain folder", {}, false},
        {"auto, plain folder", {"--approval", "auto"}, false},
        {"ask, git repository", {}, true},
        {"auto, git repository", {"--approval", "auto"}, true},
        {"auto, trusted, sandbox policy",
         {"--approval", "auto"},
         true,
         {{"trusted", true}, {"policy", sandboxed}}},
        {"auto, untrusted", {"--approval", "auto"}, false, {{"trusted", false}}}};
    for (const auto& setup : setups) {
        SCOPED_TRACE(setup.name);
        // Folder, server and agent are new for each setup, so files left by one cannot hide
        // changes in the next.
        AcpTempDir temp;
        const fs::path work = temp.path() / "work";
        // The subshell case changes into "sub", which has to exist before the command runs.
        fs::create_directories(work / "sub");
        if (setup.repository) {
            // The temporary streams are closed at the end of their statements, so the contents are
            // on disk before git add reads them. Git does not record empty folders, so kept.txt is
            // what puts "sub" into the commit.
            std::ofstream(work / ".gitignore") << "*.log\n";
            std::ofstream(work / "sub" / "kept.txt") << "kept\n";
            // The identity is passed on the command line because a commit fails without one, and
            // the machine may have none configured.
            ASSERT_TRUE(git(work, "init -q") && git(work, "add -A") &&
                        git(work, "-c user.name=t -c user.email=t@t commit -q -m start"));
        }
        ScriptedServer server;
        server.push(listing());
        // Two replies for each case, the command and then the closing text. With 13 cases that
        // makes 26 replies after the listing, used up in this order by the rounds below.
        for (std::size_t i = 0; i < cases.size(); ++i) {
            server.push(shell_call("call_" + std::to_string(i), {{"command", cases[i].command}}));
            server.push(answer("Done."));
        }
        AcpChild acp(temp, server, setup.args);
        ASSERT_TRUE(acp.request(0, "initialize", Json{{"protocolVersion", 3}}).contains("result"));
        Json params = setup.session;
        params["cwd"] = work.string();
        auto created = acp.request(1, "session/new", params);
        ASSERT_TRUE(created.contains("result")) << created.dump();
        const std::string sid = created["result"]["sessionId"];

        for (std::size_t i = 0; i < cases.size(); ++i) {
            SCOPED_TRACE(cases[i].form + ": " + cases[i].command);
            // Ids 0 and 1 went to initialize and session/new, so case 0 is sent as request 2.
            const auto updates = round_updates(acp, static_cast<int>(i) + 2, sid);
            const std::string id = call_id_of(updates, cases[i].command);
            ASSERT_FALSE(id.empty()) << "the call was not reported";
            // Empty optionals tell an update that never came from one that came with no files in
            // it.
            std::optional<Json> diffs;
            std::optional<Json> round;
            for (const auto& u : updates) {
                if (u.value("sessionUpdate", "") == "tool_call_update" &&
                    u.value("diffsOnly", false)) {
                    // The files must be credited to the call that changed them, under the same id
                    // as its first report.
                    EXPECT_EQ(u["toolCallId"], id);
                    diffs = u["content"];
                }
                if (u.value("sessionUpdate", "") == "round_file_changes") round = u;
            }
            ASSERT_TRUE(diffs.has_value()) << "no diff-only update";
            // Deleted files count as changes as well, so the last case expects the two paths it
            // removed.
            EXPECT_EQ(item_paths(*diffs), cases[i].paths);
            ASSERT_TRUE(round.has_value()) << "no round_file_changes";
            // The net changes cover this round alone: g1.txt and g2.txt come from an earlier
            // round, so their removal is a change here and does not cancel out.
            EXPECT_EQ(item_paths((*round)["net"]), cases[i].paths);
            // One entry, although the session has already run the commands of the cases before it:
            // a round lists its own commands.
            ASSERT_EQ((*round)["commands"].size(), 1u);
            EXPECT_EQ((*round)["commands"][0]["toolCallId"], id);
            EXPECT_EQ((*round)["incomplete"], false);
        }
        EXPECT_EQ(acp.finish(), 0);
    }
}

// A loop that adds 251 files: the call's update lists 250 of them, the round says it is
// incomplete.
TEST(AcpE2e, LoopAddingManyFilesListsTheFirst250) {
    AcpTempDir temp;
    ScriptedServer server;
    server.push(listing());
    // 251 files are one more than the report holds, the smallest number that shows the limit. The
    // && keeps the loop from running if the folder could not be made.
    server.push(shell_call(
        "call_many",
        {{"command", "mkdir many && for i in $(seq 1 251); do echo $i > many/f$i.txt; done"}}));
    server.push(answer("Made them."));
    AcpChild acp(temp, server);
    ASSERT_TRUE(acp.request(0, "initialize", Json{{"protocolVersion", 3}}).contains("result"));
    auto created = acp.request(1, "session/new", Json{{"cwd", (temp.path() / "work").string()}});
    ASSERT_TRUE(created.contains("result")) << created.dump();
    // Whole numbers name no other folder: the loop runs without a question, however long.
    int permissions = 0;
    // The counter rises only for questions that refuse an "always" answer; one that leaves the
    // field out counts as allowing it.
    const auto updates = round_updates(acp, 2, created["result"]["sessionId"], &permissions);
    EXPECT_EQ(permissions, 0);
    std::optional<Json> diffs;
    std::optional<Json> round;
    for (const auto& u : updates) {
        // The whole update is kept here, not just its content, because its call id is compared
        // below.
        if (u.value("sessionUpdate", "") == "tool_call_update" && u.value("diffsOnly", false))
            diffs = u;
        if (u.value("sessionUpdate", "") == "round_file_changes") round = u;
    }
    ASSERT_TRUE(diffs.has_value());
    EXPECT_EQ((*diffs)["toolCallId"],
              call_id_of(updates,
                         "mkdir many && for i in $(seq 1 251); do echo $i > many/f$i.txt; done"));
    EXPECT_EQ((*diffs)["content"].size(), 250u);
    EXPECT_EQ((*diffs)["content"][0]["path"], "many/f1.txt");
    // echo adds the newline to the loop's first number.
    EXPECT_EQ((*diffs)["content"][0]["newText"], "1\n");
    ASSERT_TRUE(round.has_value());
    EXPECT_EQ((*round)["incomplete"], true);
    ASSERT_EQ((*round)["commands"].size(), 1u);
    EXPECT_EQ((*round)["commands"][0]["toolCallId"], (*diffs)["toolCallId"]);
    // The limit holds in the round's report as well, both for the single command and for the net
    // list.
    EXPECT_EQ((*round)["commands"][0]["content"].size(), 250u);
    EXPECT_EQ((*round)["net"].size(), 250u);
    // The limit shortens the report, not the work: the file that is left out of the lists still
    // exists.
    EXPECT_TRUE(fs::exists(temp.path() / "work" / "many" / "f251.txt"));
    EXPECT_EQ(acp.finish(), 0);
}

}  // namespace

namespace {

// A new session asked for a title: the answer's request goes out while the title call is still
// waiting for its reply, and the title, its usage record and the round's end all still come.
TEST(AcpE2e, TitleCallOfANewSessionRunsBesideTheFirstAnswer) {
    AcpTempDir temp;
    ScriptedServer server;
    server.push(listing());
    // The model's reply has quotation marks and a second line on purpose. The title expected below
    // is the first line without its quotes.
    ScriptedResponse title = answer("\"Fix the login bug\"\nThat is all.");
    // Ties this reply to the request whose body has these words, so it cannot go to the answer's
    // request when that one arrives first.
    title.body_has = "Name this task";
    // The title's reply waits for the answer's request: a round that waits for the title
    // first never sends it, and the title call runs into its own time limit.
    title.after_requests = 3;
    server.push(title);
    server.push(answer("The login works again."));

    AcpChild acp(temp, server);
    ASSERT_TRUE(acp.request(0, "initialize", Json{{"protocolVersion", 3}}).contains("result"));
    const std::string cwd = (temp.path() / "work").string();
    auto created = acp.request(1, "session/new",
                               Json{{"cwd", cwd}, {"trusted", true}, {"generateTitle", true}});
    ASSERT_TRUE(created.contains("result")) << created.dump();
    const std::string sid = created["result"]["sessionId"];

    std::vector<Json> lines;
    // Taken before the prompt is sent, so the measured time includes the wait for its response.
    const auto started = std::chrono::steady_clock::now();
    auto reply =
        acp.request(2, "session/prompt",
                    Json{{"sessionId", sid},
                         {"prompt", {{{"type", "text"}, {"text", "fix the login please"}}}}},
                    &lines);
    ASSERT_TRUE(reply.contains("result")) << reply.dump();
    std::vector<Json> updates;
    for (;;) {
        Json j = lines.empty() ? acp.read() : lines.front();
        if (!lines.empty()) lines.erase(lines.begin());
        // Neither reply calls a tool, so no permission question has to be answered in this loop.
        if (j.value("method", "") != "session/update") continue;
        updates.push_back(j["params"]["update"]);
        if (updates.back().value("state", "") == "idle") break;
    }
    // Well inside the title call's 12 s limit: the title did not have to give up first.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));

    std::optional<std::size_t> titled;
    std::vector<Json> records;
    bool final_answer = false;
    // An index is needed here and not just a flag, because the position of the title among the
    // updates is checked afterwards.
    for (std::size_t i = 0; i < updates.size(); ++i) {
        const auto& u = updates[i];
        const std::string kind = u["sessionUpdate"];
        if (kind == "session_info_update" && u.value("title", "") == "Fix the login bug")
            titled = i;
        // Other usage updates may come without a "turn"; only those with one are counted as
        // records.
        if (kind == "usage_update" && u.contains("turn")) records.push_back(u["turn"]);
        if (kind == "agent_message" && u.value("final", false)) final_answer = true;
    }
    ASSERT_TRUE(titled) << Json(updates).dump();
    // The last index belongs to the idle update, so a smaller one means the title came while the
    // round was still open.
    EXPECT_LT(*titled, updates.size() - 1);  // before the round's end
    EXPECT_TRUE(final_answer);
    EXPECT_EQ(updates.back()["stopReason"], "end_turn");
    // One usage record for the title call and one for the answer.
    EXPECT_EQ(records.size(), 2u) << Json(records).dump();

    // The title's request and the answer's, in either order after the model listing.
    const auto requests = server.requests();
    // Listing, title and answer make three; a repeated call would show up as a fourth.
    ASSERT_EQ(requests.size(), 3u);
    // Counted over all requests, since the title's place among them is not fixed.
    const auto titles = std::count_if(requests.begin(), requests.end(), [](const auto& r) {
        return r.body.find("Name this task") != std::string::npos;
    });
    EXPECT_EQ(titles, 1);
    std::optional<fs::path> settings_file;
    // The search goes by the file's name and its parent folder, which is named after the session,
    // so the test does not depend on how deep the data folder is nested.
    for (const auto& entry : fs::recursive_directory_iterator(temp.path() / "data")) {
        if (entry.path().filename() == "session.json" &&
            entry.path().parent_path().filename() == sid)
            settings_file = entry.path();
    }
    ASSERT_TRUE(settings_file);
    // The agent is still running at this point, so the title has to be on disk without waiting for
    // the session to close.
    const Json settings = Json::parse(std::ifstream(*settings_file));
    EXPECT_EQ(settings.value("title", ""), "Fix the login bug");
    EXPECT_EQ(acp.finish(), 0);
}

}  // namespace
