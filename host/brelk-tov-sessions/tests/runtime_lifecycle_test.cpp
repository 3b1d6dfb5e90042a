// The exit monitor of a session's agent and the short command-lock wait.
#include "brelk/tov_sessions/runtime_lifecycle.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent_rig.hpp"
#include "brelk/tov_sessions/runtime_agent.hpp"

namespace brelk::sessions::runtime {
namespace {

using namespace sessions::testing;
using namespace std::chrono_literals;
using ::testing::ElementsAre;

// An agent that resumes, and ends with the given error output when told "test/exit".
Json exiting_agent(std::string error_output) {
    // Only resuming is scripted, which fits session_view: it already carries an agent id, so
    // starting the agent continues a session instead of creating one.
    return Json{{"methods",
                 {{"session/resume", {{"result", Json::object()}}},
                  {"test/exit", {{"stderr", std::move(error_output)}, {"exit", 3}}}}}};
}

// A failed assertion here returns from this helper only, and the calling test runs on. The session
// name has to match the id that session_view gives.
void runtime_lifecycle_start(AgentRig& rig) {
    AgentOptions options = AgentOptions::defaults();
    options.session = "s1";
    const auto started = rig.io.run(ensure_agent(*rig.handle, options));
    ASSERT_TRUE(started.has_value()) << started.error().message;
}

// The link is passed in and not read from the session, so that a test can also reach an agent the
// session has already let go.
void tell_to_exit(AgentRig& rig, const std::shared_ptr<acp::Connection>& link) {
    ASSERT_TRUE(rig.io.run(link->notify("test/exit", Json::object())).has_value());
}

// Takes and gives back the command lock: a monitor that already woke up has
// finished by then.
void pass_command_lock(AgentRig& rig) {
    // The handle is a parameter and not a capture, because a coroutine keeps its parameters in its
    // own frame, while captures live in the lambda object.
    auto take = [](SessionHandle handle) -> boost::asio::awaitable<void> {
        auto permit = co_await handle.commands().acquire();
        EXPECT_TRUE(permit.has_value());
    };
    rig.io.run(take(*rig.handle));
}

struct LostWork {
    const char* name;
    std::function<void(Session&)> working;
};

TEST(ExitMonitor, AnAgentLostInTheMiddleOfWorkLeavesOneErrorRow) {
    // Work shows in two ways: as a running turn with a prompt in flight, or as a background task
    // while the state is idle. Both have a round outcome pending, and both must end in the same
    // row, error and outcome.
    const std::vector<LostWork> cases{
        {"running turn",
         [](Session& s) {
             s.view.state = "running";
             s.prompt_in_flight = true;
             s.round_outcome_pending = true;
         }},
        {"background task while idle",
         [](Session& s) {
             s.view.background_tasks.push_back(tov::SessionTask{});
             s.round_outcome_pending = true;
         }},
    };
    for (const LostWork& c : cases) {
        SCOPED_TRACE(c.name);
        // The blanks and line breaks around the error output must be trimmed: "\n fatal: out of
        // memory \n" ends up as "fatal: out of memory" behind the fixed sentence.
        AgentRig rig(exiting_agent("\n fatal: out of memory \n"));
        runtime_lifecycle_start(rig);
        const auto link = rig.link();
        // The working state is set by hand once the agent runs. The lock is a temporary that ends
        // with this statement, so the monitor can take it afterwards.
        c.working(*rig.handle->lock());

        tell_to_exit(rig, link);
        ASSERT_TRUE(rig.wait_for([&] {
            const std::lock_guard lock(rig.recorded->mutex);
            return !rig.recorded->outcomes.empty();
        }));
        // The outcome can be recorded before the monitor is through with its other changes, so the
        // checks below wait for it to let go of the command lock.
        pass_command_lock(rig);

        const std::string text = "The agent process exited. fatal: out of memory";
        const auto rows = rig.rows();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].kind, "end");
        EXPECT_EQ(rows[0].text, text);
        EXPECT_EQ(rows[0].status, "error");
        const tov::SessionView v = rig.view();
        EXPECT_EQ(v.state, "idle");
        EXPECT_EQ(v.error, text);
        // The 0 is the index of the error row, which is the first and only row of this feed.
        EXPECT_EQ(v.finished, (tov::Attention{"/work/app", "s1", 0, "error", std::nullopt,
                                              std::nullopt, std::nullopt}));
        // The loss drops the link but keeps the agent's id.
        EXPECT_EQ(v.agent_id, "agent-1");
        EXPECT_THAT(rig.recorded->outcomes,
                    ElementsAre(RoundOutcome{"/work/app", "s1", "failed", text}));
        EXPECT_FALSE(rig.link());
        EXPECT_FALSE(rig.handle->lock()->prompt_in_flight);
        EXPECT_EQ(rig.agent.process_log()->exits().size(), 1u);
        // After a loss in the middle of work the queue is not moved on, unlike after the exit of
        // an idle agent.
        EXPECT_EQ(rig.recorded->next_messages, 0);
    }
}

