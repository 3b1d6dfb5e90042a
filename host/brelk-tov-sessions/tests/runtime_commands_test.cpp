// A session's commands and turns against the scripted fake agent.
#include "brelk/tov_sessions/runtime_commands.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "agent_rig.hpp"
#include "brelk/tov_contracts/local.hpp"
#include "brelk/tov_contracts/tov_text.hpp"
#include "brelk/tov_sessions/runtime_agent.hpp"
#include "brelk/tov_sessions/runtime_turns.hpp"
#include "feed_test_support.hpp"

namespace brelk::sessions::runtime {
namespace {

using namespace sessions::testing;
namespace asio = boost::asio;

// Answers of the fake agent by method, enough to start, resume, prompt and close. Most tests vary
// only the prompt entry; the others change single methods in the returned object.
Json script(Json prompt = Json{{"result", Json::object()}}) {
    return Json{{"methods",
                 {{"session/resume", {{"result", Json::object()}}},
                  {"session/new", {{"result", {{"sessionId", "agent-1"}}}}},
                  {"session/close", {{"result", Json::object()}}},
                  {"session/prompt", std::move(prompt)}}}};
}

// Leaves a prompt unanswered, which keeps its request open for as long as a test needs a message
// in flight.
const Json kNoAnswer{{"noAnswer", true}};

// Key and text stay unset when not given. The refusal tests rely on that to send commands with a
// part missing.
SessionCommand command(std::string action, std::optional<std::string> key = std::nullopt,
                       std::optional<std::string> text = std::nullopt) {
    SessionCommand c = SessionCommand::empty();
    c.action = std::move(action);
    c.key = std::move(key);
    c.text = std::move(text);
    return c;
}

// Looks the text up by its key, so the tests compare whole errors without repeating the wording.
CommandError refusal(std::string_view key) {
    return CommandError::refusal(tov::tov_text::text(key));
}

// A message as it stands in the queue, for tests that put it there by hand and so pass by the
// checks of the send command.
tov::PendingMessage queued(std::string key, std::string text = "hi") {
    tov::PendingMessage m;
    m.key = std::move(key);
    m.text = std::move(text);
    return m;
}

// A rig whose sessions go on with their next queued message after each turn, and
// whose model resolution is counted.
struct Turns {
    // The callbacks are set while rig is being built, before its executor can be asked for. They
    // hold a shared pointer to an empty executor, which the constructor's body fills in once rig
    // exists. more runs last, so a test can replace either default callback.
    explicit Turns(Json agent_script = script(), tov::SessionView view = session_view(),
                   std::function<void(SessionEnvironment&)> more = {})
        : rig(std::move(agent_script), std::move(view), [this, more](SessionEnvironment& env) {
              env.start_next_message = [executor = executor](const SessionHandle& h) {
                  after_turn_task(*executor, h);
              };
              env.resolve_model = [resolves = resolves](const std::optional<tov::ModelChoice>&) {
                  ++*resolves;
                  return std::expected<AgentOptions, ModelFailure>(AgentOptions::defaults());
              };
              if (more) more(env);
          }) {
        *executor = rig.io.executor();
    }
    // The agent's session is closed while rig and its io still exist, since the coroutine runs on
    // them.
    ~Turns() { rig.io.run(close_agent_session(*rig.handle)); }

    // Runs one command to its end on the rig's io. The mode tells how long it may wait for another
    // command of the session; by default it waits until its turn comes.
    CommandOutcome run(SessionCommand c, LockMode mode = LockMode::wait) {
        return rig.io.run(execute_command(*rig.handle, std::move(c), mode));
    }
    // A test that keeps the returned lock in a variable does so in braces or at its end, so that
    // the lock is gone before the next command runs.
    SessionHandle::Locked lock() { return rig.handle->lock(); }
    std::vector<Json> prompts() const { return rig.sent("session/prompt"); }
    // Returns once every line the host wrote so far has reached the agent: a notice
    // written now is logged after them.
    void settle() {
        // The wait is for one notice more than settle() has sent so far; otherwise an earlier
        // notice would end it at once. Both assertions leave settle() before the count goes up.
        ASSERT_TRUE(rig.io.run(send_notice(*rig.handle, "mark", false)));
        ASSERT_TRUE(received("session/notice", notices_ + 1));
        ++notices_;
    }
    // Waits (each line at most 10 s) until the agent received `count` lines of `method`.
    // The line count is read before the lines are searched, so a line logged in
    // between ends the wait at once instead of being waited for as the next one.
    bool received(std::string_view method, std::size_t count) const {
        for (;;) {
            const std::size_t logged = rig.agent.log().lines.size();
            if (rig.sent(method).size() >= count) return true;
            // Waits for one more line than was logged before the search. If none comes in time,
            // the lines are searched once more, so a match that arrived at the last moment still
            // counts.
            if (!rig.agent.wait_for_lines(logged + 1)) return rig.sent(method).size() >= count;
        }
    }
    // The methods of the host's lines in the order the agent received them ("" for replies).
    std::vector<std::string> methods() const {
        std::vector<std::string> found;
        for (const std::string& line : rig.agent.log().lines) {
            // Parsing without exceptions turns a line that is not JSON into a value that is no
            // object. It is listed as "" and keeps its place in the order.
            const Json message = Json::parse(line, nullptr, false);
            found.push_back(message.is_object() ? message.value("method", std::string())
                                                : std::string());
        }
        return found;
    }
    // Replies the host wrote to the agent's own requests.
    std::vector<Json> replies() const {
        std::vector<Json> found;
        for (const std::string& line : rig.agent.log().lines) {
            Json message = Json::parse(line, nullptr, false);
            // A message without a method is an answer, so what is left are the host's replies to
            // requests the agent made.
            if (message.is_object() && !message.contains("method"))
                found.push_back(std::move(message));
        }
        return found;
    }
    void start_agent() {
        // Starts the agent without a prompt, for tests that need it running while nothing is
        // queued.
        ASSERT_TRUE(rig.io.run(ensure_agent(*rig.handle, AgentOptions::defaults())).has_value());
    }

    // This and resolves are declared before rig because rig's constructor already hands them to
    // the callbacks. Moved below it, they would not exist yet at that point.
    std::shared_ptr<asio::any_io_executor> executor = std::make_shared<asio::any_io_executor>();
    // Counts how often a model was resolved, which shows whether a refusal came before or after
    // that step.
    std::shared_ptr<std::atomic<int>> resolves = std::make_shared<std::atomic<int>>(0);
    AgentRig rig;

