// Scripted agent messages applied to a session over a real feed.sqlite.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "brelk/test_support/temp_dir.hpp"
#include "brelk/tov_contracts/local.hpp"
#include "runtime_test_support.hpp"

namespace brelk::sessions::runtime {
namespace {

namespace fs = std::filesystem;
using namespace sessions::testing;
using ::testing::ElementsAre;

// Fixture for applying scripted agent messages straight to a session, with no agent process. A
// test feeds messages through apply() and then checks three places: the session's view, the rows
// of its feed, and what the environment's callbacks left in recorded.
class ApplyTest : public ::testing::Test {
  protected:
    // Members are initialised in the order they are declared, not in the order written here.
    // recorded stands before env in the class because env is built from it; swapping the two would
    // read a pointer that does not exist yet.
    ApplyTest() : recorded(std::make_shared<Recorded>()), env(recording_environment(recorded)) {}

    // The session is opened at the first call and the same handle is returned afterwards. A test
    // can thus prepare the folder or the environment first, as RoundEndStartsAHookOrTheNextMessage
    // does with its hook resolver.
    SessionHandle& handle() {
        if (!handle_) handle_.emplace(Session::open(session_view(), tmp / "s1"), env);
        return *handle_;
    }
    // Each message goes in with the fixture's generation, so a test can change that one field to
    // make a message look as if it came from another agent run.
    void apply(const Json& message) { apply_agent_message(handle(), generation, message); }
    tov::SessionView view() { return snapshot_view(handle()); }
    // Reads at most 100 rows from the start of the feed. The lock is a temporary that lives until
    // the return expression is done, so the read happens under it and the caller gets rows it can
    // check without the lock.
    std::vector<FeedRow> rows() { return handle().lock()->feed->read_rows(0, 100); }

    // Members are destroyed in reverse order, so the session in handle_ goes before the folder
    // object that holds its feed. Keep tmp declared ahead of handle_.
    test_support::TempDir tmp{"runtime-apply"};
    std::shared_ptr<Recorded> recorded;
    std::shared_ptr<SessionEnvironment> env;
    std::optional<SessionHandle> handle_;
    // The session accepts messages of generation 0 here;
    // OtherGenerationsAndAStoppingHostAreIgnored raises it to 1 to see a message dropped.
    std::uint64_t generation = 0;
};

// Runs one plain round from start to end. The reply becomes row 0 and the end becomes row 1, and
// that 1 comes back in the finished notice and in the recorded round.
TEST_F(ApplyTest, EndTurnWritesTheEndRowAndFinishes) {
    // No prompt is sent in this test, so the mark that an outcome is awaited is set by hand. The
    // completed round carries it as outcome_pending, and one "succeeded" outcome is recorded.
    handle().lock()->round_outcome_pending = true;
    apply(state_update("running"));
    apply(update({{"sessionUpdate", "model_progress"},
                  {"phase", "thinking"},
                  {"text", "t"},
                  {"chars", 12}}));
    EXPECT_EQ(view().live_phase, "thinking");
    EXPECT_EQ(view().live_chars, 12);
    // The state change and the progress message together give one live signal, and neither adds a
    // row.
    EXPECT_EQ(recorded->live_signals, 1);
    apply(agent_message("done"));
    apply(state_update("idle", "end_turn"));

    const auto all = rows();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[1].kind, "end");
    EXPECT_EQ(all[1].text, "end_turn");
    EXPECT_EQ(all[1].status, "end_turn");
    const tov::SessionView v = view();
    EXPECT_EQ(v.state, "idle");
    ASSERT_TRUE(v.finished.has_value());
    // The 1 is the index of the end row, not the number of rows, which is 2. The other optional
    // fields stay empty because the round did not fail.
    EXPECT_EQ(*v.finished, (tov::Attention{"/work/app", "s1", 1, "end_turn", std::nullopt,
                                           std::nullopt, std::nullopt}));
    EXPECT_FALSE(v.current_task.has_value());
    EXPECT_FALSE(v.live_phase.has_value());
    // Four messages were applied but only the reply and the end are rows.
    EXPECT_EQ(v.count, 2);
    EXPECT_THAT(recorded->outcomes,
                ElementsAre(RoundOutcome{"/work/app", "s1", "succeeded", std::nullopt}));
    ASSERT_EQ(recorded->rounds.size(), 1u);
    EXPECT_EQ(recorded->rounds[0].reply, "done");
    EXPECT_EQ(recorded->rounds[0].round_row, 1);
    EXPECT_TRUE(recorded->rounds[0].outcome_pending);
    // The last view published must equal the current one; a change made after the last publish
    // would show up as a difference here.
    EXPECT_EQ(recorded->views.back(), v);
}

// No agent_message arrives in this round, so the streamed text is all there is of the reply. The
// cancelled end writes it as an agent row first and the end row after it.
TEST_F(ApplyTest, ACancelledRoundKeepsThePartReplyInTheFeed) {
    // The kept reply is stamped with the model of the current choice, so "m1" is expected on its
    // row below.
    handle().lock()->view.choice = tov::ModelChoice{"custom", "m1", "c1", std::nullopt};
    apply(state_update("running"));
    apply(update(
        {{"sessionUpdate", "model_progress"}, {"phase", "responding"}, {"reply", "Step one is"}}));
    // The agent takes its progress back as the turn stops; the reply so far is still known.
    apply(update({{"sessionUpdate", "model_progress"}, {"phase", ""}}));
    // The empty phase has already cleared the live fields at this point, so the text for the row
    // must come from what the session remembers of the round and not from the view.
    apply(state_update("idle", "cancelled"));

    const auto all = rows();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].kind, "agent");
    EXPECT_EQ(all[0].text, "Step one is");
    EXPECT_EQ(all[0].model, "m1");
    EXPECT_TRUE(all[0].timestamp.has_value());
    EXPECT_EQ(all[1].kind, "end");
    EXPECT_EQ(all[1].status, "cancelled");
    EXPECT_EQ(view().count, 2);
    EXPECT_FALSE(view().live_reply.has_value());
}