TEST(ExitMonitor, WithoutErrorOutputTheTextStandsAlone) {
    AgentRig rig(exiting_agent(""));
    runtime_lifecycle_start(rig);
    // The state alone counts as work here: no prompt is marked as in flight and no outcome as
    // pending.
    rig.handle->lock()->view.state = "running";
    tell_to_exit(rig, rig.link());
    ASSERT_TRUE(rig.wait_until([](const Session& s) { return s.view.error.has_value(); }));
    // The space that would separate the error output stays at the end when there is none.
    EXPECT_EQ(rig.view().error, "The agent process exited. ");
}

TEST(ExitMonitor, AnIdleAgentIsForgottenQuietlyAndTheQueueGoesOn) {
    for (const bool queued : {false, true}) {
        SCOPED_TRACE(queued ? "a message waits" : "nothing waits");
        AgentRig rig(exiting_agent("bye\n"));
        runtime_lifecycle_start(rig);
        if (queued) rig.handle->lock()->view.pending.push_back(tov::PendingMessage{.key = "k1"});
        // Starting the agent may have published views already, so the wait below asks for more
        // than were there before the exit.
        const std::size_t views = rig.recorded->views.size();

        tell_to_exit(rig, rig.link());
        ASSERT_TRUE(rig.wait_for([&] {
            const std::lock_guard lock(rig.recorded->mutex);
            // With a queued message the wait also covers the start of the next one, so the exact
            // count of 1 further down is not read too early.
            return rig.recorded->views.size() > views &&
                   (!queued || rig.recorded->next_messages > 0);
        }));
        pass_command_lock(rig);

        EXPECT_TRUE(rig.rows().empty());
        const tov::SessionView v = rig.view();
        EXPECT_EQ(v.state, "idle");
        // The agent wrote "bye" and exited with 3, yet neither becomes an error, as no work was
        // lost.
        EXPECT_FALSE(v.error.has_value());
        EXPECT_FALSE(v.finished.has_value());
        EXPECT_FALSE(rig.link());
        EXPECT_TRUE(rig.recorded->outcomes.empty());
        EXPECT_EQ(rig.recorded->next_messages, queued ? 1 : 0);
    }
}

TEST(ExitMonitor, TheMonitorOfAReplacedAgentChangesNothing) {
    AgentRig rig(exiting_agent("old agent\n"));
    runtime_lifecycle_start(rig);
    // This copy keeps the first connection usable after detach_agent has taken it from the
    // session, so that the first agent can be told to exit while the second is attached.
    const auto old_link = rig.link();
    rig.handle->lock()->detach_agent();
    runtime_lifecycle_start(rig);
    const std::uint64_t generation = rig.generation();
    // The session is put to work so that a monitor mistaking the old agent for the current one
    // would show: it would add an error row and set the state to idle.
    rig.handle->lock()->view.state = "running";

    tell_to_exit(rig, old_link);
    // Without waiting for the old link to close, the checks could pass simply because the exit had
    // not happened yet.
    rig.io.run(old_link->closed_signal().wait());
    pass_command_lock(rig);

    EXPECT_TRUE(rig.rows().empty());
    EXPECT_EQ(rig.generation(), generation);
    EXPECT_TRUE(rig.link());
    EXPECT_EQ(rig.view().state, "running");
    EXPECT_FALSE(rig.view().error.has_value());
}

