/*
 * Feeds session events into an event pump and checks the JSON lines that come out, then does the
 * same for permission questions and for the replay of a stored conversation. Fixture wires a pump
 * to a session state, the state to an output, and the output to a writer that records the lines in
 * memory. Events are emitted one after another through run_coro, which returns when they are
 * handled, so the recorded lines can be read straight afterwards. A hook on the writer lets a test
 * react in the middle of an exchange, at the moment a given line is written. The replay test needs
 * none of this and calls a plain function.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <fstream>
#include <functional>
#include <mutex>

#include "brelk/acp/acp_session_events.hpp"
#include "brelk/common/blocking.hpp"
#include "run_coro.hpp"
#include "test_support.hpp"

namespace brelk::acp::testing {
namespace {

namespace ev = session::events;
using acp_session_events::AcpSessionState;
using acp_session_events::PermissionDecision;
using acp_session_events::PermissionInput;

// Keeps every written line; an optional hook sees each one as it is written.
class CaptureWriter : public rpc_wire::LineWriter {
  public:
    // Parses the bytes at once, so each write has to be one complete JSON value. The line is
    // stored before the hook runs, so a hook that looks at the recorded lines already finds it
    // there.
    boost::asio::awaitable<Status> write_line(std::string bytes,
                                              common::CancellationToken) override {
        Json line = Json::parse(bytes);
        std::function<void(const Json&)> hook;
        {
            std::lock_guard lock(mutex_);
            lines_.push_back(line);
            // The hook is copied under the lock and called after its release. Calling it with the
            // lock held would deadlock as soon as it read lines() or caused another write, because
            // std::mutex is not recursive.
            hook = hook_;
        }
        if (hook) hook(line);
        co_return Status{};
    }
    // Returns a copy, so a caller can walk the lines without holding the lock while more are
    // written.
    std::vector<Json> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    // Keeps just the update bodies of session/update, in written order. Requests and other
    // notifications are left out, so tests of permission questions read lines() instead. The lock
    // is taken inside lines(), and must not be taken here as well.
    std::vector<Json> updates() const {
        std::vector<Json> out;
        for (const auto& line : lines()) {
            if (line.value("method", "") == "session/update")
                out.push_back(line["params"]["update"]);
        }
        return out;
    }
    // Replaces the earlier hook. Lines already written are not passed to the new one.
    void set_hook(std::function<void(const Json&)> hook) {
        std::lock_guard lock(mutex_);
        hook_ = std::move(hook);
    }

  private:
    mutable std::mutex mutex_;
    std::vector<Json> lines_;
    std::function<void(const Json&)> hook_;
};

// The order of the members matters, because C++ initializes them in the order of declaration and
// destroys them in reverse. The state is built from the folders, the pool, the output and the
// tracker, so these must stand above it, and the pump must stand below it. The pool and the
// folders are thus still there when the fixture drops its pump and state.
struct Fixture {
    Fixture()
        : pool(2),
          writer(std::make_shared<CaptureWriter>()),
          output(std::make_shared<rpc_wire::RpcOutput>(writer, common::CancellationToken{})),
          tracker(
              WorkspaceTracker::for_workspace(workspace.path(), PreviewStore::create(), nullptr)),
          state(std::make_shared<AcpSessionState>("0123456789abcdef0123456789abcdef", folder.path(),
                                                  workspace.path().string(), output,
                                                  pool.executor(), tracker)),
          pump(std::make_shared<acp_session_events::SessionEventPump>(state)) {}

    TempDir workspace;
    TempDir folder;
    common::BlockingPool pool;
    std::shared_ptr<CaptureWriter> writer;
    std::shared_ptr<rpc_wire::RpcOutput> output;
    std::shared_ptr<WorkspaceTracker> tracker;
    std::shared_ptr<AcpSessionState> state;
    std::shared_ptr<acp_session_events::SessionEventPump> pump;
};

// An update without a sessionUpdate member becomes an empty string instead of being skipped, so it
// shows up in the compared list.
std::vector<std::string> kinds(const std::vector<Json>& updates) {
    std::vector<std::string> out;
    for (const auto& u : updates) out.push_back(u.value("sessionUpdate", ""));
    return out;
}

session::shell_tool::ToolCallView view_of(std::string id, std::string command) {
    return session::shell_tool::ToolCallView::shell(std::move(id), 1, std::move(command),
                                                    std::nullopt);
}

// The pump and the events are taken by value so that they live in the coroutine frame across
// suspensions. Each emit is awaited before the next one starts, which makes the order of the
// updates follow the order of the events.
boost::asio::awaitable<void> emit_all(std::shared_ptr<acp_session_events::SessionEventPump> pump,
                                      std::vector<ev::SessionEvent> events) {
    for (auto& event : events) {
        ev::SessionEvent local = std::move(event);
        co_await pump->emit(std::move(local));
    }
}

// Follows a whole round with one shell call that changes a file. The events go in two batches,
// because the file must be written between the start and the end of the call for the change to
// count as the call's.
TEST(SessionEventPump, RoundWithTrackedCallReportsChangesThenIdle) {
    Fixture f;
    const std::string call_id = "c0000000000000000000000000000001";
    auto view = view_of(call_id, "echo hi > a.txt");
    session::shell_tool::ToolOutcome outcome;
    outcome.status = "completed";
    outcome.result = Json{{"exitCode", 0}, {"stdout", ""}};
    ev::AgentMessage answer;
    answer.final = true;
    answer.text = "done";
    session::agent_loop::RoundOutcome end;
    end.stop = providers::StopReason::Answer;

    std::vector<ev::SessionEvent> first{ev::RoundRunning{}, ev::ToolCallStarted{view}};
    // Must be finished before a.txt is written: the start of the call is what the later state of
    // the workspace is compared with.
    run_coro(emit_all(f.pump, std::move(first)));
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the call is reported as finished.
    std::ofstream(f.workspace.path() / "a.txt") << "hi\n";
    std::vector<ev::SessionEvent> rest{ev::ToolCallFinished{view, outcome}, answer,
                                       ev::RoundFinished{end}};
    run_coro(emit_all(f.pump, std::move(rest)));

    const auto updates = f.writer->updates();
    // Three updates belong to the one call: its start, its end, and a separate one for the diffs.
    // The file changes of the round come after the answer, and the idle state comes last, so a
    // client that sees idle has everything from the round.
    EXPECT_EQ(kinds(updates),
              (std::vector<std::string>{"state_update", "tool_call_update", "tool_call_update",
                                        "tool_call_update", "agent_message", "round_file_changes",
                                        "session_info_update", "state_update"}));
    EXPECT_EQ(updates[0]["state"], "running");
    EXPECT_EQ(updates[1]["status"], "in_progress");
    EXPECT_EQ(updates[1]["title"], "echo hi > a.txt");
    // The title went out with the start of the call and is not sent again; a client has to merge
    // the updates by toolCallId.
    EXPECT_FALSE(updates[2].contains("title"));
    EXPECT_EQ(updates[2]["status"], "completed");
    EXPECT_EQ(updates[3]["diffsOnly"], true);
    EXPECT_EQ(updates[3]["toolCallId"], call_id);
    EXPECT_EQ(updates[4]["final"], true);
    EXPECT_EQ(updates[5].dump().find("a.txt") != std::string::npos, true);
    // No History event was sent in this test, so there is no title or time to report and the
    // update holds nothing but its kind.
    EXPECT_EQ(updates[6], Json({{"sessionUpdate", "session_info_update"}}));
    EXPECT_EQ(updates[7]["state"], "idle");
    EXPECT_EQ(updates[7]["stopReason"], "end_turn");
    for (const auto& line : f.writer->lines()) {
        EXPECT_EQ(line["params"]["sessionId"], "0123456789abcdef0123456789abcdef");
    }
}

// The cost is the sum over the session, not that of the last call. It is null before the first
// call and again once a call without a price is counted, since the sum is then no longer known.
TEST(SessionEventPump, ContextUsageCarriesTheSessionCost) {
    Fixture f;
    auto meter = std::make_shared<session::meter::Meter>();
    // The meter is read when the update is sent.
    const auto send_after = [&](std::optional<session::meter::CallUsage> call) {
        // All four events share this one meter, so the amounts add up from call to call.
        if (call) meter->add_usage(*call);
        ev::TurnUsage turn;
        turn.context_estimate = 110;
        turn.context_window = 1000;
        turn.round = meter;
        std::vector<ev::SessionEvent> events;
        events.push_back(std::move(turn));
        run_coro(emit_all(f.pump, std::move(events)));
    };
    send_after(std::nullopt);  // no call counted yet
    send_after(session::meter::CallUsage{100, std::nullopt, 10, 0.25, false});
    send_after(session::meter::CallUsage{100, std::nullopt, 10, 0.5, true});
    send_after(session::meter::CallUsage{100, std::nullopt, 10, std::nullopt, false});  // no price
    const auto updates = f.writer->updates();
    ASSERT_EQ(updates.size(), 4u);
    EXPECT_EQ(updates[0]["cost"], nullptr);
    EXPECT_EQ(updates[1]["cost"],
              Json({{"amount", 0.25}, {"currency", "USD"}, {"estimated", false}}));
    // 0.25 + 0.5 gives 0.75, and one estimated call is enough to mark the whole sum as estimated.
    // Both amounts are exact in binary, so comparing them for equality works.
    EXPECT_EQ(updates[2]["cost"],
              Json({{"amount", 0.75}, {"currency", "USD"}, {"estimated", true}}));
    // The 0.75 counted so far is not shown as a partial sum.
    EXPECT_EQ(updates[3]["cost"], nullptr);
    // Used and size come from context_estimate and context_window of the event.
    EXPECT_EQ(updates[1]["used"], 110);
    EXPECT_EQ(updates[1]["size"], 1000);
}

// Leaving out both the tool call and the answer leaves out round_file_changes too, while the
// session info and the final state are still sent. The failure appears in that final state as stop
// reason "error", with the provider's message and the code -32603.
TEST(SessionEventPump, RoundWithoutCallsOrAnswerSendsNoFileChanges) {
    Fixture f;
    session::agent_loop::RoundOutcome end;
    end.stop = providers::StopReason::Failure;
    end.error = providers::ProviderError::make("Model failed.");
    std::vector<ev::SessionEvent> events{ev::RoundRunning{}, ev::RoundFinished{end}};
    run_coro(emit_all(f.pump, std::move(events)));
    const auto updates = f.writer->updates();
    EXPECT_EQ(kinds(updates),
              (std::vector<std::string>{"state_update", "session_info_update", "state_update"}));
    EXPECT_EQ(updates[2]["stopReason"], "error");
    EXPECT_EQ(updates[2]["error"]["message"], "Model failed.");
    EXPECT_EQ(updates[2]["error"]["code"], -32603);
}

// The start and the end of a call must become one entry, not two. The title "ls" comes from the
// start, and the status and exit code from the end. The round is left unfinished so that its
// reports are looked at while it is still open.
TEST(SessionEventPump, ReportsOfOneCallMergeAndKeepDiffItems) {
    Fixture f;
    auto view = view_of("c0000000000000000000000000000002", "ls");
    session::shell_tool::ToolOutcome outcome;
    outcome.status = "failed";
    outcome.result = Json{{"exitCode", 2}};
    std::vector<ev::SessionEvent> events{ev::RoundRunning{}, ev::ToolCallStarted{view},
                                         ev::ToolCallFinished{view, outcome}};
    run_coro(emit_all(f.pump, std::move(events)));
    const common::CancellationToken never;
    // The permit is kept in a variable so that the lock stays held while the guarded state is read
    // below; dropping it at once would release the lock. The token is one that nobody cancels.
    auto permit = run_coro(f.state->lock().acquire(never));
    const auto& g = f.state->guarded();
    ASSERT_EQ(g.round_reports.size(), 1u);
    EXPECT_EQ(g.round_reports[0]["status"], "failed");
    EXPECT_EQ(g.round_reports[0]["title"], "ls");
    EXPECT_EQ(g.round_reports[0]["rawOutput"]["exitCode"], 2);
}

// Session info exists only once the conversation has a user message. The first history has just a
// system message, so it creates no info, sends nothing, and the title before it is lost.
TEST(SessionEventPump, SessionInfoFollowsTheConversation) {
    Fixture f;
    // A title before any session info is dropped.
    std::vector<ev::SessionEvent> events{ev::Title{"early"}};
    auto one = std::make_shared<const std::vector<Json>>(
        std::vector<Json>{Json{{"role", "system"}, {"content", "s"}}});
    events.push_back(ev::History{false, one, std::nullopt});
    run_coro(emit_all(f.pump, std::move(events)));
    EXPECT_TRUE(f.writer->updates().empty());
    EXPECT_FALSE(f.state->guarded().info);

    auto two = std::make_shared<const std::vector<Json>>(
        std::vector<Json>{Json{{"role", "system"}, {"content", "s"}},
                          Json{{"role", "user"}, {"content", "Fix the build"}, {"id", "u1"}}});
    std::vector<ev::SessionEvent> more{ev::History{false, two, std::nullopt}, ev::Title{"Renamed"}};
    run_coro(emit_all(f.pump, std::move(more)));
    const auto updates = f.writer->updates();
    // Two events lead to one update, which already carries the new title instead of "Fix the
    // build".
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0]["title"], "Renamed");
    // The user message has no timestamp, and the expected time is then the Unix epoch.
    EXPECT_EQ(updates[0]["updatedAt"], "1970-01-01T00:00:00.000000Z");
    EXPECT_EQ(f.state->guarded().last_user_message_id, "u1");
}

// The step has to run before the echo of the message is written. The test records how many lines
// exist when the step starts, and lets the step raise an event of its own.
TEST(SessionEventPump, UserMessageEchoRunsTheStepFirst) {
    Fixture f;
    auto two = std::make_shared<const std::vector<Json>>(std::vector<Json>{
        Json{{"role", "system"}, {"content", "s"}}, Json{{"role", "user"}, {"content", "Hello"}}});
    bool step_ran = false;
    // Starts at a value the test cannot reach by itself, so a step that never ran is not mistaken
    // for one that saw zero lines.
    std::size_t lines_at_step = 99;
    auto pump = f.pump;
    // A lambda coroutine reads its captures from the closure object, not from its own frame. The
    // closure and the locals it refers to must therefore live until the coroutine ends, which
    // holds here because run_coro returns before they go out of scope.
    ev::DeferredAction step = [&, pump]() -> boost::asio::awaitable<void> {
        step_ran = true;
        lines_at_step = f.writer->lines().size();
        // An event raised inside the step is handled, not deadlocked.
        ev::SessionEvent notice = ev::Notice{"step notice"};
        co_await pump->emit(std::move(notice));
    };
    run_coro(f.pump->user_message("m1", two, step));
    EXPECT_TRUE(step_ran);
    EXPECT_EQ(lines_at_step, 0u);
    const auto updates = f.writer->updates();
    // The notice from inside the step comes out as an agent_message ahead of the user message. The
    // session info follows the echo and takes its title from the text, "Hello".
    EXPECT_EQ(kinds(updates),
              (std::vector<std::string>{"agent_message", "user_message", "session_info_update"}));
    EXPECT_EQ(updates[1]["messageId"], "m1");
    EXPECT_EQ(updates[2]["title"], "Hello");
}

// --- permission requests -------------------------------------------------------------

TEST(PermissionRequests, ParamsFollowTheInput) {
    // Here the reason is blank, there is no timeout, and allowing always is not offered. The blank
    // reason must lead to no policyReason member at all, while the description stays present as an
    // empty string.
    PermissionInput input{"t1", "rm -rf build", std::string("  \t"), std::nullopt, false};
    auto params = acp_session_events::permission_params("s1", "/w", input);
    EXPECT_EQ(params["description"], "");
    EXPECT_EQ(params["allowAlways"], false);
    EXPECT_FALSE(params.contains("policyReason"));
    ASSERT_EQ(params["options"].size(), 2u);
    EXPECT_EQ(params["options"][0]["optionId"], "allow-once");
    EXPECT_EQ(params["options"][1]["optionId"], "reject-once");
    EXPECT_EQ(params["subject"], Json({{"type", "command"},
                                       {"command", "rm -rf build"},
                                       {"cwd", "/w"},
                                       {"toolCallId", "t1"}}));

    input.timeout_seconds = 120;
    input.allow_always = true;
    input.policy_reason = " deletes files";
    params = acp_session_events::permission_params("s1", "/w", input);
    EXPECT_EQ(params["description"], "Timeout: 120 s.");
    // The leading space is kept: blankness decides whether the reason is sent, but the text itself
    // is not trimmed.
    EXPECT_EQ(params["policyReason"], " deletes files");
    ASSERT_EQ(params["options"].size(), 3u);
    // The extra choice goes between allowing once and rejecting, so rejecting moves from index 1
    // to index 2. Clients should go by optionId, not by position.
    EXPECT_EQ(params["options"][1], Json({{"optionId", "allow-always"},
                                          {"name", "Always allow commands in this session"},
                                          {"kind", "allow_always"}}));
    EXPECT_EQ(params["title"], "Run this command?");
}

// Rejecting is the default. A command is allowed only by an exact option id inside a "selected"
// outcome, and "allow-always" counts only if it was offered. A wrong case, an underscore, a
// cancelled outcome, an empty object and no result at all lead to a rejection.
TEST(PermissionRequests, DecisionRules) {
    auto selected = [](const char* option) {
        return std::optional<Json>(
            Json{{"outcome", {{"outcome", "selected"}, {"optionId", option}}}});
    };
    struct Case {
        std::optional<Json> result;
        bool offered;
        PermissionDecision expected;
    };
    const std::vector<Case> cases{
        {selected("allow-once"), false, PermissionDecision::AllowOnce},
        {selected("allow-always"), true, PermissionDecision::AllowAlways},
        {selected("allow-always"), false, PermissionDecision::Reject},
        {selected("allow_once"), true, PermissionDecision::Reject},
        {selected("Allow-Once"), true, PermissionDecision::Reject},
        {selected("reject-once"), true, PermissionDecision::Reject},
        {Json{{"outcome", {{"outcome", "cancelled"}}}}, true, PermissionDecision::Reject},
        {Json::object(), true, PermissionDecision::Reject},
        {std::nullopt, true, PermissionDecision::Reject},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(acp_session_events::decide_permission(c.result, c.offered), c.expected)
            << (c.result ? c.result->dump() : "none");
    }
}

// The hook answers while the question is still being written, before the state update that follows
// it. An answer this early must not be lost, and the pair requires_action then running must still
// be sent in full.
TEST(PermissionRequests, AnsweredQuestionReportsRequiresActionThenRunning) {
    Fixture f;
    f.writer->set_hook([&f](const Json& line) {
        if (line.value("method", "") == "session/request_permission") {
            // The question's id is made at run time, so it is taken from the written line; the
            // answer finds its waiter by it.
            f.output->resolve(
                line["id"].get<std::string>(),
                Json{{"outcome", {{"outcome", "selected"}, {"optionId", "allow-once"}}}});
        }
    });
    PermissionInput input{"t1", "make", std::nullopt, std::nullopt, true};
    auto result =
        run_coro(acp_session_events::ask_permission(f.state, input, common::CancellationToken{}));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, PermissionDecision::AllowOnce);
    const auto lines = f.writer->lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0]["method"], "session/request_permission");
    EXPECT_EQ(lines[0]["id"].get<std::string>().size(), 32u);
    EXPECT_EQ(lines[1]["params"]["update"]["state"], "requires_action");
    EXPECT_EQ(lines[2]["params"]["update"]["state"], "running");
    EXPECT_EQ(f.state->guarded().last_state_update["state"], "running");
}

// Cancels the run while the question is open. The caller then gets an error marked as cancelled
// instead of a decision, and the client is told to withdraw the question.
TEST(PermissionRequests, CancelledRunWithdrawsTheQuestion) {
    Fixture f;
    common::CancellationToken cancel;
    // The token is captured by copy, and cancelling the copy cancels the run as well. The trigger
    // is the requires_action update, so the question itself has already been written by then.
    f.writer->set_hook([cancel](const Json& line) {
        // Each step falls back to an empty object or string, so lines without params or update
        // pass through without an exception.
        if (line.value("params", Json::object())
                .value("update", Json::object())
                .value("state", "") == "requires_action") {
            cancel.cancel();
        }
    });
    PermissionInput input{"t1", "make", std::nullopt, std::nullopt, false};
    auto result = run_coro(acp_session_events::ask_permission(f.state, input, cancel));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, "Session cancelled.");
    EXPECT_TRUE(result.error().cancelled);
    const auto lines = f.writer->lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2]["method"], "$/cancel_request");
    // The withdrawal is a notification, so it has no id of its own and names the question through
    // requestId. It takes the third place, where an answered question has the running state.
    EXPECT_EQ(lines[2]["params"]["requestId"], lines[0]["id"]);
    EXPECT_FALSE(lines[2].contains("id"));
    // The waiting entry must be gone too, or an abandoned question would stay in the table of the
    // output.
    EXPECT_EQ(f.output->pending_count(), 0u);
}

// --- replay ------------------------------------------------------------------------------

Json shell_call(const std::string& id, const std::string& command) {
    // The arguments are JSON text inside a string, as in a stored chat message, not a nested
    // object; hence the inner dump.
    return Json{
        {"id", id},
        {"type", "function"},
        {"function", {{"name", "shell"}, {"arguments", Json{{"command", command}}.dump()}}}};
}

// Eleven messages become seven updates. The system message, the entry that is not an object, and
// the assistant message with empty text add no message update. A call is reported together with
// its result, so "e" without a result and the result "zz" without a call are both left out.
TEST(ReplayUpdates, ConversationBecomesUpdatesInOrder) {
    const std::vector<Json> messages{
        Json{{"role", "system"}, {"content", "sys"}},
        Json{{"role", "user"}, {"content", "first"}, {"id", "u1"}},
        Json{{"role", "user"}, {"content", "again"}, {"id", "u1"}},
        Json{{"role", "assistant"},
             {"content", ""},
             {"tool_calls",
              Json::array({shell_call("a", "true"), shell_call("b", "x"), shell_call("c", "y"),
                           shell_call("d", "z"), shell_call("e", "never")})}},
        Json{{"role", "tool"}, {"tool_call_id", "a"}, {"content", R"({"exitCode":0})"}},
        Json{{"role", "tool"}, {"tool_call_id", "b"}, {"content", "not json"}},
        Json{{"role", "tool"},
             {"tool_call_id", "c"},
             {"content", R"({"exitCode":0,"timedOut":true})"}},
        Json{{"role", "tool"},
             {"tool_call_id", "d"},
             {"content", R"({"error":"The user declined this command."})"}},
        Json{{"role", "tool"}, {"tool_call_id", "zz"}, {"content", R"({"exitCode":0})"}},
        Json{{"role", "assistant"},
             {"content", "All done"},
             {"model", "m1"},
             {"timestamp", "2026-01-01T00:00:00.000000Z"}},
        Json("not an object"),
    };
    const auto updates = acp_updates::replay_updates(messages);
    ASSERT_EQ(kinds(updates),
              (std::vector<std::string>{"user_message", "user_message", "tool_call_update",
                                        "tool_call_update", "tool_call_update", "tool_call_update",
                                        "agent_message"}));
    EXPECT_EQ(updates[0]["messageId"], "u1");
    // The second message repeats the id u1, so it is given a different one; message ids must stay
    // unique for the client.
    EXPECT_NE(updates[1]["messageId"], "u1");
    EXPECT_EQ(updates[2]["status"], "completed");
    EXPECT_EQ(updates[2]["toolCallId"], "a");
    EXPECT_EQ(updates[2]["title"], "true");
    // A result that is not JSON counts as a failure, and its text is kept by wrapping it in an
    // object.
    EXPECT_EQ(updates[3]["status"], "failed");
    EXPECT_EQ(updates[3]["rawOutput"], Json({{"text", "not json"}}));
    // The exit code is 0, but timedOut takes precedence over it.
    EXPECT_EQ(updates[4]["status"], "failed");
    // A command the user declined is told apart from one that failed.
    EXPECT_EQ(updates[5]["status"], "cancelled");
    EXPECT_EQ(updates[6]["model"], "m1");
    EXPECT_EQ(updates[6]["timestamp"], "2026-01-01T00:00:00.000000Z");
}

}  // namespace
}  // namespace brelk::acp::testing