// The reply so far is kept beside the feed while it streams (a host that dies mid-round finds
// it there) and goes once the reply reaches the feed or the round ends.
TEST_F(ApplyTest, TheStreamedReplyIsKeptOnDiskWhileItStreams) {
    // The file lies in the session's own folder, next to the feed. The folder is created here
    // because the session itself is opened only at the first apply().
    const fs::path kept = tmp / "s1" / "streamed-reply.txt";
    fs::create_directories(kept.parent_path());
    // answered says whether the complete reply arrives before the round ends. It decides which of
    // the two steps has to remove the file.
    struct Case {
        std::string stop;
        bool answered;
    };
    // The three rounds run on one session, one after the other, so each must leave no file behind
    // for the next.
    for (const Case& c : {Case{"end_turn", true}, Case{"cancelled", false}, Case{"error", false}}) {
        apply(state_update("running"));
        apply(update(
            {{"sessionUpdate", "model_progress"}, {"phase", "responding"}, {"reply", "Step one"}}));
        EXPECT_EQ(test_support::read_text(kept), "Step one") << c.stop;
        apply(update({{"sessionUpdate", "model_progress"},
                      {"phase", "responding"},
                      {"reply", "Step one, two"}}));
        // The file holds the latest progress text as a whole. Progress messages carry the full
        // reply so far, so appending would give "Step oneStep one, two".
        EXPECT_EQ(test_support::read_text(kept), "Step one, two") << c.stop;
        // When the reply reaches the feed the file goes at once, before the round ends. Without an
        // answer it is the end that removes it, for a cancelled round and a failed one alike.
        if (c.answered) {
            apply(agent_message("Step one, two, three"));
            EXPECT_FALSE(fs::exists(kept)) << c.stop;
        }
        apply(state_update("idle", c.stop));
        EXPECT_FALSE(fs::exists(kept)) << c.stop;
    }
}

// Complements ACancelledRoundKeepsThePartReplyInTheFeed: there the streamed text had to become a
// row, here it must not.
TEST_F(ApplyTest, AStreamedReplyThatReachedTheFeedIsNotWrittenTwice) {
    struct Case {
        std::string stop;
        bool answered;
        std::size_t rows;
    };
    // The cancelled round got its reply, so it adds that reply and the end, 2 rows and not 3. The
    // other two got no reply, and "All" is not written for them: a round that ends with end_turn
    // or error adds just its end row.
    const Case cases[] = {{"cancelled", true, 2}, {"end_turn", false, 1}, {"error", false, 1}};
    for (const Case& c : cases) {
        // The session is shared by the cases, so rows are counted as a difference. The feed holds
        // 2, 3 and then 4 rows after the three rounds.
        const std::size_t before = rows().size();
        apply(state_update("running"));
        apply(update(
            {{"sessionUpdate", "model_progress"}, {"phase", "responding"}, {"reply", "All"}}));
        if (c.answered) apply(agent_message("All done"));
        apply(state_update("idle", c.stop));
        EXPECT_EQ(rows().size() - before, c.rows) << c.stop;
        EXPECT_EQ(rows().back().kind, "end") << c.stop;
    }
}