TEST(ExitMonitor, AClosedAgentIsNoLoss) {
    AgentRig rig(exiting_agent("closing\n"));
    runtime_lifecycle_start(rig);
    // Marked as running, the session would get an error row if the exit were taken for a loss. A
    // requested close has to end in "idle" without one.
    rig.handle->lock()->view.state = "running";
    rig.io.run(close_agent_session(*rig.handle));
    pass_command_lock(rig);
    EXPECT_TRUE(rig.rows().empty());
    EXPECT_FALSE(rig.view().error.has_value());
    EXPECT_EQ(rig.view().state, "idle");
}

// The state after detaching follows from what is left. A hook run with an open question gives
// "requires_action", a hook run without one gives "running_hook", and no hook run gives "idle".
// Only in the last case do the hook id and the question in the view go as well.
TEST(DetachAgent, AHookRunKeepsItsStateAndQuestion) {
    AgentRig rig(Json::object());
    auto s = rig.handle->lock();
    s->view.active_hook_name = "review";
    s->view.state = "running";
    s->hook_question = HookQuestion{tov::Permission{}, {}};
    s->round_start.hook_id = "h1";
    s->round_start.user_prompt = "do it";
    s->prompt_in_flight = true;
    // Requests in flight belong to the agent that is let go, so detaching empties them along with
    // the user prompt, while the hook's part of the round start stays.
    s->in_flight_requests["k"] = 4;
    s->detach_agent();
    EXPECT_EQ(s->view.state, "requires_action");
    EXPECT_TRUE(s->hook_question.has_value());
    EXPECT_EQ(s->round_start.hook_id, "h1");
    EXPECT_FALSE(s->round_start.user_prompt.has_value());
    EXPECT_FALSE(s->prompt_in_flight);
    EXPECT_TRUE(s->in_flight_requests.empty());
    EXPECT_EQ(s->agent_generation, 1u);

    s->hook_question.reset();
    s->detach_agent();
    EXPECT_EQ(s->view.state, "running_hook");

    s->view.active_hook_name.reset();
    s->view.question = tov::Permission{};
    s->detach_agent();
    EXPECT_EQ(s->view.state, "idle");
    EXPECT_FALSE(s->view.question.has_value());
    EXPECT_FALSE(s->round_start.hook_id.has_value());
}

// The id is a string and comes back unchanged in the answer, which is how the agent matches the
// two. The answer below is given with allowAlways true here and allow_always true in the session's
// view.
Json permission_request(std::string id) {
    return Json{
        {"jsonrpc", "2.0"},
        {"id", std::move(id)},
        {"method", "session/request_permission"},
        {"params",
         {{"subject", {{"command", "make"}, {"cwd", "/work/app"}}}, {"allowAlways", true}}}};
}