  private:
    // Notices sent by settle(), which must be the one sender of notices in a test for its count to
    // be right.
    std::size_t notices_ = 0;
};

// The agent leaves the prompt open, so the second send finds the first one still in flight. It
// succeeds, but neither queues nor sends anything.
TEST(SessionCommands, RepeatedSendQueuesOnceAndSendsOnePrompt) {
    Turns t(script(kNoAnswer));
    SessionCommand send = command("send", "k1", "build it");
    const auto first = t.run(send);
    ASSERT_TRUE(first.result.has_value()) << first.result.error().message;
    EXPECT_TRUE(first.changed);
    const auto again = t.run(send);
    EXPECT_TRUE(again.result.has_value());
    // A message stays in the queue while its prompt is open, so one entry here is the message in
    // flight and not a second copy.
    EXPECT_EQ(t.lock()->view.pending.size(), 1u);
    ASSERT_TRUE(t.received("session/prompt", 1));
    const Json prompt = t.prompts().front();
    EXPECT_EQ(prompt["params"]["idempotencyKey"], "k1");
    EXPECT_EQ(prompt["params"]["sessionId"], "agent-1");
    EXPECT_EQ(prompt["params"]["prompt"], Json::array({{{"type", "text"}, {"text", "build it"}}}));
    // A new message goes out with its text. The retry id is for messages the agent already stores.
    EXPECT_FALSE(prompt["params"].contains("retryMessageId"));
    auto s = t.lock();
    EXPECT_TRUE(s->prompt_in_flight);
    // The request's id is kept under the message's key; withdrawing the message uses it to cancel
    // the right request.
    EXPECT_EQ(s->in_flight_requests.at("k1"), prompt["id"].get<std::uint64_t>());
    EXPECT_TRUE(s->view.pending.front().hook_chain_id.has_value());
}

// A session shut down while its agent streams a round keeps every row the
// agent's messages wrote, with its search entry.
TEST(SessionCommands, ShutdownInTheMiddleOfARoundKeepsEveryRow) {
    // Tied to the group size, so that the round writes more than three groups' worth of rows even
    // if that constant changes.
    constexpr int kMessages = 3 * feed_db::FeedDb::kMinGroupRows + 50;
    Json before = Json::array({state_update("running")});
    for (int n = 0; n < kMessages; ++n)
        before.push_back(agent_message("streamed step " + std::to_string(n)));
    // The messages come before an answer that is never given, so the shutdown below meets a round
    // that is still open.
    Turns t(script(Json{{"before", std::move(before)}, {"noAnswer", true}}));
    ASSERT_TRUE(t.run(command("send", "k1", "go")).result.has_value());
    ASSERT_TRUE(t.rig.wait_until([](const Session& s) { return s.view.count >= kMessages; }));
    // Taken before the shutdown and compared with the disk after it. It may be above kMessages, as
    // the wait asks for at least that many.
    const std::int64_t rows = t.rig.view().count;
    EXPECT_TRUE(t.run(command("shutdown")).result.has_value());
    // A connection of its own sees only what was committed, so rows that were still held in memory
    // would be missing from these counts.
    auto db = raw_connection(t.lock()->feed->database_path());
    EXPECT_EQ(integer(db, "SELECT count(*) FROM rows"), rows);
    EXPECT_EQ(integer(db, "SELECT count(*) FROM rows_search"), rows);
    // The inner quotes make this a phrase search, which matches the streamed rows and no others.
    // It shows that the text was indexed as well as stored.
    EXPECT_EQ(integer(db, "SELECT count(*) FROM rows_fts WHERE rows_fts MATCH '\"streamed step\"'"),
              kMessages);
}

// Each refusal is checked by its whole error, and at the end the session must look untouched: no
// rows, no error in the view and no prompt.
TEST(SessionCommands, RefusalsChangeNothing) {
    Turns t;
    // A text of nothing but white space counts as empty.
    EXPECT_EQ(t.run(command("send", "k1", " \n ")).result.error(), refusal("EmptyMessage"));
    EXPECT_EQ(*t.resolves, 0);  // refused before the model is looked at
    EXPECT_EQ(t.run(command("send", std::nullopt, "x")).result.error(),
              refusal("MissingMessageKey"));
    EXPECT_EQ(t.run(command("dance")).result.error(), refusal("UnknownSessionCommand"));
    EXPECT_EQ(t.run(command("model")).result.error(), refusal("SelectAProvider"));
    EXPECT_EQ(t.run(command("permission-mode")).result.error(), refusal("UnknownResponse"));
    EXPECT_EQ(t.run(command("answer", "q1", "maybe")).result.error(), refusal("UnknownResponse"));
    EXPECT_EQ(t.run(command("editPending", "nope", "x")).result.error(), refusal("NoLongerQueued"));
    EXPECT_EQ(t.run(command("sendNow", "nope")).result.error(), refusal("NoLongerQueued"));
    // The retry has a message to send but is refused because the session runs. Once idle it is
    // refused for the other reason: the key "other" does not match the held "k0".
    t.lock()->view.state = "running";
    t.lock()->view.retry_message = queued("k0");
    EXPECT_EQ(t.run(command("retry")).result.error(), refusal("ThisRequestCanNoLongerBe"));
    t.lock()->view.state = "idle";
    EXPECT_EQ(t.run(command("retry", "other")).result.error(), refusal("ThisRequestCanNoLongerBe"));
    EXPECT_TRUE(t.rig.rows().empty());
    EXPECT_FALSE(t.lock()->view.error.has_value());
    EXPECT_TRUE(t.prompts().empty());
}

// The archived check comes before the verb is looked at, so even the unknown "dance" is told that
// the session is archived. Only release and shutdown are seen to pass.
TEST(SessionCommands, ArchivedAndDeletedSessionsRefuse) {
    Turns t;
    t.lock()->view.archived = true;
    for (const char* verb :
         {"send", "model", "retry", "answer", "open", "seen", "cancel", "withdraw", "dance"}) {
        SCOPED_TRACE(verb);
        EXPECT_EQ(t.run(command(verb, "k", "x")).result.error(), refusal("TheSessionIsArchived"));
    }
    EXPECT_TRUE(t.run(command("release")).result.has_value());
    EXPECT_TRUE(t.run(command("shutdown")).result.has_value());
    // Deleted goes further than archived: release, which was allowed a moment ago, is now refused
    // as well.
    t.lock()->deleted = true;
    const std::size_t published = t.rig.recorded->views.size();
    EXPECT_EQ(t.run(command("release")).result.error(), refusal("TheSessionWasDeleted"));
    EXPECT_EQ(t.rig.recorded->views.size(), published);  // a deleted session is never published
}

// The two modes that do not wait for long are for automatic sends. When the session is busy they
// report success with changed as false, so the caller can tell that nothing was queued.
TEST(SessionCommands, AutomaticSendLeavesABusySessionAlone) {
    Turns t;
    t.lock()->view.pending = {queued("q1")};
    t.lock()->view.state = "running";
    for (LockMode mode : {LockMode::try_once, LockMode::at_most_250ms}) {
        const auto outcome = t.run(command("send", "auto", "tick"), mode);
        EXPECT_TRUE(outcome.result.has_value());
        EXPECT_FALSE(outcome.changed);
    }
    EXPECT_EQ(t.lock()->view.pending.size(), 1u);
    // Holds the session's command lock while the view is idle and empty, so now the lock alone can
    // stop the sends. It is released before t is destroyed, because it was declared after it.
    auto held = t.rig.handle->commands().try_acquire();
    t.lock()->view.pending.clear();
    t.lock()->view.state = "idle";
    EXPECT_FALSE(t.run(command("send", "auto", "tick"), LockMode::try_once).changed);
    EXPECT_FALSE(t.run(command("send", "auto", "tick"), LockMode::at_most_250ms).changed);
    EXPECT_TRUE(t.lock()->view.pending.empty());
}

// Permission answers and the always-allow mode pass two gates: the workspace must be trusted, and
// the session must not be busy.
TEST(SessionCommands, AnswersPermissionsAndModes) {
    // The callbacks refer to this and to remembered by reference. Both are declared before t, so
    // they outlive the session that calls them.
    bool trusted = false;
    std::vector<std::pair<std::string, bool>> remembered;
    Turns t(script(), session_view(), [&](SessionEnvironment& env) {
        env.allow_always_check = [&trusted](const tov::SessionView&) { return trusted; };
        env.permission_mode_changed = [&remembered](const std::string& p, bool on) {
            remembered.emplace_back(p, on);
        };
    });
    SessionCommand mode = command("permission-mode");
    mode.enabled = true;
    EXPECT_EQ(t.run(mode).result.error(), refusal("WorkspaceTrustRequired"));
    // The question itself offers "allow-always" (the last field), so the refusal below comes from
    // the missing trust and not from the options.
    t.lock()->view.question = tov::Permission{"q2", "ls", "/", "", 0, std::nullopt, true};
    EXPECT_EQ(t.run(command("answer", "q2", "allow-always")).result.error(),
              refusal("WorkspaceTrustRequired"));
    trusted = true;
    t.lock()->view.state = "running";
    // With trust given, the mode still cannot change during a round.
    EXPECT_EQ(t.run(mode).result.error(), refusal("PermissionModeBusy"));
    t.lock()->view.state = "idle";

    // An answer to an older question is dropped without a word to the agent.
    t.start_agent();
    // "q1" is not the open question. The answer is accepted without an error, as it may just have
    // come too late, and "q2" stays open.
    EXPECT_TRUE(t.run(command("answer", "q1", "allow-once")).result.has_value());
    EXPECT_EQ(t.lock()->view.question->id, "q2");
    // The open question is taken away before the mode is switched, so there is nothing the session
    // could answer by itself.
    t.lock()->view.question.reset();
    const auto changed = t.run(mode);
    ASSERT_TRUE(changed.result.has_value());
    EXPECT_TRUE(changed.changed);
    EXPECT_TRUE(t.lock()->view.allow_always);
    EXPECT_EQ(remembered, (std::vector<std::pair<std::string, bool>>{{"/work/app", true}}));
    // Without this an unwanted reply could still be on its way when the log is read, and the check
    // for none would pass too early.
    t.settle();
    EXPECT_TRUE(t.replies().empty());
}

// A hook's question is not answered over the agent's connection, which does not even exist here,
// but by calling the function stored with it.
TEST(SessionCommands, AHookQuestionIsAnsweredThroughItsResponder) {
    Turns t;
    auto chosen = std::make_shared<std::vector<std::string>>();
    std::int32_t row = 0;
    {
        auto s = t.lock();
        s->view.state = "requires_action";
        s->view.active_hook_name = "review";
        // The question carries the index of its permission row, so that the answer can be written
        // into that row later.
        row = s->add_feed_row("permission", "ls\n/\n");
        const tov::Permission question{"q1", "ls", "/", "", row, std::nullopt, false};
        s->view.question = question;
        // The function shares ownership of the list, so what it records can be read after the
        // session has dropped the question.
        s->hook_question = HookQuestion{
            question, [chosen](std::string option) { chosen->push_back(std::move(option)); }};
    }
    EXPECT_TRUE(t.run(command("answer", "q2", "allow-once")).result.has_value());
    EXPECT_TRUE(chosen->empty());
    // This question was made without "allow-always", so the option is refused and the question
    // stays open for the next answer.
    EXPECT_EQ(t.run(command("answer", "q1", "allow-always")).result.error(),
              refusal("UnknownResponse"));

    EXPECT_TRUE(t.run(command("answer", "q1", "reject-once")).result.has_value());
    EXPECT_EQ(*chosen, std::vector<std::string>{"reject-once"});
    auto s = t.lock();
    // The hook goes on once it has its answer, so the session returns to running_hook and not to
    // idle.
    EXPECT_EQ(s->view.state, "running_hook");
    EXPECT_FALSE(s->hook_question);
    EXPECT_FALSE(s->view.question);
    EXPECT_EQ(s->feed->read_rows(row, 1).at(0).status, "reject-once");
}

// The prompt is left unanswered, so there is still a request to cancel when the message is
// withdrawn.
TEST(SessionCommands, WithdrawingAPromptInFlightCancelsItsRequest) {
    Turns t(script(kNoAnswer));
    ASSERT_TRUE(t.run(command("send", "k1", "long job")).result.has_value());
    ASSERT_TRUE(t.received("session/prompt", 1));
    const auto id = t.prompts().front()["id"];
    ASSERT_TRUE(id.is_number_unsigned());
    ASSERT_TRUE(t.run(command("withdraw", "k1")).result.has_value());
    ASSERT_TRUE(t.received("$/cancel_request", 1));
    // The cancellation names the id of the prompt's request and not the message's key, which
    // belongs to the host's own queue.
    EXPECT_EQ(t.rig.sent("$/cancel_request").front()["params"], (Json{{"requestId", id}}));
    auto s = t.lock();
    EXPECT_TRUE(s->view.pending.empty());
    // The session forgets the request without waiting for the agent to confirm.
    EXPECT_TRUE(s->in_flight_requests.empty());
}

// The finished row is 5. A user who has seen up to row 4 has not seen it and the notice stays; an
// offset of 5 reaches it and clears it.
TEST(SessionCommands, SeenClearsOnlyAFinishedRowTheUserHasSeen) {
    Turns t;
    t.lock()->view.finished = tov::Attention{"/work/app", "s1", 5, "end_turn", {}, {}, {}};
    SessionCommand seen = command("seen");
    seen.offset = 4;
    EXPECT_TRUE(t.run(seen).result.has_value());
    EXPECT_TRUE(t.lock()->view.finished.has_value());
    seen.offset = 5;
    EXPECT_TRUE(t.run(seen).result.has_value());
    EXPECT_FALSE(t.lock()->view.finished.has_value());
}

TEST(SessionTurns, RequiresActionHoldsTheQueueUntilTheSessionIsIdle) {
    Turns t;
    // The agent runs already, so the prompt is held back by the session's state and not by a
    // missing connection.
    t.start_agent();
    t.lock()->view.state = "requires_action";
    ASSERT_TRUE(t.run(command("send", "k1", "next")).result.has_value());
    // Proves that the prompt was not sent, rather than just not yet logged.
    t.settle();
    EXPECT_TRUE(t.prompts().empty());
    EXPECT_EQ(t.lock()->view.pending.size(), 1u);
    t.lock()->view.state = "idle";
    // Called by hand in place of the end of a turn, which is what starts the queue again.
    t.rig.io.run(after_turn(*t.rig.handle));
    ASSERT_TRUE(t.received("session/prompt", 1));
    EXPECT_EQ(t.prompts().front()["params"]["idempotencyKey"], "k1");
}

TEST(SessionTurns, QueuedMessagesGoOneAfterAnother) {
    // The first prompt (request 3, after "initialize" and "session/resume") is
    // answered only when the host's notice arrives: the round ends, then the reply.
    Json agent = script(Json::array({kNoAnswer, Json{{"result", Json::object()}}}));
    // The notice handler ends the round before it answers request 3. The order shows that the
    // queue waits for the prompt's reply and not just for the idle state.
    agent["methods"]["session/notice"] = Json{
        {"after", Json::array({state_update("running"), state_update("idle", "end_turn"),
                               Json{{"jsonrpc", "2.0"}, {"id", 3}, {"result", Json::object()}}})}};
    Turns t(agent);
    ASSERT_TRUE(t.run(command("send", "k1", "first")).result.has_value());
    ASSERT_TRUE(t.run(command("send", "k2", "second")).result.has_value());
    {
        // Both messages are listed, but only k1 has a request: the second is queued and not sent
        // beside the first.
        auto s = t.lock();
        EXPECT_EQ(s->view.pending.size(), 2u);
        EXPECT_EQ(s->in_flight_requests.size(), 1u);
        EXPECT_TRUE(s->in_flight_requests.contains("k1"));
    }
    // Sends the one notice that lets the agent end the first round.
    t.settle();
    ASSERT_TRUE(t.received("session/prompt", 2));
    const auto prompts = t.prompts();
    EXPECT_EQ(prompts[0]["id"], 3);
    EXPECT_EQ(prompts[0]["params"]["idempotencyKey"], "k1");
    EXPECT_EQ(prompts[1]["params"]["idempotencyKey"], "k2");
    // The second waited for the first reply, which the agent sent only after the notice:
    // the agent received the notice before the second prompt.
    const auto methods = t.methods();
    const auto notice = std::ranges::find(methods, "session/notice");
    // The inner search finds the first prompt and the outer one starts right behind it, so this is
    // the second prompt.
    const auto second = std::ranges::find(std::ranges::find(methods, "session/prompt") + 1,
                                          methods.end(), "session/prompt");
    EXPECT_LT(notice, second);
    // The second prompt is answered with an empty result. That reply alone must empty the queue
    // and the open requests.
    EXPECT_TRUE(t.rig.wait_until(
        [](const Session& s) { return s.view.pending.empty() && s.in_flight_requests.empty(); }));
}

TEST(SessionTurns, ThePromptsReplyEndsTheTurn) {
    // The agent takes each prompt with its stored message id: either that is all it
    // says, or its round runs and ends after the reply.
    const Json taken{{"messageId", "$sha256:$params.sessionId:$params.idempotencyKey"}};
    const struct {
        const char* name;
        Json after;
        // Two messages are sent, so where rounds run there are two end rows in all.
        std::size_t end_rows;
    } cases[] = {
        {"reply only", Json::array(), 0},
        {"round after the reply",
         Json::array(
             {state_update("running"), agent_message("Done."), state_update("idle", "end_turn")}),
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Turns t(script(Json{{"result", taken}, {"after", c.after}}));
        ASSERT_TRUE(t.run(command("send", "k1", "first")).result.has_value());
        ASSERT_TRUE(t.run(command("send", "k2", "second")).result.has_value());
        ASSERT_TRUE(t.received("session/prompt", 2));
        // Not being busy is not enough to wait for: between a reply and the round that follows it
        // the session can look idle for a moment. The number of end rows settles that.
        const auto ended = [&] {
            std::size_t ends = 0;
            for (const FeedRow& row : t.rig.rows()) ends += row.kind == "end" ? 1 : 0;
            return ends >= c.end_rows && !t.lock()->is_busy();
        };
        ASSERT_TRUE(t.rig.wait_for(ended));
        const auto prompts = t.prompts();
        EXPECT_EQ(prompts[0]["params"]["idempotencyKey"], "k1");
        EXPECT_EQ(prompts[1]["params"]["idempotencyKey"], "k2");
        // Nothing is left running or queued: the agent is idle and may be closed.
        auto s = t.lock();
        EXPECT_EQ(s->view.state, "idle");
        EXPECT_TRUE(s->view.pending.empty());
        EXPECT_TRUE(s->in_flight_requests.empty());
        EXPECT_FALSE(s->prompt_in_flight);
        // The history mark is set in both cases, so a reply without any round is enough for it.
        EXPECT_TRUE(s->view.has_history);
        // Ending a turn leaves the agent's connection open for the next message.
        EXPECT_TRUE(s->connection);
    }
}

// However a round ends, its end is published before its rows commit, and the commit runs without
// the session's lock: a window that reads the round's rows as the end is announced finds them
// (from the rows the feed holds) instead of waiting on the commit. Once the turn is over every
// row is on disk.
TEST(SessionTurns, ARoundsRowsCommitAfterItsEndIsPublished) {
    const Json taken{{"messageId", "$sha256:$params.sessionId:$params.idempotencyKey"}};
    const struct {
        const char* name;
        Json prompt;
    } cases[] = {
        {"the agent ends the round",
         Json{{"result", taken},
              {"after", Json::array({state_update("running"), agent_message("Done."),
                                     state_update("idle", "end_turn")})}}},
        {"the prompt fails",
         Json{{"before", Json::array({state_update("running"), agent_message("Partly.")})},
              {"error", {{"code", -32603}, {"message", "The model failed."}}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Shared by the observer, which runs as views are published, and the test, which waits for
        // it. The mutex guards the fields between the two.
        struct Seen {
            std::mutex mutex;
            std::filesystem::path database;
            std::optional<std::pair<std::int64_t, std::int32_t>> at_end;  // (on disk, counted)
        };
        const auto seen = std::make_shared<Seen>();
        // Wraps the observer already set by the rig: the old one is moved into the new one and
        // called at its end, so the recorder still gets every view.
        Turns t(script(c.prompt), session_view(), [seen](SessionEnvironment& env) {
            env.view_observer = [seen,
                                 record = std::move(env.view_observer)](tov::SessionView view) {
                // One case ends with a finished notice and the other with an error, so either
                // counts as the end.
                const bool ended = view.finished.has_value() || view.error.has_value();
                {
                    const std::lock_guard lock(seen->mutex);
                    // Only the first ending view is measured; later ones could already find the
                    // rows on disk.
                    if (ended && !seen->at_end && !seen->database.empty()) {
                        auto db = raw_connection(seen->database);
                        seen->at_end.emplace(integer(db, "SELECT count(*) FROM rows"), view.count);
                    }
                }
                record(std::move(view));
            };
        });
        {
            const std::lock_guard lock(seen->mutex);
            // The folder is known only once the session exists, so views published before this are
            // passed on without a look at the disk.
            seen->database = t.lock()->folder / feed_db::kDatabaseName;
        }
        ASSERT_TRUE(t.run(command("send", "k1", "build it")).result.has_value());
        ASSERT_TRUE(t.rig.wait_for([&] {
            const std::lock_guard lock(seen->mutex);
            return seen->at_end.has_value();
        }));
        const auto [on_disk, counted] = *seen->at_end;
        // The view counts rows that the database does not hold yet, which proves that the publish
        // came first. If the commit came before it, the two numbers would be equal.
        EXPECT_LT(on_disk, counted);
        // The commit follows the last publish, which nothing announces: looked for until it came.
        const std::int32_t rows = t.lock()->view.count;
        std::int64_t stored = -1;
        // Up to 1000 tries 10 ms apart, so about 10 s at most. Each try opens its own connection
        // and starts at -1, a count no table can have.
        for (int tries = 0; tries < 1000 && stored != rows; ++tries) {
            if (tries > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            auto db = raw_connection(seen->database);
            stored = integer(db, "SELECT count(*) FROM rows");
        }
        EXPECT_EQ(stored, rows);
    }
}

// A message's record goes to disk beside its prompt: the prompt goes out while the record is
// being written, however long the disk takes. A table over every way a queued message starts its
// round: the commands that queue one and start it at once, answered only once the record is
// written, and the next queued message, started as the turn before it ends, while the record of
// that end is written.
TEST(SessionTurns, AMessagesRecordIsWrittenBesideItsPrompt) {
    // before puts the session into the state the command needs, and prompt is the agent's answer.
    // The last case needs a real answer, because k0's turn has to end before k1 can go out.
    struct Case {
        const char* name;
        SessionCommand command;
        std::function<void(tov::SessionView&)> before;
        Json prompt = kNoAnswer;
        bool answered_after_write = true;
    };
    const std::vector<Case> cases{
        {"send", command("send", "k1", "build it"), {}},
        {"retry", command("retry", "k1"),
         [](tov::SessionView& view) { view.retry_message = queued("k1", "build it"); }},
        {"send now", command("sendNow", "k1"),
         [](tov::SessionView& view) { view.pending.push_back(queued("k1", "build it")); }},
        {"the next queued message", command("send", "k1", "build it"),
         [](tov::SessionView& view) { view.pending.push_back(queued("k0", "first")); },
         Json{{"result", Json::object()}}, false},
    };
    const auto holds = [](const tov::SessionView& view, std::string_view key) {
        return std::ranges::any_of(view.pending,
                                   [&](const tov::PendingMessage& m) { return m.key == key; });
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        struct Order {
            std::mutex mutex;
            // Null until the rig is fully built. The observer can already be called during
            // construction and must not search the rig's log then.
            const AgentRig* rig = nullptr;
            // Whether k1's prompt went out while the record listing it (and no k0) was written.
            std::optional<bool> prompt_while_written;
        };
        const auto order = std::make_shared<Order>();
        const auto k1_prompted = [](const AgentRig& rig) {
            return std::ranges::any_of(rig.sent("session/prompt"), [](const Json& prompt) {
                return prompt["params"]["idempotencyKey"] == "k1";
            });
        };
        // A pool with one thread, declared before t so that it outlives the session that uses it.
        common::BlockingPool pool(1);
        Turns t(
            script(c.prompt), session_view(),
            [order, &pool, holds, k1_prompted](SessionEnvironment& env) {
                env.blocking = &pool;
                env.view_observer = [order, holds, k1_prompted,
                                     record = std::move(env.view_observer)](tov::SessionView view) {
                    const std::lock_guard lock(order->mutex);
                    // Looks for the first record that lists k1 without k0. In the last case k1 is
                    // first queued behind k0, and that earlier record says nothing about k1's
                    // prompt.
                    if (holds(view, "k1") && !holds(view, "k0") && order->rig &&
                        !order->prompt_while_written) {
                        // A disk slow to take the record: held until the prompt went out.
                        bool out = false;
                        // Keeps the record from being finished for up to 10 s. If the prompt
                        // waited for the record, both would stand still until the tries ran out,
                        // and out would stay false.
                        for (int tries = 0; tries < 1000 && !out; ++tries) {
                            out = k1_prompted(*order->rig);
                            if (!out) std::this_thread::sleep_for(std::chrono::milliseconds(10));
                        }
                        order->prompt_while_written = out;
                    }
                    record(std::move(view));
                };
            });
        // The lock is a temporary that lasts until the call returns, so the view is changed under
        // it and is free again for the command.
        if (c.before) c.before(t.lock()->view);
        {
            const std::lock_guard lock(order->mutex);
            order->rig = &t.rig;
        }
        const auto outcome = t.run(c.command);
        ASSERT_TRUE(outcome.result.has_value()) << outcome.result.error().message;
        const auto seen = [&] {
            const std::lock_guard lock(order->mutex);
            return order->prompt_while_written;
        };
        // Here the command is answered while k0 is still being handled, so k1's record comes later
        // and has to be waited for. In the other cases it is already written.
        if (!c.answered_after_write) {
            ASSERT_TRUE(t.rig.wait_for([&] { return seen().has_value(); }));
        }
        // Fails both when the prompt came too late and when no matching record was seen at all.
        EXPECT_EQ(seen(), std::optional(true));
        EXPECT_TRUE(k1_prompted(t.rig));
    }
}

// The round's feed is made ready while its prompt goes out: its journal is begun before the
// agent's first row comes, so that row does not wait for the disk. Nothing is written to it.
// Both ways a message starts a round are covered: sent as it is, and after a model change,
// whose row the round writes before the prompt.
TEST(SessionTurns, ARoundsFeedIsReadyBeforeItsFirstRow) {
    for (const bool model_change : {false, true}) {
        SCOPED_TRACE(model_change ? "after a model change" : "a message sent");
        tov::SessionView view = session_view();
        view.choice = tov::ModelChoice{"openai", "gpt", "c1", std::nullopt};
        if (model_change) {
            view.has_history = true;  // a change is noted once the session has rounds
            // The choice for the next round differs from the current one, so the round starts by
            // changing the model.
            view.next = tov::ModelChoice{"anthropic", "opus", "c2", "low"};
        }
        Turns t(script(kNoAnswer), view);
        // SQLite keeps its write-ahead log beside the database, under the same name with "-wal"
        // added.
        const std::filesystem::path journal =
            t.lock()->folder / (std::string(feed_db::kDatabaseName) + "-wal");
        // The file must be missing at first, or finding it later would prove nothing.
        ASSERT_FALSE(std::filesystem::exists(journal));
        ASSERT_TRUE(t.run(command("send", "k1", "build it")).result.has_value());
        ASSERT_TRUE(t.received("session/prompt", 1));
        // Made ready beside the prompt, which nothing announces: looked for until it came.
        for (int tries = 0; tries < 1000 && !std::filesystem::exists(journal); ++tries)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(std::filesystem::exists(journal));
        // Nothing but the model's row is written before the agent's.
        EXPECT_EQ(t.lock()->feed->next_index(), model_change ? 1 : 0);
        // The revision moves by one for the model's row and not at all otherwise, so making the
        // feed ready does not count as a change that windows would have to read.
        EXPECT_EQ(t.lock()->feed->revision(), model_change ? 1u : 0u);
    }
}

// A desktop that got no reply sends the message again under its key: the session takes it once,
// whether the first is still being sent, was answered, or has its row in the feed.
TEST(SessionTurns, ARepeatOfATakenMessageIsDropped) {
    const Json taken{{"messageId", "$sha256:$params.sessionId:$params.idempotencyKey"}};
    // Carries the same id the agent gives in its reply, so the row of the message gets a key by
    // which a repeat can be known later.
    const Json echo = update({{"sessionUpdate", "user_message"},
                              {"content", text_content("first")},
                              {"messageId", tov::local::join_colon("agent-1", "k1")}});
    const Json round = Json::array(
        {state_update("running"), echo, agent_message("Done."), state_update("idle", "end_turn")});
    Turns t(script(Json{{"result", taken}, {"after", round}}));
    ASSERT_TRUE(t.run(command("send", "k1", "first")).result.has_value());
    ASSERT_TRUE(t.run(command("send", "k1", "first")).result.has_value());
    ASSERT_TRUE(t.received("session/prompt", 1));
    // The repeats after this meet a message whose turn is over, no longer one in flight.
    ASSERT_TRUE(t.rig.wait_for([&] { return !t.lock()->is_busy(); }));
    // Once answered, and again once only the feed knows it (a host started anew).
    ASSERT_TRUE(t.run(command("send", "k1", "first")).result.has_value());
    {
        // Empties both stores of the keys taken lately, the list and the set, so that just the row
        // in the feed can still tell that k1 was taken.
        auto s = t.lock();
        s->recent_send_keys.clear();
        s->recent_send_key_set.clear();
    }
    ASSERT_TRUE(t.run(command("send", "k1", "first")).result.has_value());
    // A new key serves as a marker. If one of the repeats had gone out, the second prompt in the
    // log would be k1 and not k2.
    ASSERT_TRUE(t.run(command("send", "k2", "second")).result.has_value());
    ASSERT_TRUE(t.received("session/prompt", 2));
    const auto prompts = t.prompts();
    ASSERT_EQ(prompts.size(), 2u);
    EXPECT_EQ(prompts[0]["params"]["idempotencyKey"], "k1");
    EXPECT_EQ(prompts[1]["params"]["idempotencyKey"], "k2");
}

// The feed decides whether a message reached it, however many rows came after its row: a repeat
// sent long after the first (a desktop started again), the agent's reply to the prompt, and a
// host started anew that finds the message still held each find the one row and write no second.
TEST(SessionTurns, AMessageRowFarBackInTheFeedIsFoundOnEveryPath) {
    const std::string id = tov::local::join_colon("agent-1", "k1");
    // Writes the message's row and then 1500 others behind it, so a search through only the newest
    // rows would miss it.
    const auto fill = [&](Turns& t) {
        auto s = t.lock();
        // The feed is kept open over the 1501 appends and given back to its usual handling
        // afterwards.
        s->feed->set_keep_open(true);
        FeedRow row = FeedRow::make("user", "first");
        row.key = id;
        s->feed->append(row);
        for (int i = 0; i < 1500; ++i)
            s->feed->append(FeedRow::make("tool", "call " + std::to_string(i)));
        s->feed->set_keep_open(false);
        // Appending to the feed directly passes by the session, so the view's count and revision
        // are brought in line by hand.
        s->view.count = s->feed->next_index();
        s->view.feed_revision = static_cast<std::int64_t>(s->feed->revision());
    };
    const auto rows_of_the_message = [&](Turns& t) {
        int found = 0;
        auto s = t.lock();
        // Reads the feed in pages of 100 until the next free index, so a second row for the
        // message would be found wherever it stands.
        for (std::int32_t from = 0; from < s->feed->next_index(); from += 100)
            for (const FeedRow& row : s->feed->read_rows(from, 100))
                found += row.kind == "user" && row.key == id ? 1 : 0;
        return found;
    };
    enum class Path { repeat, reply, restart };
    for (const Path path : {Path::repeat, Path::reply, Path::restart}) {
        SCOPED_TRACE(static_cast<int>(path));
        Json agent = script(
            Json{{"result", {{"messageId", "$sha256:$params.sessionId:$params.idempotencyKey"}}}});
        // On this path the agent says at resume that k1 is the last message it stores.
        if (path == Path::restart)
            agent["methods"]["session/resume"] = Json{{"result", {{"lastUserMessageId", id}}}};
        Turns t(agent);
        fill(t);
        switch (path) {
            case Path::repeat:
                // Nothing was sent in this session yet, so the key can be known from the feed
                // alone.
                EXPECT_TRUE(t.lock()->took_message("k1"));
                ASSERT_TRUE(t.run(command("send", "k1", "first")).result.has_value());
                // k2 is sent to show that the repeat of k1 put nothing on the wire: the first
                // prompt logged is k2's.
                ASSERT_TRUE(t.run(command("send", "k2", "second")).result.has_value());
                ASSERT_TRUE(t.received("session/prompt", 1));
                EXPECT_EQ(t.prompts().front()["params"]["idempotencyKey"], "k2");
                break;
            case Path::reply:
                // Put straight into the queue, because the send command would drop it as a repeat.
                // The prompt goes out, and the id in its reply must lead to the old row.
                t.lock()->view.pending = {queued("k1", "first")};
                ASSERT_TRUE(t.rig.io.run(run_prompt(*t.rig.handle)).has_value());
                break;
            case Path::restart:
                t.lock()->view.pending = {queued("k1", "first")};
                // Marks k1 as the message the last host was busy with when it ended, which makes
                // the session compare it with what the agent holds.
                t.lock()->interrupted_turn_key = "k1";
                ASSERT_TRUE(t.rig.io.run(run_prompt(*t.rig.handle)).has_value());
                break;
        }
        ASSERT_TRUE(t.received("session/prompt", 1));
        ASSERT_TRUE(t.rig.wait_for([&] { return !t.lock()->is_busy(); }));
        // One prompt on each path: k2's, k1's own, and on the restart path the one sent after the
        // agent was found to hold k1.
        EXPECT_EQ(t.prompts().size(), 1u);
        EXPECT_EQ(rows_of_the_message(t), 1);
    }
}

TEST(SessionTurns, AModelChangeClosesTheAgentAndNotesTheModel) {
    tov::SessionView view = session_view();
    // A model change gets a row only once the session has rounds behind it.
    view.has_history = true;
    view.choice = tov::ModelChoice{"openai", "gpt", "c1", std::nullopt};
    Turns t(script(), view);
    t.start_agent();
    SessionCommand model = command("model");
    model.choice = tov::ModelChoice{"anthropic", "opus", "c2", "low"};
    const auto outcome = t.run(model);
    ASSERT_TRUE(outcome.result.has_value()) << outcome.result.error().message;
    // The running agent was started for the old model, so it is closed in order, with one
    // session/close, and no connection is left.
    EXPECT_FALSE(t.rig.link());
    EXPECT_EQ(t.rig.sent("session/close").size(), 1u);
    const auto rows = t.rig.rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].kind, "model");
    // Provider and model, then the effort behind a dot.
    EXPECT_EQ(rows[0].text, "anthropic / opus \u00B7 low");
    auto s = t.lock();
    EXPECT_EQ(s->view.choice, model.choice);
    // The session was idle, so the choice took effect at once and nothing is left waiting for the
    // next round.
    EXPECT_FALSE(s->view.next.has_value());
}

TEST(SessionTurns, AStoredMessageIsRetriedByItsIdWithoutPrompt) {
    Turns t;
    tov::PendingMessage stored = queued("k1", "again");
    // With this id set the agent already stores the message, so the prompt names it as
    // retryMessageId and leaves the text out.
    stored.source_message_id = "msg-9";
    stored.system_instruction = true;
    t.lock()->view.pending = {stored};
    ASSERT_TRUE(t.rig.io.run(run_prompt(*t.rig.handle)).has_value());
    ASSERT_TRUE(t.received("session/prompt", 1));
    const Json params = t.prompts().front()["params"];
    EXPECT_EQ(params["retryMessageId"], "msg-9");
    EXPECT_FALSE(params.contains("prompt"));
    EXPECT_EQ(params["systemInstruction"], true);
}

TEST(SessionTurns, AfterAHostRestartTheNoticeReplacesAMessageTheAgentHolds) {
    for (const bool holds : {true, false}) {
        SCOPED_TRACE(holds);
        Json agent = script(kNoAnswer);
        // The agent's last message is either k1, the interrupted one, or an older one. The ids are
        // compared, so the second case means that k1 never reached the agent.
        const std::string last = tov::local::join_colon("agent-1", holds ? "k1" : "k0");
        agent["methods"]["session/resume"] = Json{{"result", {{"lastUserMessageId", last}}}};
        Turns t(agent);
        t.lock()->view.pending = {queued("k1", "do it")};
        t.lock()->interrupted_turn_key = "k1";
        ASSERT_TRUE(t.rig.io.run(run_prompt(*t.rig.handle)).has_value());
        ASSERT_TRUE(t.received("session/prompt", 1));
        const Json params = t.prompts().front()["params"];
        const auto rows = t.rig.rows();
        auto s = t.lock();
        // The mark is used up by the first prompt, so later prompts are treated as usual.
        EXPECT_FALSE(s->interrupted_turn_key.has_value());
        ASSERT_EQ(s->view.pending.size(), 1u);
        if (holds) {
            // The agent has k1, and sending it again would have the work done twice. A notice
            // about the restart goes out under a new key and takes the place of k1 in the queue.
            EXPECT_NE(params["idempotencyKey"], "k1");
            EXPECT_EQ(params["prompt"][0]["text"], kHostRestartText);
            EXPECT_EQ(s->view.pending.front().key, params["idempotencyKey"]);
            EXPECT_TRUE(s->view.pending.front().is_continuation);
            // The host ended before the agent's echo reached the feed: the message keeps its row.
            ASSERT_EQ(rows.size(), 1u);
            EXPECT_EQ(rows[0].kind, "user");
            EXPECT_EQ(rows[0].text, "do it");
            EXPECT_EQ(rows[0].key, last);
        } else {
            // The agent does not have the message, so it goes out unchanged, under its own key.
            EXPECT_EQ(params["idempotencyKey"], "k1");
            EXPECT_EQ(params["prompt"][0]["text"], "do it");
        }
    }
}

TEST(SessionTurns, AMessageRowTheHostWritesReadsAsTheAgentStoresIt) {
    // The host ended before the agent's echo: the row it writes for the message holds each
    // attachment's token after the text and where the pictures' tokens stand.
    const std::string png(64, 'A');
    const std::string pdf(64, 'B');
    const std::string jpg(64, 'C');
    // shown is the text expected in the row, with a token in brackets for each attachment. images
    // lists only the pictures, each with the position of its token in that text.
    struct Case {
        std::string text;
        std::vector<tov::QueuedAttachment> attachments;
        std::string shown;
        std::optional<std::vector<FeedImage>> images;
    };
    // Positions count UTF-16 units. In the third case the accented word and the space take 4
    // units, the emoji 2 and "[a.pdf]" 7, so the picture's token stands at 13; the PDF gets a
    // token but no image. In the last case the blank text is dropped and the token starts at 0.
    const Case cases[] = {
        {"do it", {}, "do it", std::nullopt},
        {"look", {{"shot.png", png}}, "look[shot.png]", std::vector{FeedImage{"shot.png", png, 4}}},
        {"\u00e9t\u00e9 \U0001F34E",
         {{"a.pdf", pdf}, {"b.jpg", jpg}},
         "\u00e9t\u00e9 \U0001F34E[a.pdf][b.jpg]",
         std::vector{FeedImage{"b.jpg", jpg, 13}}},
        {"  ", {{"alone.png", png}}, "[alone.png]", std::vector{FeedImage{"alone.png", png, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        Json agent = script(kNoAnswer);
        const std::string last = tov::local::join_colon("agent-1", "k1");
        // The agent reports k1 as stored, which is the case in which the host has to write the row
        // itself.
        agent["methods"]["session/resume"] = Json{{"result", {{"lastUserMessageId", last}}}};
        Turns t(agent);
        tov::PendingMessage held = queued("k1", c.text);
        held.attachments = c.attachments;
        t.lock()->view.pending = {held};
        t.lock()->interrupted_turn_key = "k1";
        ASSERT_TRUE(t.rig.io.run(run_prompt(*t.rig.handle)).has_value());
        ASSERT_TRUE(t.received("session/prompt", 1));
        const auto rows = t.rig.rows();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].text, c.shown);
        EXPECT_EQ(rows[0].images, c.images);
        EXPECT_EQ(rows[0].key, last);
    }
}

// Two ways a send can fail. A model that cannot be resolved refuses it before anything is queued;
// an agent that fails to start leaves the message in the session to be tried again.
TEST(SessionTurns, ModelRefusalsAndFailedStarts) {
    Json agent = script();
    agent["methods"]["session/resume"] =
        Json{{"error", {{"code", -32000}, {"message", "Invalid API key."}}}};
    std::optional<ModelFailure> model_failure =
        ModelFailure{"Connect a provider and select a model first.", true};
    Turns t(agent, session_view(), [&](SessionEnvironment& env) {
        // Refers to the test's own variable, so resetting that later makes the next send resolve
        // its model.
        env.resolve_model = [&](const std::optional<tov::ModelChoice>&)
            -> std::expected<AgentOptions, ModelFailure> {
            if (model_failure) return std::unexpected(*model_failure);
            return AgentOptions::defaults();
        };
    });
    t.lock()->view.choice = tov::ModelChoice{"openai", "gpt", "conn-1", std::nullopt};
    const auto refused = t.run(command("send", "k1", "hi"));
    EXPECT_EQ(refused.result.error(),
              CommandError::refusal("Connect a provider and select a model first.", true));
    EXPECT_TRUE(t.rig.rows().empty());
    // The refused message is not kept, so the user still has it and sends it again under the same
    // key below.
    EXPECT_TRUE(t.lock()->view.pending.empty());

    model_failure.reset();
    const auto failed = t.run(command("send", "k1", "hi"));
    // A failure and not a refusal: the message was taken, and the agent's own words are passed on
    // as the error.
    EXPECT_EQ(failed.result.error(), CommandError::failure("Invalid API key.", true));
    const auto rows = t.rig.rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].kind, "end");
    EXPECT_EQ(rows[0].status, "error");
    EXPECT_EQ(rows[0].failed_connection, "conn-1");
    auto s = t.lock();
    EXPECT_EQ(s->view.error, "Invalid API key.");
    ASSERT_TRUE(s->view.retry_message.has_value());
    // The retry keeps its key here, unlike after a failed round, since no prompt ever went out
    // under it.
    EXPECT_EQ(s->view.retry_message->key, "k1");
    // The message also stays in the queue, so it is both waiting and offered for a retry.
    EXPECT_EQ(s->view.pending.size(), 1u);
    EXPECT_EQ(s->view.failed_connection, "conn-1");
    const std::lock_guard recorded(t.rig.recorded->mutex);
    ASSERT_EQ(t.rig.recorded->errors.size(), 1u);
    EXPECT_EQ(t.rig.recorded->errors[0].failed_connection, "conn-1");
}

TEST(SessionTurns, NothingIsPublishedOnceTheHostStops) {
    Turns t;
    // Gives "seen" something to clear, which would normally be published as a change.
    t.lock()->view.finished = tov::Attention{"/work/app", "s1", 0, "end_turn", {}, {}, {}};
    t.rig.handle->environment().stop.cancel();
    // Counted after the stop, so any view published from here on would show.
    const std::size_t published = t.rig.recorded->views.size();
    EXPECT_TRUE(t.run(command("seen")).result.has_value());
    // Both commands are answered as successful, yet the send leads to no prompt once the host is
    // stopping.
    EXPECT_TRUE(t.run(command("send", "k1", "hi")).result.has_value());
    EXPECT_EQ(t.rig.recorded->views.size(), published);
    EXPECT_TRUE(t.prompts().empty());
}

}  // namespace
}  // namespace brelk::sessions::runtime