// Each case ends a round as failed and compares two texts: the one in the end row and the one in
// the recorded outcome. They differ just where the agent gives no error, with "error" in the row
// and a full sentence in the outcome.
TEST_F(ApplyTest, ErrorRoundsWithAndWithoutMessage) {
    struct Case {
        Json extra;
        std::string row_text;
        std::string outcome;
    };
    // Put together from two fields of the error in the third case: its message, then " The server
    // said: ", then data.serverMessage.
    const std::string said =
        "Model API returned HTTP 404. The server said: The model `x` does not exist.";
    // The last case has an escape character in the server's words. They are dropped as a whole and
    // not cleaned, so the row reads "Failed." with no trace of the rest.
    const Case cases[] = {
        {Json{{"error", {{"message", "Rate limited"}}}}, "Rate limited", "Rate limited"},
        {Json::object(), "error", "Agent turn failed."},
        // The model server's own words, passed on by the agent, follow its text.
        {Json{{"error",
               {{"code", -32603},
                {"message", "Model API returned HTTP 404."},
                {"data", {{"serverMessage", "The model `x` does not exist."}}}}}},
         said, said},
        // Data of another shape, or a text with controls, is left out.
        {Json{{"error", {{"message", "Failed."}, {"data", "free text"}}}}, "Failed.", "Failed."},
        {Json{{"error", {{"message", "Failed."}, {"data", {{"serverMessage", "a\u001b[2Jb"}}}}}},
         "Failed.", "Failed."}};
    for (const Case& c : cases) {
        // Set again for every case, so that each failed end records an outcome and back() reads
        // the one of this case.
        handle().lock()->round_outcome_pending = true;
        apply(state_update("idle", "error", c.extra));
        EXPECT_EQ(rows().back().text, c.row_text);
        EXPECT_EQ(rows().back().status, "error");
        EXPECT_EQ(recorded->outcomes.back().status, "failed");
        EXPECT_EQ(recorded->outcomes.back().message, c.outcome);
        EXPECT_EQ(recorded->rounds.back().status, "failed");
    }
}

// A failed round offers its message again. The retry is built from the message in flight, with
// some fields carried over and some set anew, and the failure is tied to the connection the round
// ran on.
TEST_F(ApplyTest, FailedRoundKeepsARetryMessage) {
    {
        // The braces give the lock back before apply() works on the same session.
        auto s = handle().lock();
        s->view.choice = tov::ModelChoice{"openai", "gpt", "conn-1", std::nullopt};
        // The version of the access the agent started with, which the recorded error must name as
        // failed_version, so that the failure can be told from one under a later version.
        s->bound_options = AgentOptions{.access_version = 7};
        tov::PendingMessage sent;
        sent.key = "k1";
        sent.text = "build it";
        sent.attachments = {{"a.png", std::string(64, 'A')}};
        sent.scheduled = true;
        sent.hook_name = "review";
        s->in_flight = sent;
    }
    apply(state_update("idle", "error",
                       {{"error", {{"message", "connection lost"}, {"code", -32000}}}}));
    const tov::SessionView v = view();
    ASSERT_TRUE(v.retry_message.has_value());
    // The retry gets a fresh key of 32 characters. A message sent again under a key the session
    // has already taken is dropped as a repeat, so "k1" would not start a new round.
    EXPECT_NE(v.retry_message->key, "k1");
    EXPECT_EQ(v.retry_message->key.size(), 32u);
    EXPECT_EQ(v.retry_message->text, "build it");
    EXPECT_EQ(v.retry_message->attachments.size(), 1u);
    // The retry is no longer marked as scheduled although the original was. It is marked as
    // already in the feed, so that its echo does not write a second user row, and it keeps the
    // hook's name.
    EXPECT_FALSE(v.retry_message->scheduled);
    EXPECT_TRUE(v.retry_message->already_in_feed);
    EXPECT_EQ(v.retry_message->hook_name, "review");
    // The feed was empty before, so the end row that tells of the failure is row 0.
    EXPECT_EQ(v.failed_row, 0);
    EXPECT_EQ(v.failed_connection, "conn-1");
    EXPECT_EQ(rows()[0].failed_connection, "conn-1");
    EXPECT_EQ(rows()[0].failed_provider, "openai");
    ASSERT_EQ(recorded->errors.size(), 1u);
    EXPECT_EQ(recorded->errors[0].failed_version, 7);
    EXPECT_FALSE(handle().lock()->in_flight.has_value());
    // After a failed round the session does not go on to the next message by itself.
    EXPECT_EQ(recorded->next_messages, 0);
}