TEST(AutoAnswer, AQualifyingQuestionIsAnsweredAllowAlways) {
    Json script = exiting_agent("");
    script["methods"]["test/ask"] = Json{{"after", Json::array({permission_request("p1")})}};
    AgentRig rig(script);
    rig.handle->lock()->view.allow_always = true;
    runtime_lifecycle_start(rig);
    const auto link = rig.link();
    ASSERT_TRUE(rig.io.run(link->notify("test/ask", Json::object())).has_value());

    const Json answer{
        {"id", "p1"},
        {"jsonrpc", "2.0"},
        {"result", {{"outcome", {{"optionId", "allow-always"}, {"outcome", "selected"}}}}}};
    // There is no question before the request arrives either, so the row count is needed to tell
    // "answered" from "not asked yet".
    ASSERT_TRUE(
        rig.wait_until([](const Session& s) { return !s.view.question && s.view.count > 0; }));
    // The answer is the fourth line the agent receives, at index 3, behind the start-up traffic
    // and the test/ask notification.
    ASSERT_TRUE(rig.agent.wait_for_lines(4));
    EXPECT_EQ(Json::parse(rig.agent.log().lines.at(3)), answer);
    EXPECT_THAT(rig.recorded->auto_answers, ElementsAre("p1"));
    EXPECT_EQ(rig.rows().at(0).status, "allow-always");
    EXPECT_FALSE(rig.view().error.has_value());
}

TEST(AutoAnswer, AQuestionAnsweredAlreadyChangesNothing) {
    AgentRig rig(Json::object());
    // No question "p9" exists and no agent was started, so the answer has nothing to act on and
    // must not report that as an error.
    spawn_auto_answer(rig.io.executor(), *rig.handle, "p9");
    pass_command_lock(rig);
    EXPECT_FALSE(rig.view().error.has_value());
    EXPECT_TRUE(rig.rows().empty());
}

TEST(AutoAnswer, AFailedAnswerIsTheSessionErrorUnlessTheHostStops) {
    for (const bool stopping : {false, true}) {
        SCOPED_TRACE(stopping ? "stopping" : "running");
        common::CancellationToken stop;
        // The environment gets a copy of the token, and the cancel further down has to reach it
        // through that copy.
        AgentRig rig(exiting_agent(""), session_view(),
                     [&](SessionEnvironment& env) { env.stop = stop; });
        runtime_lifecycle_start(rig);
        const auto link = rig.link();
        rig.io.run(link->shutdown());
        pass_command_lock(rig);  // the monitor forgot the agent; a link that is gone stays
        {
            auto s = rig.handle->lock();
            // With the closed link put back, sending the answer fails. The question, its row and
            // the state are filled in to match, so that the failed write is the only thing wrong.
            s->connection = link;
            const std::int32_t row = s->add_feed_row("permission", "make");
            s->view.question =
                tov::Permission{.id = "p1", .command = "make", .row = row, .allow_always = true};
            s->view.state = "requires_action";
            s->view.allow_always = true;
        }
        // Cancelling before the answer is spawned makes its failure part of the shutdown: no error
        // is set and the permission row stays the only row.
        if (stopping) stop.cancel();
        spawn_auto_answer(rig.io.executor(), *rig.handle, "p1");
        pass_command_lock(rig);

        const tov::SessionView v = rig.view();
        if (stopping) {
            EXPECT_FALSE(v.error.has_value());
            EXPECT_EQ(rig.rows().size(), 1u);
        } else {
            EXPECT_EQ(v.error, acp::kStdinClosed);
            EXPECT_EQ(rig.rows().back().kind, "end");
            EXPECT_EQ(rig.rows().back().text, acp::kStdinClosed);
        }
    }
}

TEST(LockCommandsBriefly, GivesUpAfterAQuarterSecond) {
    AgentRig rig(Json::object());
    // The held permit forces the wait to run out, which gives an empty result and not an error.
    auto held = rig.handle->commands().try_acquire();
    ASSERT_TRUE(held.has_value());
    EXPECT_FALSE(rig.io.run(lock_commands_briefly(*rig.handle)).has_value());
    held->release();
    auto permit = rig.io.run(lock_commands_briefly(*rig.handle));
    ASSERT_TRUE(permit.has_value());
    EXPECT_TRUE(permit->held());
    // The returned permit must really own the lock, so a further attempt fails while it lives.
    EXPECT_FALSE(rig.handle->commands().try_acquire().has_value());
}

}  // namespace
}  // namespace brelk::sessions::runtime
