/*
 * Runs the live session methods of the server with a driver that follows a script. A request
 * written by the test reaches the driver through send_prompt, the driver's turn emits events into
 * the sink from its hooks, and the server writes them out as session/update lines. A prompt's
 * reply does not mark the end of its turn, so tests that need the whole turn read on until the
 * idle state. Other tests start from session folders written to disk before the server starts, or
 * check how prompt parameters and file URLs are judged.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <fstream>

#include "brelk/acp/acp_live_sessions.hpp"
#include "brelk/acp/prompt_params.hpp"
#include "brelk/session/subagent_index.hpp"
#include "test_support.hpp"

namespace brelk::acp::testing {
namespace {

namespace asio = boost::asio;
namespace ev = session::events;
using acp_live::PromptInput;
using acp_live::PromptStarted;

// A session that plays a fixed script per prompt text instead of calling a model:
// "work" runs one tracked shell call that writes a file, "ask" puts one command to the
// host, "hang" runs until aborted.
class ScriptedDriver final : public acp_live::SessionDriver {
  public:
    // The executor is handed in because send_prompt is an ordinary function and has to start the
    // turn's coroutine itself.
    ScriptedDriver(acp_live::SessionParams params, acp_live::SessionHooks hooks,
                   asio::any_io_executor executor)
        : params_(std::move(params)), hooks_(std::move(hooks)), executor_(std::move(executor)) {}

    asio::awaitable<std::expected<void, providers::ProviderError>> start() override {
        co_return std::expected<void, providers::ProviderError>{};
    }

    // Returns at once with a way to cancel and a receiver for the result, while the turn runs on
    // its own. The token in the callback and the one given to the turn share their state, so
    // calling the first wakes a wait on the second.
    PromptStarted send_prompt(PromptInput input) override {
        auto [tx, rx] = common::make_reply<acp_server::TurnResult>();
        common::CancellationToken abort;
        // turn is static and takes its arguments by value. The coroutine frame therefore owns the
        // input and the sender after this function has returned.
        asio::co_spawn(executor_, turn(this, std::move(input), std::move(tx), abort),
                       asio::detached);
        return PromptStarted{[abort] { abort.cancel(); }, std::move(rx)};
    }
    void interrupt() override { interrupted_.cancel(); }
    void add_notice(std::string, bool) override {}
    asio::awaitable<void> cancel_background(std::string) override { co_return; }
    asio::awaitable<void> close() override {
        closed_ = true;
        interrupted_.cancel();
        co_return;
    }
    // An empty value means the driver is closed. An open one answers false, as it plays a main
    // session and not a subagent.
    std::optional<bool> subagent() const override {
        if (closed_) return std::nullopt;
        return false;
    }

  private:
    // Waiting for the sink keeps the order: the next event is not sent before this one has been
    // taken.
    static asio::awaitable<void> emit(ScriptedDriver* self, ev::SessionEvent event) {
        co_await self->hooks_.sink->emit(std::move(event));
    }

    // Each turn has the same frame: user message, running, the scripted part, finished, then the
    // result. Each path sends exactly one result, and does so after the finished event.
    static asio::awaitable<void> turn(ScriptedDriver* self, PromptInput input,
                                      acp_server::TurnSender result,
                                      common::CancellationToken abort) {
        const std::string text = input.message.text;
        // One id serves both the stored message and the reply, which lets the test match the
        // echoed user message with the answer to its prompt.
        const std::string message_id = acp_updates::new_id();
        auto messages = std::make_shared<const std::vector<Json>>(
            std::vector<Json>{Json{{"role", "system"}, {"content", "sys"}},
                              Json{{"role", "user"}, {"content", text}, {"id", message_id}}});
        auto reply = input.reply;
        // The sink gets this action and decides when to run it. The lambda is itself a coroutine,
        // so its captures live in the closure and not in the coroutine frame; the closure has to
        // stay alive until the action is done.
        ev::DeferredAction step = [reply, message_id]() -> asio::awaitable<void> {
            co_await reply->reply_message_id(message_id);
        };
        co_await self->hooks_.sink->user_message(message_id, messages, step);
        ev::SessionEvent running = ev::RoundRunning{};
        co_await emit(self, std::move(running));
        // Left as it is, this describes a normal end, which the client sees as "end_turn". Only
        // the "hang" script changes it.
        session::agent_loop::RoundOutcome end;
        if (text == "work") {
            auto view = session::shell_tool::ToolCallView::shell(
                "c0000000000000000000000000000001", 1, "echo hi > made.txt", std::nullopt);
            ev::SessionEvent started = ev::ToolCallStarted{view};
            co_await emit(self, std::move(started));
            // The file is really written, in the session's working folder and between the start
            // and finish events, so there is a change to be found. The stream is a temporary and
            // is closed before the finish event goes out.
            std::ofstream(std::filesystem::path(self->params_.cwd) / "made.txt") << "hi\n";
            session::shell_tool::ToolOutcome outcome;
            outcome.status = "completed";
            outcome.result = Json{{"exitCode", 0}};
            ev::SessionEvent finished = ev::ToolCallFinished{view, outcome};
            co_await emit(self, std::move(finished));
            ev::AgentMessage answer;
            answer.final = true;
            answer.text = "done";
            ev::SessionEvent said = answer;
            co_await emit(self, std::move(said));
        } else if (text == "ask") {
            // These values come back in the test: 120 as the text "Timeout: 120 s." and "deletes"
            // as the policy reason.
            acp_session_events::PermissionInput question{"t1", "rm -rf build",
                                                         std::string("deletes"), 120, true};
            // Suspends the turn until the host answers or the prompt is aborted. An abort gives no
            // decision, so that case has to be tested before the value is read.
            auto decision = co_await self->hooks_.ask(question, abort);
            ev::AgentMessage answer;
            answer.final = true;
            answer.text = !decision ? "cancelled"
                          : *decision == acp_session_events::PermissionDecision::Reject ? "rejected"
                                                                                        : "allowed";
            ev::SessionEvent said = answer;
            co_await emit(self, std::move(said));
        } else if (text == "hang") {
            // Nothing but the cancel callback returned by send_prompt ends this wait.
            co_await abort.wait();
            end.stop = providers::StopReason::Cancelled;
            end.error = providers::ProviderError::make_cancelled();
            ev::SessionEvent cancelled = ev::RoundFinished{end};
            co_await emit(self, std::move(cancelled));
            result.send(std::unexpected(providers::ProviderError::make_cancelled()));
            // Leaves here because the shared ending below would emit a second finished event and
            // send a second result.
            co_return;
        }
        // A text without a script comes straight here, so its turn is just the user message,
        // running and finished.
        ev::SessionEvent ended = ev::RoundFinished{end};
        co_await emit(self, std::move(ended));
        result.send(acp_server::TurnResult{});
    }

    acp_live::SessionParams params_;
    acp_live::SessionHooks hooks_;
    asio::any_io_executor executor_;
    common::CancellationToken interrupted_;
    bool closed_ = false;
};

// Builds a server configuration whose sessions are all played by the scripted driver, with nothing
// but the sessions root and a version set besides.
acp_server::AcpServerConfig config_for(const std::filesystem::path& root) {
    acp_server::AcpServerConfig config;
    config.sessions_root = root;
    config.version_text = "0.1.0";
    acp_live::LiveConfig live;
    live.factory = [](acp_live::SessionParams params, acp_live::SessionHooks hooks,
                      common::CancellationToken)
        -> asio::awaitable<
            std::expected<std::shared_ptr<acp_live::SessionDriver>, providers::ProviderError>> {
        // The driver gets the executor this coroutine runs on, so its turns share it with the code
        // that creates the sessions.
        auto executor = co_await asio::this_coro::executor;
        std::shared_ptr<acp_live::SessionDriver> driver =
            std::make_shared<ScriptedDriver>(std::move(params), std::move(hooks), executor);
        co_return driver;
    };
    config.session_methods = acp_live::make_live_session_methods(std::move(live));
    return config;
}

// Numbers the requests from 1. A test that has to act while its request is still open takes an id
// from next itself and writes to the line client directly, so ids stay unique.
struct Client {
    LineClient& c;
    int next = 1;
    Json request(const std::string& method, Json params, std::vector<Json>* others = nullptr) {
        const int id = next++;
        c.send(
            Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}}
                .dump());
        // Lines that arrive before the matching response go to others. A test that passes null
        // does not get to see them.
        return c.read_response(id, others);
    }
};

// Keeps the order of arrival and drops the envelope. Replies and requests from the server are left
// out.
std::vector<Json> updates_of(const std::vector<Json>& lines) {
    std::vector<Json> out;
    for (const auto& l : lines) {
        if (l.value("method", "") == "session/update") out.push_back(l["params"]["update"]);
    }
    return out;
}

// Reads lines until an idle state update arrives.
std::vector<Json> read_until_idle(LineClient& c, std::vector<Json> lines = {}) {
    // Only newly read lines are tested. If the lines passed in already held the idle update, the
    // loop would wait for another one, so a caller must stop reading before that point.
    for (;;) {
        Json j = c.read_json();
        lines.push_back(j);
        if (j.value("method", "") == "session/update" &&
            j["params"]["update"].value("state", "") == "idle")
            return lines;
    }
}

TEST(LiveSessions, NewPromptPermissionResumeCancelCloseOverPipes) {
    TempDir root;
    TempDir work;
    InProcessServer server(config_for(root.path()));
    Client client{server.client()};
    auto init = client.request("initialize", Json{{"protocolVersion", 3}});
    ASSERT_TRUE(init.contains("result")) << init.dump();

    auto created = client.request(
        "session/new", Json{{"cwd", work.path().string()}, {"mcpServers", Json::array()}});
    ASSERT_TRUE(created.contains("result")) << created.dump();
    const std::string sid = created["result"]["sessionId"];
    EXPECT_EQ(sid.size(), 32u);
    EXPECT_EQ(created["result"]["availableCommands"], Json::array());

    // A prompt with one tracked shell call.
    std::vector<Json> lines;
    auto reply = client.request(
        "session/prompt",
        Json{{"sessionId", sid}, {"prompt", {{{"type", "text"}, {"text", "work"}}}}}, &lines);
    ASSERT_TRUE(reply["result"].contains("messageId")) << reply.dump();
    // The reply came before the end of the turn. The lines collected so far are passed on, so the
    // list below covers the turn from its first update.
    lines = read_until_idle(server.client(), lines);
    auto updates = updates_of(lines);
    std::vector<std::string> kinds;
    for (const auto& u : updates) kinds.push_back(u["sessionUpdate"]);
    // The driver sends two tool events, start and finish. The third tool update, at index 5,
    // carries only diffs, and neither it nor round_file_changes comes from the script: both are
    // added on the way to the client.
    EXPECT_EQ(kinds, (std::vector<std::string>{
                         "user_message", "session_info_update", "state_update", "tool_call_update",
                         "tool_call_update", "tool_call_update", "agent_message",
                         "round_file_changes", "session_info_update", "state_update"}));
    EXPECT_EQ(updates[0]["messageId"], reply["result"]["messageId"]);
    EXPECT_EQ(updates[5]["diffsOnly"], true);
    // The driver never reports the file it wrote, so its name here shows that the change was found
    // in the working folder.
    EXPECT_NE(updates[7].dump().find("made.txt"), std::string::npos);
    EXPECT_EQ(updates.back()["stopReason"], "end_turn");

    // A permission question answered allow, then one answered reject.
    for (const auto& [option, expected] : std::vector<std::pair<std::string, std::string>>{
             {"allow-once", "allowed"}, {"reject-once", "rejected"}}) {
        // The id is taken by hand because this prompt cannot run to its end until the test has
        // answered a question in between. Its reply is not checked and passes by in the loops
        // below.
        const int id = client.next++;
        server.client().send(Json{
            {"jsonrpc", "2.0"},
            {"id", id},
            {"method", "session/prompt"},
            {"params", {{"sessionId", sid}, {"prompt", {{{"type", "text"}, {"text", "ask"}}}}}}}
                                 .dump());
        Json question;
        for (;;) {
            Json j = server.client().read_json();
            if (j.value("method", "") == "session/request_permission") {
                question = j;
                break;
            }
        }
        EXPECT_EQ(question["params"]["description"], "Timeout: 120 s.");
        EXPECT_EQ(question["params"]["policyReason"], "deletes");
        EXPECT_EQ(question["params"]["subject"]["cwd"], work.path().string());
        EXPECT_EQ(question["params"]["options"].size(), 3u);
        // Read without a loop: the state change has to be the very next line after the question.
        const Json state = server.client().read_json();
        EXPECT_EQ(state["params"]["update"]["state"], "requires_action");
        // The answer repeats the id of the server's own request, which is separate from the ids
        // the client counts.
        server.client().send(
            Json{{"jsonrpc", "2.0"},
                 {"id", question["id"]},
                 {"result", {{"outcome", {{"outcome", "selected"}, {"optionId", option}}}}}}
                .dump());
        auto after = read_until_idle(server.client());
        // After the answer the state has to go back from requires_action to running before the
        // turn can end as idle.
        bool seen_running = false;
        bool seen_answer = false;
        for (const auto& u : updates_of(after)) {
            if (u.value("state", "") == "running") seen_running = true;
            if (u.value("sessionUpdate", "") == "agent_message" &&
                u.dump().find(expected) != std::string::npos) {
                seen_answer = true;
            }
        }
        EXPECT_TRUE(seen_running);
        EXPECT_TRUE(seen_answer) << expected;
    }

    // Cancel a hanging prompt with $/cancel_request.
    {
        const int id = client.next++;
        server.client().send(Json{
            {"jsonrpc", "2.0"},
            {"id", id},
            {"method", "session/prompt"},
            {"params", {{"sessionId", sid}, {"prompt", {{{"type", "text"}, {"text", "hang"}}}}}}}
                                 .dump());
        std::vector<Json> seen;
        // Waiting for the running state makes sure the cancel hits a turn in progress and not a
        // prompt that is still queued.
        for (;;) {  // the turn has begun once its user message is echoed
            Json j = server.client().read_json();
            seen.push_back(j);
            if (j.value("method", "") == "session/update" &&
                j["params"]["update"]["sessionUpdate"] == "state_update")
                break;
        }
        // This is a notification without an id, so it gets no answer of its own. It names the
        // prompt by its request id, and the prompt is what gets answered, with the cancel error.
        server.client().send(Json{
            {"jsonrpc", "2.0"}, {"method", "$/cancel_request"}, {"params", {{"requestId", id}}}}
                                 .dump());
        auto answer = server.client().read_response(id);
        EXPECT_EQ(answer["error"]["code"], -32800);
        EXPECT_EQ(answer["error"]["message"], "Request cancelled.");
    }

    // Resume of the live session replays nothing stored but repeats info and state.
    {
        std::vector<Json> others;
        auto resumed = client.request("session/resume",
                                      Json{{"sessionId", sid},
                                           {"cwd", work.path().string()},
                                           {"replayFrom", {{"type", "start"}}}},
                                      &others);
        ASSERT_TRUE(resumed.contains("result")) << resumed.dump();
        EXPECT_TRUE(resumed["result"].contains("lastUserMessageId"));
        auto u = updates_of(others);
        // Only the last three updates are fixed, as what comes before them depends on the
        // conversation. The size check has to stop the test here, since size() - 3 is unsigned and
        // would wrap around on a shorter list.
        ASSERT_GE(u.size(), 3u);
        EXPECT_EQ(u[u.size() - 3]["sessionUpdate"], "replay_complete");
        EXPECT_EQ(u[u.size() - 2]["sessionUpdate"], "session_info_update");
        EXPECT_EQ(u[u.size() - 1]["sessionUpdate"], "state_update");
        // The folder exists, but it is not the one this session works in, so the request is
        // refused for its cwd.
        auto bad = client.request("session/resume",
                                  Json{{"sessionId", sid}, {"cwd", root.path().string()}});
        EXPECT_EQ(bad["error"]["message"], "Invalid parameter: cwd.");
    }

    auto listed = client.request("session/list", Json::object());
    ASSERT_EQ(listed["result"]["sessions"].size(), 1u);
    EXPECT_EQ(listed["result"]["sessions"][0]["sessionId"], sid);
    EXPECT_EQ(listed["result"]["sessions"][0]["isSubagent"], false);

    EXPECT_EQ(client.request("session/close", Json{{"sessionId", sid}})["result"], Json::object());
    // A closed session is not reopened by a prompt. The error carries the id, so a host can tell
    // which session is gone.
    auto gone =
        client.request("session/prompt",
                       Json{{"sessionId", sid}, {"prompt", {{{"type", "text"}, {"text", "x"}}}}});
    EXPECT_EQ(gone["error"], Json({{"code", -32002},
                                   {"message", "Session not found."},
                                   {"data", {{"sessionId", sid}}}}));
    EXPECT_EQ(server.finish(), 0);
}

TEST(LiveSessions, ResumeOfSavedSessionReplaysItsConversation) {
    TempDir root;
    TempDir work;
    const std::string sid = "0123456789abcdef0123456789abcdef";
    // The folder name is the session id in lower case. It is written before the server starts, so
    // all that the server knows of this session comes from disk.
    const auto folder = root.path() / sid;
    std::filesystem::create_directories(folder / "scratch");
    std::ofstream(folder / "session.json")
        << Json{{"workspace", work.path().string()}, {"title", "Saved"}}.dump();
    // The system message takes no part in the replay: three messages are stored, and two appear
    // among the updates below.
    const Json messages = Json::array({Json{{"role", "system"}, {"content", "sys"}},
                                       Json{{"role", "user"}, {"content", "hello"}, {"id", "u1"}},
                                       Json{{"role", "assistant"}, {"content", "hi there"}}});
    std::ofstream(folder / "scratch" / "messages.json") << messages.dump();

    InProcessServer server(config_for(root.path()));
    Client client{server.client()};
    client.request("initialize", Json{{"protocolVersion", 3}});
    // The filter matches the workspace in the saved record, although the session is not live yet.
    auto listed = client.request("session/list", Json{{"cwd", work.path().string()}});
    ASSERT_EQ(listed["result"]["sessions"].size(), 1u) << listed.dump();
    EXPECT_EQ(listed["result"]["sessions"][0]["title"], "Saved");

    std::vector<Json> others;
    // The id is sent in upper case and has to find the lower-case folder. The updates then carry
    // the lower-case form, so a host must not expect its own spelling back.
    auto resumed = client.request("session/resume",
                                  Json{{"sessionId", "0123456789ABCDEF0123456789ABCDEF"},
                                       {"cwd", work.path().string()},
                                       {"replayFrom", {{"type", "start"}}}},
                                  &others);
    ASSERT_TRUE(resumed.contains("result")) << resumed.dump();
    std::vector<std::string> kinds;
    for (const auto& u : updates_of(others)) kinds.push_back(u["sessionUpdate"]);
    // No turn runs here. The two messages come from the saved file, then replay_complete separates
    // them from the present title and state.
    EXPECT_EQ(kinds, (std::vector<std::string>{"user_message", "agent_message", "replay_complete",
                                               "session_info_update", "state_update"}));
    for (const auto& l : others) EXPECT_EQ(l["params"]["sessionId"], sid);

    // An id of the wrong length is reported as a session that was not found, not as an invalid
    // parameter.
    auto short_id =
        client.request("session/resume", Json{{"sessionId", "abc"}, {"cwd", work.path().string()}});
    EXPECT_EQ(short_id["error"]["code"], -32002);
    auto bad_replay = client.request(
        "session/resume",
        Json{{"sessionId", sid}, {"cwd", work.path().string()}, {"replayFrom", {{"type", "end"}}}});
    EXPECT_EQ(bad_replay["error"]["message"], "Invalid parameter: replayFrom.");

    // Delete closes the live session and removes its folder.
    EXPECT_EQ(client.request("session/delete", Json{{"sessionId", sid}})["result"], Json::object());
    EXPECT_FALSE(std::filesystem::exists(folder));
    // An id that cannot name a session gets the same empty result, so a host may delete without
    // checking first.
    EXPECT_EQ(client.request("session/delete", Json{{"sessionId", "not-an-id"}})["result"],
              Json::object());
    EXPECT_EQ(server.finish(), 0);
}

TEST(LiveSessions, PromptChecks) {
    TempDir root;
    TempDir work;
    InProcessServer server(config_for(root.path()));
    Client client{server.client()};
    client.request("initialize", Json{{"protocolVersion", 3}});
    const std::string sid =
        client.request("session/new", Json{{"cwd", work.path().string()}})["result"]["sessionId"];
    // Holds a prompt request without its session id, which is known only at run time and is added
    // in the loop.
    struct Case {
        Json params;
        std::string message;
    };
    // Each case is wrong in one respect. "AA==" is valid base64 for a single zero byte, so the
    // cases that use it fail for their type, field or name and not for the data; "!!" is the one
    // that is not base64. Text made only of white space counts as empty. A retryMessageId beside a
    // prompt is refused even when that prompt is null.
    const std::vector<Case> cases{
        {Json{{"prompt", Json::array()}}, "Invalid parameter: prompt."},
        {Json{{"prompt", {{{"type", "text"}, {"text", "  \n"}}}}}, "Invalid parameter: prompt."},
        {Json{{"retryMessageId", "m"}, {"prompt", nullptr}}, "Invalid parameter: prompt."},
        {Json{{"idempotencyKey", ""}, {"prompt", {{{"type", "text"}, {"text", "a"}}}}},
         "Invalid parameter: idempotencyKey."},
        {Json{{"prompt", {{{"type", "image"}, {"mimeType", "image/gif"}, {"data", "AA=="}}}}},
         "Invalid parameter: mimeType."},
        {Json{{"prompt",
               {{{"type", "resource"},
                 {"resource", {{"mimeType", "application/pdf"}, {"data", "AA=="}}}}}}},
         "Invalid parameter: blob."},
        {Json{{"prompt",
               {{{"type", "image"},
                 {"mimeType", "image/png"},
                 {"data", "AA=="},
                 {"name", "a/b.png"}}}}},
         "Invalid parameter: name."},
        {Json{{"prompt", {{{"type", "image"}, {"mimeType", "image/png"}, {"data", "!!"}}}}},
         "Invalid parameter: attachment."},
        {Json{{"prompt", {{{"type", "video"}}}}}, "Invalid parameter: prompt."},
    };
    for (const auto& c : cases) {
        // The cases are constant, so the id goes into a copy.
        Json params = c.params;
        params["sessionId"] = sid;
        auto answer = client.request("session/prompt", params);
        EXPECT_EQ(answer["error"]["message"], c.message) << params.dump();
        EXPECT_EQ(answer["error"]["code"], -32602);
    }
    EXPECT_EQ(server.finish(), 0);
}

// Writes a session as the server expects to find it: the record beside a scratch folder that holds
// the conversation. Creating scratch also creates the session folder, so this has to come first.
void write_saved(const std::filesystem::path& folder, const Json& record, const Json& messages) {
    std::filesystem::create_directories(folder / "scratch");
    std::ofstream(folder / "session.json") << record.dump();
    std::ofstream(folder / "scratch" / "messages.json") << messages.dump();
}

TEST(LiveSessions, SubagentsAndInspection) {
    TempDir root;
    const std::string parent = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
    const std::string child = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";
    write_saved(root.path() / parent, Json{{"workspace", "/w"}},
                Json::array({Json{{"role", "system"}, {"content", "sys"}},
                             Json{{"role", "user"}, {"content", "p"}}}));
    // The child starts with a copy of its parent's talk. The message that opens with the "Forked
    // subagent" heading is the border: what stands before it is inherited, and that message with
    // all that follows is the child's own.
    write_saved(
        root.path() / child, Json{{"workspace", "/w"}, {"isSubagent", true}},
        Json::array(
            {Json{{"role", "system"}, {"content", "sys\nSubagent depth: 1."}},
             Json{{"role", "user"}, {"content", "inherited"}},
             Json{{"role", "assistant"}, {"content", "old"}},
             Json{{"role", "user"},
                  {"content",
                   "[Forked subagent \xC2\xB7 depth 1]\nThe conversation above is a snapshot of "
                   "the parent session for reference only. Do not continue the parent's user "
                   "conversation; focus only on the subtask below and return a concise answer "
                   "to the parent.\nsubtask"}},
             Json{{"role", "assistant"}, {"content", "answer"}}}));
    // The link is a file in the parent's scratch folder, named after the child. It is also the
    // source of the title "Sub task", as the child's own record has none.
    session::subagent_index::record_subagent_origin(root.path() / parent / "scratch",
                                                    root.path() / child, "Sub task");
    ASSERT_TRUE(std::filesystem::exists(root.path() / parent / "scratch" /
                                        ("subagent-" + child + ".json")));

    InProcessServer server(config_for(root.path()));
    Client client{server.client()};
    client.request("initialize", Json{{"protocolVersion", 3}});
    // Neither session has been resumed, so the list is built from the saved link alone, and the
    // child counts as not running.
    auto subagents = client.request("session/subagents", Json{{"sessionId", parent}});
    EXPECT_EQ(
        subagents["result"],
        Json({{"sessions", {{{"sessionId", child}, {"title", "Sub task"}, {"running", false}}}}}))
        << subagents.dump();

    // The ancestry has to name at least one subagent. An empty list does not mean the parent
    // itself.
    auto missing = client.request("session/inspect_subagent",
                                  Json{{"sessionId", parent}, {"ancestry", Json::array()}});
    EXPECT_EQ(missing["error"]["message"], "Invalid parameter: ancestry.");

    std::vector<Json> others;
    // The ancestry leads from the parent down to the session to show, here in a single step.
    auto inspected = client.request(
        "session/inspect_subagent",
        Json{{"sessionId", parent}, {"ancestry", {child}}, {"omitInherited", true}}, &others);
    EXPECT_EQ(inspected["result"], Json({{"title", "Sub task"}})) << inspected.dump();
    std::vector<std::string> texts;
    for (const auto& line : others) {
        // The request names the parent, but the updates are addressed to the child, so a host can
        // keep the two conversations apart.
        EXPECT_EQ(line["params"]["sessionId"], child);
        texts.push_back(line["params"]["update"].dump());
    }
    // Five messages are stored and two are left: the system message is not shown, the two before
    // the border are inherited, and the message with the subtask and the answer remain.
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_NE(texts[0].find("subtask"), std::string::npos);
    EXPECT_NE(texts[1].find("answer"), std::string::npos);

    auto listed = client.request("session/list", Json::object());
    ASSERT_EQ(listed["result"]["sessions"].size(), 2u);
    for (const auto& entry : listed["result"]["sessions"]) {
        // Compares each entry with its own id, so the order of the list does not matter. The
        // parent's record has no isSubagent field and counts as false.
        EXPECT_EQ(entry["isSubagent"], entry["sessionId"] == child);
    }
    EXPECT_EQ(client.request("session/list", Json{{"cursor", "x"}})["error"]["message"],
              "Invalid parameter: cursor.");
    EXPECT_EQ(server.finish(), 0);
}

TEST(LiveSessions, FileUrlPaths) {
    // The slash in front of the drive letter is dropped and the others become backslashes.
    EXPECT_EQ(acp_live::file_url_path("file:///C:/Work/a.txt"), "C:\\Work\\a.txt");
    // A host name turns into a network path that starts with two backslashes.
    EXPECT_EQ(acp_live::file_url_path("file://server/share/a.txt"), "\\\\server\\share\\a.txt");
    // Percent codes have to be decoded before the drive is looked for, since the colon itself
    // arrives as %3A. The case of the drive letter is kept.
    EXPECT_EQ(acp_live::file_url_path("file:///c%3A/My%20Files/a.txt"), "c:\\My Files\\a.txt");
    // Without a drive letter or a host there is no Windows path to give, so the result is empty
    // and not a guess.
    EXPECT_EQ(acp_live::file_url_path("file:///home/a.txt"), std::nullopt);
    EXPECT_EQ(acp_live::file_url_path("https://example.com/a"), std::nullopt);
}

}  // namespace
}  // namespace brelk::acp::testing