// Two turns are applied, the session's own and a subagent's, to see which figures are added up,
// which are replaced and which are left alone.
TEST_F(ApplyTest, UsageCountersContextAndCost) {
    // This observer discards what it gets; the checks below read the events from recorded->usage.
    handle().lock()->usage_observer = [](const tov::UsageEvent&) {};
    handle().lock()->view.choice =
        tov::ModelChoice{"openai", "gpt-x", std::nullopt, std::string("high")};
    apply(update(
        {{"sessionUpdate", "usage_update"},
         {"used", 1000},
         {"size", 200000},
         {"turn",
          {{"inputTokens", 900}, {"cachedInputTokens", 0}, {"outputTokens", 50}, {"turn", 3}}},
         {"cost", {{"amount", 0.25}}}}));
    // This update leaves out size, the cost amount and the output tokens. The context size must
    // stay at 200000, and the missing amount must show as an unknown cost while the sum stays at
    // 0.25.
    apply(update({{"sessionUpdate", "usage_update"},
                  {"used", 1500},
                  {"turn",
                   {{"inputTokens", 1400},
                    {"cachedInputTokens", 800},
                    {"model", "mini"},
                    {"subagent", true}}},
                  {"cost", {{"estimated", true}}}}));
    const tov::SessionView v = view();
    // context_used takes the latest value, 1500, while the estimate beside it adds up the used
    // figures: 1000 + 1500 = 2500.
    EXPECT_EQ(v.context_used, 1500);
    EXPECT_EQ(v.observed_input_estimate, 2500);
    EXPECT_EQ(v.context_size, 200000);
    // Input tokens add up over both turns, 900 + 1400 = 2300, the subagent's included. Cached ones
    // are 0 + 800, and with one of the two turns above zero there is one cache hit turn.
    EXPECT_EQ(v.usage_input_tokens, 2300);
    EXPECT_EQ(v.usage_cached_input_tokens, 800);
    EXPECT_EQ(v.usage_turns, 2);
    EXPECT_EQ(v.usage_cache_hit_turns, 1);
    EXPECT_EQ(v.cost, tov::codec::Decimal::parse("0.25"));
    EXPECT_TRUE(v.unknown_cost);
    EXPECT_TRUE(v.estimated_cost);
    ASSERT_EQ(recorded->usage.size(), 2u);
    const tov::UsageEvent& first = recorded->usage[0];
    EXPECT_EQ(first.source, "session");
    EXPECT_EQ(first.provider, "openai");
    EXPECT_EQ(first.model, "gpt-x");
    // The effort belongs to the session's choice, so it is on the event of the session's own turn
    // and not on the subagent's, which names its own model.
    EXPECT_EQ(first.effort, "high");
    EXPECT_EQ(first.turn, 3);
    EXPECT_TRUE(first.tokens_complete);
    EXPECT_EQ(first.session_id, "s1");
    const tov::UsageEvent& sub = recorded->usage[1];
    EXPECT_EQ(sub.source, "subagent");
    EXPECT_EQ(sub.model, "mini");
    EXPECT_FALSE(sub.effort.has_value());
    // The first turn gave input, cached and output counts and its event is complete; this one gave
    // no output count.
    EXPECT_FALSE(sub.tokens_complete);
    // The second update names no turn, and its event carries 1.
    EXPECT_EQ(sub.turn, 1);
}

TEST_F(ApplyTest, UsageTurnsCountUnderTheSessionsConnection) {
    // A connection the user typed an address for: the agent calls it "custom", and a choice
    // made by the host names it by that preset while one made on the desktop names it by
    // its name. Each turn counts under the connection's name, for the session's own turns
    // and its subagents' alike.
    handle().lock()->usage_observer = [](const tov::UsageEvent&) {};
    const std::string name = "127.0.0.1:38027";
    const struct {
        std::string choice;  // the choice's provider
        bool bound;          // the agent started on the connection
        Json turn;
        // The provider the usage event must carry.
        std::string provider;
    } cases[] = {
        {"custom", true, {{"provider", "custom"}}, name},
        {"custom", true, {{"provider", "custom"}, {"subagent", true}}, name},
        {name, true, {{"provider", "custom"}}, name},
        {name, false, {{"provider", "custom"}}, name},
        {name, false, {{"provider", "custom"}, {"subagent", true}}, name},
        {name, false, {{"provider", ""}, {"subagent", true}}, name},
        // A subagent that took another connection keeps it.
        {"custom", true, {{"provider", "openai"}, {"subagent", true}}, "openai"},
    };
    for (const auto& c : cases) {
        {
            auto s = handle().lock();
            s->view.choice = tov::ModelChoice{c.choice, "m", "c1", std::nullopt};
            // The session is shared by the cases, so the options of the case before are cleared
            // first; otherwise an unbound case would still see a bound connection.
            s->bound_options.reset();
            if (c.bound) {
                sessions::AgentOptions options;
                // The preset is the same "custom" for any typed address, and the name is what
                // tells such connections apart. The expected events carry the name.
                options.access = tov::ProviderAccess{.preset = "custom", .name = name};
                s->bound_options = options;
            }
        }
        // The table lists only what varies. The token count and the model are the same for each
        // turn and are added here.
        Json turn = c.turn;
        turn["inputTokens"] = 10;
        turn["model"] = "m";
        apply(update({{"sessionUpdate", "usage_update"}, {"turn", turn}}));
    }
    // The sizes must match before the loop pairs events with cases by index; a missing or doubled
    // event would shift all that follow.
    ASSERT_EQ(recorded->usage.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(recorded->usage[i].provider, cases[i].provider)
            << cases[i].choice << " " << cases[i].turn.dump();
}

// Neither the update nor the test names a model, so there is nothing to count the tokens under and
// no event goes out. The session's own counter still takes the turn.
TEST_F(ApplyTest, NoUsageEventWithoutAModel) {
    handle().lock()->usage_observer = [](const tov::UsageEvent&) {};
    apply(update({{"sessionUpdate", "usage_update"}, {"turn", {{"inputTokens", 5}}}}));
    EXPECT_TRUE(recorded->usage.empty());
    EXPECT_EQ(view().usage_turns, 1);
}

// Follows permission requests through being asked, withdrawn by the agent, answered by the session
// itself and ignored. An open request is a row without a status together with view.question.
TEST_F(ApplyTest, PermissionRequestsAndCancellation) {
    const Json request{{"jsonrpc", "2.0"},
                       {"id", "p1"},
                       {"method", "session/request_permission"},
                       {"params",
                        {{"subject", {{"command", "rm -rf build"}, {"cwd", "/work/app/sub"}}},
                         {"description", "cleans"},
                         {"policyReason", "Deletes files"}}}};
    apply(request);
    // The row holds the command, the folder, and then the policy's reason and the description
    // joined on one line.
    EXPECT_EQ(rows().back().text, "rm -rf build\n/work/app/sub\nDeletes files \u00B7 cleans");
    EXPECT_FALSE(rows().back().status.has_value());
    tov::SessionView v = view();
    EXPECT_EQ(v.state, "requires_action");
    ASSERT_TRUE(v.question.has_value());
    EXPECT_EQ(v.question->id, "p1");
    EXPECT_EQ(v.question->description, "cleans");
    // A request that lists no options at all is taken to allow "allow-always".
    EXPECT_TRUE(v.question->allow_always);
    EXPECT_TRUE(recorded->auto_answers.empty());

    // A cancellation for another id must leave the question and its row as they are; the id has to
    // match the open question.
    apply(Json{
        {"jsonrpc", "2.0"}, {"method", "$/cancel_request"}, {"params", {{"requestId", "other"}}}});
    EXPECT_EQ(view(), recorded->views.back());
    EXPECT_TRUE(view().question.has_value());
    EXPECT_FALSE(rows().back().status.has_value());
    apply(Json{
        {"jsonrpc", "2.0"}, {"method", "$/cancel_request"}, {"params", {{"requestId", "p1"}}}});
    EXPECT_FALSE(view().question.has_value());
    EXPECT_EQ(rows().back().status, "withdrawn");

    // Options without "allow-always"; a session that allows always answers at once.
    handle().lock()->view.allow_always = true;
    // The session now allows always, but this request offers only "allow-once". It is therefore
    // left for the user and not answered for them.
    Json narrow = request;
    narrow["id"] = "p2";
    narrow["params"]["options"] = Json::array({Json{{"optionId", "allow-once"}}});
    apply(narrow);
    EXPECT_FALSE(view().question->allow_always);
    EXPECT_TRUE(recorded->auto_answers.empty());
    // This one offers "allow-always", so the session answers it, and "p3" is the one automatic
    // answer of the whole test.
    Json wide = request;
    wide["id"] = "p3";
    wide["params"]["options"] = Json::array({Json{{"optionId", "allow-always"}}});
    apply(wide);
    EXPECT_THAT(recorded->auto_answers, ElementsAre("p3"));

    // No subject, or no string id: ignored.
    const auto count = view().count;
    apply(Json{{"jsonrpc", "2.0"},
               {"id", 4},
               {"method", "session/request_permission"},
               {"params", request["params"]}});
    apply(Json{{"jsonrpc", "2.0"},
               {"id", "p5"},
               {"method", "session/request_permission"},
               {"params", Json::object()}});
    // An ignored request writes no permission row, so the count stands still.
    EXPECT_EQ(view().count, count);
}

// The agent's echo of a user message is what confirms that it took it. The echo moves the session
// to running without a state update, takes k1 out of the queue and leaves k2 there.
TEST_F(ApplyTest, EchoOfTheMessageInFlight) {
    tov::PendingMessage sent;
    sent.key = "k1";
    sent.text = "hi";
    sent.already_in_feed = true;
    {
        auto s = handle().lock();
        s->in_flight = sent;
        s->in_flight_requests["k1"] = 1;
        s->view.pending = {sent, tov::PendingMessage{"k2"}};
    }
    // The message id is derived from the agent's session id and the message's key. The session can
    // derive the same id, which is how it knows the echo as k1.
    const std::string echo_id = tov::local::join_colon("agent-1", "k1");
    apply(update({{"sessionUpdate", "user_message"},
                  {"content", text_content("hi")},
                  {"messageId", echo_id}}));
    const tov::SessionView v = view();
    EXPECT_EQ(v.state, "running");
    EXPECT_EQ(v.current_task, "hi");
    EXPECT_TRUE(v.has_history);
    // The message was marked as already in the feed, so its echo adds no row.
    EXPECT_EQ(v.count, 0);
    ASSERT_EQ(v.pending.size(), 1u);
    EXPECT_EQ(v.pending[0].key, "k2");
    // The agent's id is kept on the message in flight, so that a later retry can name the stored
    // message instead of sending its text again.
    EXPECT_EQ(handle().lock()->in_flight->source_message_id, echo_id);

    // Not already in the feed: a user row with the message's hook details.
    {
        auto s = handle().lock();
        // The same echo comes a second time, now for a message without a row. This time it has to
        // write one, with the hook and schedule marks that the echo itself does not carry.
        s->in_flight->already_in_feed = false;
        s->in_flight->hook_name = "review";
        s->in_flight->hook_iteration = 1;
        s->in_flight->scheduled = true;
    }
    apply(update({{"sessionUpdate", "user_message"},
                  {"content", text_content("hi")},
                  {"messageId", echo_id}}));
    ASSERT_EQ(rows().size(), 1u);
    EXPECT_EQ(rows()[0].hook_name, "review");
    EXPECT_TRUE(rows()[0].scheduled);
    EXPECT_TRUE(view().last_message_utc.has_value());
}

// An empty phase clears the live reply along with the phase. Background tasks are kept by taskId:
// t1 starts and ends, so only t2 is left, with its command.
TEST_F(ApplyTest, LiveFieldsBackgroundTasksAndTitle) {
    apply(update({{"sessionUpdate", "model_progress"}, {"phase", "p"}, {"reply", "r"}}));
    apply(update({{"sessionUpdate", "model_progress"}, {"phase", ""}}));
    EXPECT_FALSE(view().live_phase.has_value());
    EXPECT_FALSE(view().live_reply.has_value());
    apply(update({{"sessionUpdate", "background_task"}, {"taskId", "t1"}, {"active", true}}));
    apply(update({{"sessionUpdate", "background_task"},
                  {"taskId", "t2"},
                  {"active", true},
                  {"command", "npm run dev"}}));
    apply(update({{"sessionUpdate", "background_task"}, {"taskId", "t1"}, {"active", false}}));
    EXPECT_THAT(view().background_tasks, ElementsAre(tov::SessionTask{"t2", "npm run dev"}));
    apply(update({{"sessionUpdate", "session_info_update"}, {"title", "Parser work"}}));
    EXPECT_EQ(view().title, "Parser work");
    // Once the session has a role, a title from the agent no longer changes the one it has.
    handle().lock()->view.role = "git";
    apply(update({{"sessionUpdate", "session_info_update"}, {"title", "Other"}}));
    EXPECT_EQ(view().title, "Parser work");
}

// A late message must leave no trace: no row is written and no view is published.
TEST_F(ApplyTest, OtherGenerationsAndAStoppingHostAreIgnored) {
    generation = 1;
    apply(agent_message("late"));
    EXPECT_EQ(view().count, 0);
    EXPECT_TRUE(recorded->views.empty());
    // Back to the generation the session accepts, so that only the stop can explain why the next
    // message is dropped.
    generation = 0;
    env->stop.cancel();
    apply(agent_message("late"));
    EXPECT_EQ(view().count, 0);
}

// A round that changed files hands over to a hook instead of finishing. The test gathers changed
// files from two sources, ends the round and checks that the session waits for the hook.
TEST_F(ApplyTest, RoundEndStartsAHookOrTheNextMessage) {
    // Plans a hook only for a round with changed files, so the hook below also proves that the
    // changes reached the round. It is set before the first handle() call, which opens the
    // session.
    env->hook_resolver = [](const CompletedRound& round) -> std::optional<HookPlan> {
        if (round.changed_files.empty()) return std::nullopt;
        return HookPlan{"h1", "review", 1, 3, 0, 2};
    };
    // Stands in for what the start of a prompt would note. The round must carry "abc123" as
    // previous_head, and "fix" is the prompt the hook works for.
    handle().lock()->round_start = RoundStart{
        std::string("abc123"), std::nullopt, std::string("chain"), std::string("fix"), 0, false};
    apply(update({{"sessionUpdate", "user_message"}, {"content", text_content("fix")}}));
    apply(update({{"sessionUpdate", "tool_call"},
                  {"toolCallId", "c1"},
                  {"status", "completed"},
                  {"content", Json::array({Json{
                                  {"type", "diff"}, {"path", "src/b.rs"}, {"newText", "x"}}})}}));
    // The id "m" ties the file changes that follow to this reply.
    apply(update({{"sessionUpdate", "agent_message"},
                  {"content", text_content("ok")},
                  {"messageId", "m"},
                  {"final", true}}));
    apply(update(
        {{"sessionUpdate", "round_file_changes"},
         {"messageId", "m"},
         {"net", Json::array({Json{{"type", "diff"}, {"path", "src/a.rs"}, {"newText", "y"}}})}}));
    apply(state_update("idle", "end_turn"));
    ASSERT_EQ(recorded->rounds.size(), 1u);
    const CompletedRound& round = recorded->rounds[0];
    // src/b.rs comes from the tool call and src/a.rs from the net changes. The round lists both,
    // with src/a.rs first although it came later.
    EXPECT_THAT(round.changed_files, ElementsAre("src/a.rs", "src/b.rs"));
    EXPECT_EQ(round.start.previous_head, "abc123");
    ASSERT_TRUE(round.hook_plan.has_value());
    EXPECT_EQ(round.hook_plan->run_number, 1u);
    const tov::SessionView v = view();
    EXPECT_EQ(v.state, "running_hook");
    // The session is not reported as finished while the hook still has work to do.
    EXPECT_FALSE(v.finished.has_value());
    EXPECT_EQ(v.active_hook_name, "review");
    EXPECT_EQ(v.active_hook_max_iterations, 3);
    const auto s = handle().lock();
    EXPECT_EQ(s->hook_generation, 1u);
    // The head noted for the ended round is cleared, but the user's prompt stays, since the hook's
    // work still belongs to it.
    EXPECT_FALSE(s->round_start.previous_head.has_value());
    EXPECT_EQ(s->round_start.user_prompt, "fix");
    // Queued messages wait while the hook runs.
    EXPECT_EQ(recorded->next_messages, 0);
}

// With no hook to run, the end of a round asks once for the next message. A cancelled round does
// so too.
TEST_F(ApplyTest, QueuedMessagesFollowARoundWithoutHook) {
    handle().lock()->view.pending = {tov::PendingMessage{"k2"}};
    apply(state_update("idle", "cancelled"));
    EXPECT_EQ(recorded->rounds.back().status, "cancelled");
    EXPECT_EQ(recorded->next_messages, 1);
}

// A window that follows the feed reads only the new rows when the revision moved by as many as
// rows were added, and every row it shows again otherwise. So every way the feed's rows change
// must keep that true: rows only added move both alike; a row written again, or a feed that
// replaces the one shown (its rows renumbered behind the history), moves the revision further.
TEST_F(ApplyTest, TheFeedsRevisionMovesWithCountOnlyWhenRowsWereOnlyAdded) {
    // One change to the feed and whether it does nothing but add rows. The steps build on each
    // other in one feed, so their order matters: the call must start before its end can be written
    // into its row.
    struct Step {
        const char* name;
        std::function<void()> change;
        bool only_added;
    };
    // Both statuses use the call id "c1", so the second message finds the row of the first and
    // rewrites it instead of adding one.
    const auto tool = [](const char* status) {
        return update({{"sessionUpdate", "tool_call_update"},
                       {"toolCallId", "c1"},
                       {"status", status},
                       {"rawInput", Json{{"command", "make"}}}});
    };
    const Step steps[] = {
        {"a user message and a reply",
         [&] {
             apply(update({{"sessionUpdate", "user_message"}, {"content", text_content("fix")}}));
             apply(update({{"sessionUpdate", "agent_message"},
                           {"content", text_content("ok")},
                           {"messageId", "m1"},
                           {"final", true}}));
         },
         true},
        {"a call that starts", [&] { apply(tool("in_progress")); }, true},
        {"the call's end, written into its row", [&] { apply(tool("completed")); }, false},
        {"the round's changes, written into its reply",
         [&] {
             apply(update(
                 {{"sessionUpdate", "round_file_changes"},
                  {"messageId", "m1"},
                  {"net", Json::array(
                              {Json{{"type", "diff"}, {"path", "src/a.rs"}, {"newText", "y"}}})}}));
         },
         false},
        {"a history that replaces the feed",
         [&] {
             // A failed assertion here leaves just this lambda; the checks after change() still
             // run.
             ASSERT_TRUE(handle().lock()->begin_history_import().has_value());
             apply(update({{"sessionUpdate", "user_message"}, {"content", text_content("old")}}));
             handle().lock()->view.needs_replay = true;
             apply(update({{"sessionUpdate", "replay_complete"}}));
         },
         false},
    };
    for (const Step& step : steps) {
        const tov::SessionView before = view();
        step.change();
        const tov::SessionView after = view();
        ASSERT_GE(after.count, before.count) << step.name;
        // The first step adds two rows, so both figures move by 2. The call's end adds none while
        // the revision moves, so the two differ and a window has to read its rows again.
        const bool alike = after.feed_revision - before.feed_revision == after.count - before.count;
        EXPECT_EQ(alike, step.only_added) << step.name;
        // A step that did nothing would pass as 0 == 0 above, so the revision must have moved as
        // well.
        EXPECT_GT(after.feed_revision, before.feed_revision) << step.name;
    }
}

// Replays an old history into a session that already has live rows. The replay is gathered apart
// from the live feed and takes its place before those rows when replay_complete arrives.
TEST_F(ApplyTest, HistoryImportReplacesTheFeed) {
    apply(agent_message("live one"));
    apply(agent_message("live two"));
    // From here until replay_complete, messages go to the import and not to the live feed.
    ASSERT_TRUE(handle().lock()->begin_history_import().has_value());
    apply(update({{"sessionUpdate", "user_message"}, {"content", text_content("old question")}}));
    // Progress in a replay belongs to a round long over, so the view must not show it as live.
    apply(update({{"sessionUpdate", "model_progress"}, {"phase", "p"}}));
    apply(update({{"sessionUpdate", "agent_message"},
                  {"content", text_content("old answer")},
                  {"timestamp", "2026-01-01T00:00:00Z"}}));
    EXPECT_FALSE(view().live_phase.has_value());
    EXPECT_EQ(view().count, 2);  // the live feed is untouched meanwhile
    // Set by hand to see that the end of the replay clears it.
    handle().lock()->view.needs_replay = true;
    apply(update({{"sessionUpdate", "replay_complete"}}));

    const tov::SessionView v = view();
    // Two imported rows and two live ones.
    EXPECT_EQ(v.count, 4);
    EXPECT_FALSE(v.needs_replay);
    std::vector<std::string> texts;
    for (const auto& row : rows()) texts.push_back(row.text);
    // Row 1 is the imported answer, which keeps the time the agent gave for it and not the time of
    // the import.
    EXPECT_EQ(rows()[1].timestamp, tov::codec::parse_time("2026-01-01T00:00:00Z"));
    // The last message is the newest live row, now at index 3; the import does not set this time
    // back.
    EXPECT_EQ(v.last_message_utc, rows()[3].timestamp);
    EXPECT_THAT(texts, ElementsAre("old question", "old answer", "live one", "live two"));
    // The finished import has a feed of its own under "imported", and the folder used while
    // replaying is gone.
    EXPECT_TRUE(fs::exists(tmp / "s1" / "imported" / "feed.sqlite"));
    EXPECT_FALSE(fs::exists(tmp / "s1" / "replaying"));

    // A second replay replaces the first import.
    ASSERT_TRUE(handle().lock()->begin_history_import().has_value());
    apply(update({{"sessionUpdate", "user_message"}, {"content", text_content("again")}}));
    apply(update({{"sessionUpdate", "replay_complete"}}));
    texts.clear();
    for (const auto& row : rows()) texts.push_back(row.text);
    // The new row comes first and the rows shown before follow in their order, the two from the
    // first replay included: 1 + 2 + 2 = 5.
    EXPECT_THAT(texts, ElementsAre("again", "old question", "old answer", "live one", "live two"));
    EXPECT_FALSE(fs::exists(tmp / "s1" / "replaying"));
    // Opening the folder afresh reads what is on disk, so the 5 rows do not depend on anything the
    // running session holds in memory.
    EXPECT_EQ(Session::open(session_view(), tmp / "s1").feed->next_index(), 5);
}

}  // namespace
}  // namespace brelk::sessions::runtime
