// A session's agent start, close and history replay against the scripted fake agent.
#include "brelk/tov_sessions/runtime_agent.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent_rig.hpp"

namespace brelk::sessions::runtime {
namespace {

using namespace sessions::testing;
using namespace std::chrono_literals;
using ::testing::ElementsAre;

// The id is a Json value and not a string, so that a test can also answer with a wrong type such
// as 42.
Json new_session(Json id = "agent-new") { return Json{{"result", {{"sessionId", std::move(id)}}}}; }
Json agent_error(std::int32_t code, std::string message) {
    return Json{{"error", {{"code", code}, {"message", std::move(message)}}}};
}

// Without an agent id a start has nothing to resume and opens a new agent session.
tov::SessionView fresh_view() {
    tov::SessionView view = session_view();
    view.agent_id.reset();
    return view;
}

// These values come back in the assertions: "s1" and "Debug" in the process binding, trusted in
// the request parameters, and the whole object as the bound options.
AgentOptions session_options() {
    AgentOptions options = AgentOptions::defaults();
    options.model = "m1";
    options.session = "s1";
    options.log_level = "Debug";
    options.trusted = true;
    return options;
}

// Runs the coroutine to its end on the rig's I/O, so the state can be checked as soon as this
// returns.
AgentStartResult start(AgentRig& rig, AgentOptions options = session_options()) {
    return rig.io.run(ensure_agent(*rig.handle, std::move(options)));
}

TEST(EnsureAgent, ASessionWithALinkStartsNothing) {
    AgentRig rig(Json::object());
    // The link is made by hand, past ensure_agent. That accounts for the one started process
    // counted below.
    const auto link = rig.agent.connect(rig.io);
    ASSERT_TRUE(link);
    rig.handle->lock()->connection = link;
    const std::uint64_t before = rig.generation();

    EXPECT_TRUE(start(rig).has_value());
    EXPECT_EQ(rig.generation(), before);
    EXPECT_EQ(rig.agent.process_log()->started().size(), 1u);
    // Not even "initialize" was sent, and no options were bound: an existing link ends the start
    // early.
    EXPECT_TRUE(rig.agent.log().lines.empty());
    EXPECT_FALSE(rig.handle->lock()->bound_options.has_value());
}

TEST(EnsureAgent, AFirstStartOpensANewAgentSession) {
    auto adjust = [](SessionEnvironment& env) {
        env.skills = [](const tov::SessionView& v) {
            return std::optional<Json>(Json{{"role", v.id}});
        };
        // An empty policy must leave its key out of the request. The exact comparison of the
        // parameters below would show an extra key, even one set to null.
        env.effective_policy = [](const tov::SessionView&) { return std::optional<Json>(); };
    };
    tov::SessionView view = fresh_view();
    // A working directory in the view takes the place of the usual "/work/app" as the agent's cwd.
    view.working_directory = "/work/app/.worktrees/one";
    AgentRig rig(Json{{"methods", {{"session/new", new_session()}}}}, view, adjust);
    {
        // The braces matter: the lock has to be released before start() runs, because the
        // coroutine needs the same session state.
        auto s = rig.handle->lock();
        // Leftovers of an earlier failure, which a successful start has to clear.
        s->view.error = "old";
        s->view.failed_connection = "c1";
    }

    ASSERT_TRUE(start(rig).has_value());
    EXPECT_THAT(rig.methods(), ElementsAre("initialize", "session/new"));
    const Json params = rig.sent("session/new").at(0)["params"];
    EXPECT_EQ(params, (Json{{"cwd", "/work/app/.worktrees/one"},
                            {"generateTitle", true},
                            {"skills", {{"role", "s1"}}},
                            {"trusted", true}}));
    const tov::SessionView v = rig.view();
    EXPECT_EQ(v.agent_id, "agent-new");
    EXPECT_FALSE(v.error.has_value());
    EXPECT_FALSE(v.failed_connection.has_value());
    ASSERT_FALSE(rig.recorded->views.empty());
    // The new agent id must also reach the recorded views, not just the session in memory; a later
    // start needs it to resume.
    EXPECT_EQ(rig.recorded->views.back().agent_id, "agent-new");

    const auto link = rig.link();
    ASSERT_TRUE(link);
    // A successful start raises the generation once, from 0 to 1.
    EXPECT_EQ(rig.generation(), 1u);
    EXPECT_EQ(rig.handle->lock()->bound_options, session_options());
    const auto bound = rig.agent.process_log()->bound();
    ASSERT_EQ(bound.size(), 1u);
    EXPECT_EQ(bound[0].first, link->pid());
    // The last value is the resume flag: false for a new agent session, true in the resume test
    // below.
    EXPECT_EQ(bound[0].second, (tov::AgentBinding{"s1", "Debug", "agent-new", 1, false}));
}

TEST(EnsureAgent, AResumeAsksForTheReplayAndKeepsTheLastMessageId) {
    tov::SessionView view = session_view();
    // The need for a replay is what adds "replayFrom" to the resume request.
    view.needs_replay = true;
    view.role = "routine";
    AgentRig rig(
        Json{{"methods", {{"session/resume", {{"result", {{"lastUserMessageId", "m-7"}}}}}}}},
        view);

    ASSERT_TRUE(start(rig).has_value());
    EXPECT_THAT(rig.methods(), ElementsAre("initialize", "session/resume"));
    const Json params = rig.sent("session/resume").at(0)["params"];
    // The comparison is exact, so it also shows that a resume carries no "generateTitle".
    EXPECT_EQ(params, (Json{{"cwd", "/work/app"},
                            {"replayFrom", {{"type", "start"}}},
                            {"sessionId", "agent-1"},
                            {"trusted", true}}));
    auto s = rig.handle->lock();
    EXPECT_TRUE(s->view.has_history);
    EXPECT_EQ(s->last_agent_message_id, "m-7");
    // The script never sends "replay_complete", so the import opened by the start is still open
    // here.
    EXPECT_TRUE(s->history_import.has_value());
    EXPECT_EQ(rig.agent.process_log()->bound().at(0).second,
              (tov::AgentBinding{"s1", "Debug", "agent-1", 1, true}));
}

TEST(EnsureAgent, AnUnknownAgentSessionWithoutHistoryStartsAnewOnTheSameChild) {
    // The script answers both requests: the resume fails with an unknown session, and the fallback
    // then succeeds.
    AgentRig rig(Json{{"methods",
                       {{"session/resume", agent_error(-32002, "Session not found.")},
                        {"session/new", new_session("agent-2")}}}});

    ASSERT_TRUE(start(rig).has_value());
    EXPECT_THAT(rig.methods(), ElementsAre("initialize", "session/resume", "session/new"));
    // One started process shows that the fallback reuses the initialized child instead of spawning
    // another.
    EXPECT_EQ(rig.agent.process_log()->started().size(), 1u);
    const Json params = rig.sent("session/new").at(0)["params"];
    // The old id must not travel along, or the agent would be asked again for a session it does
    // not know.
    EXPECT_FALSE(params.contains("sessionId"));
    EXPECT_EQ(params["generateTitle"], true);
    EXPECT_EQ(rig.view().agent_id, "agent-2");
    // The binding describes the session in use at the end, so it is no resume although one was
    // tried first.
    EXPECT_EQ(rig.agent.process_log()->bound().at(0).second.resume, false);
}

// A start that fails leaves no link, shuts the child down, and raises the
// generation twice; the agent id stays.
struct FailedStart {
    const char* name;
    Json script;
    bool has_history;
    // Null keeps the role that session_view() gives.
    const char* role;
    bool fresh;  // no agent id yet
    // The text for the user and a flag, which is true only in the refused connection case.
    AgentStartError expected;
};

TEST(EnsureAgent, FailedStarts) {
    const Json unknown = agent_error(-32002, "Session not found.");
    // The first two cases answer the resume just as the fallback test above does, but history or
    // the routine role forbids starting anew, because a new agent session would lack what the old
    // one held. So the agent's error is returned instead.
    const std::vector<FailedStart> cases{
        {"unknown session with history",
         Json{{"methods", {{"session/resume", unknown}}}},
         true,
         nullptr,
         false,
         {"Session not found.", false}},
        {"unknown routine session",
         Json{{"methods", {{"session/resume", unknown}}}},
         false,
         "routine",
         false,
         {"Session not found.", false}},
        {"refused connection",
         Json{{"methods", {{"session/new", agent_error(-32000, "401 Unauthorized")}}}},
         false,
         nullptr,
         true,
         {"401 Unauthorized", true}},
        {"agent error over error output",
         Json{{"stderr", "warning: slow disk\n"},
              {"methods", {{"session/new", agent_error(-32603, "Broken.")}}}},
         false,
         nullptr,
         true,
         {"Broken.", false}},
        {"numeric session id",
         Json{{"methods", {{"session/new", new_session(42)}}}},
         false,
         nullptr,
         true,
         {"Missing sessionId.", false}},
        {"initialize time-out",
         Json{{"stderr", "\n  fatal: no model configured  \n"},
              {"methods", {{"initialize", {{"noAnswer", true}}}}}},
         false,
         nullptr,
         true,
         {"fatal: no model configured", false}},
        {"closed before the reply",
         Json{{"methods", {{"session/new", {{"noAnswer", true}, {"exit", 3}}}}}},
         false,
         nullptr,
         true,
         {acp::kDisconnected, false}},
    };
    // The texts follow an order. An error answered by the agent wins over its error output
    // ("Broken.", not the disk warning); an initialize that times out takes the trimmed error
    // output; a child that exits before its reply gives the disconnected message.
    for (const FailedStart& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each case, and kept to compare the agent id after the failure.
        tov::SessionView view = c.fresh ? fresh_view() : session_view();
        view.has_history = c.has_history;
        if (c.role) view.role = c.role;
        AgentRig rig(c.script, view, [](SessionEnvironment& env) {
            // Short enough that the unanswered initialize ends quickly; it applies to the other
            // cases too, which answer it.
            env.agent_launch.start_limits.initialize = 500ms;
        });
        const std::uint64_t before = rig.generation();

        const auto started = start(rig);
        ASSERT_FALSE(started.has_value());
        EXPECT_EQ(started.error(), c.expected);
        EXPECT_EQ(rig.generation(), before + 2);
        EXPECT_FALSE(rig.link());
        // Exactly one exit, also in the case where the child ends by itself before the cleanup.
        EXPECT_EQ(rig.agent.process_log()->exits().size(), 1u);
        EXPECT_EQ(rig.view().agent_id, view.agent_id);
        // Nothing is bound until an agent session is open, so a failed start leaves no binding.
        EXPECT_EQ(rig.agent.process_log()->bound().size(), 0u);
    }
}

TEST(EnsureAgent, AChildThatCannotStart) {
    AgentRig rig(Json::object(), session_view(), [](SessionEnvironment& env) {
        // The spawn itself fails, so there is no child, no error output and no agent reply to take
        // a text from; a fixed message is returned.
        env.agent_launch.program = "/nonexistent/brelk-code";
    });
    const auto started = start(rig);
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(started.error(), (AgentStartError{"Could not start the agent.", false}));
    // Raised once here and not twice as in the failures above, where a running child also had to
    // be taken down.
    EXPECT_EQ(rig.generation(), 1u);
    EXPECT_FALSE(rig.link());
}

TEST(CloseAgentSession, WithoutAnAgentNothingChanges) {
    AgentRig rig(Json::object());
    // A state that a real close would reset to "idle", so its survival shows that nothing was
    // touched.
    rig.handle->lock()->view.state = "running";
    rig.io.run(close_agent_session(*rig.handle));
    EXPECT_EQ(rig.generation(), 0u);
    EXPECT_EQ(rig.view().state, "running");
    EXPECT_TRUE(rig.agent.process_log()->started().empty());
}

// The empty result is enough for a resume: it needs no last message id.
const Json kResumes{{"methods", {{"session/resume", {{"result", Json::object()}}}}}};

TEST(CloseAgentSession, ClosesTheAgentSessionAndKeepsItsId) {
    AgentRig rig(kResumes);
    ASSERT_TRUE(start(rig).has_value());
    // Kept because the session drops its own reference on closing, and the link must still be
    // asked whether it is closed.
    const auto link = rig.link();
    rig.handle->lock()->view.state = "running";

    rig.io.run(close_agent_session(*rig.handle));
    EXPECT_THAT(rig.methods(), ElementsAre("initialize", "session/resume", "session/close"));
    EXPECT_EQ(rig.sent("session/close").at(0)["params"], (Json{{"sessionId", "agent-1"}}));
    EXPECT_FALSE(rig.link());
    EXPECT_TRUE(link->is_closed());
    EXPECT_EQ(rig.agent.process_log()->exits().size(), 1u);
    // One step for the start and one for the close, so 0 becomes 2.
    EXPECT_EQ(rig.generation(), 2u);
    const tov::SessionView v = rig.view();
    // Closing ends the process but not the conversation: the id stays so that the next start can
    // resume it.
    EXPECT_EQ(v.agent_id, "agent-1");
    EXPECT_EQ(v.state, "idle");
    EXPECT_FALSE(v.error.has_value());
    // The options belonged to the child that is gone; the next start binds its own.
    EXPECT_FALSE(rig.handle->lock()->bound_options.has_value());

    // The next start resumes the same agent session with a new child.
    ASSERT_TRUE(start(rig).has_value());
    // The log runs on across both children, so the second resume is at index 1.
    EXPECT_EQ(rig.sent("session/resume").size(), 2u);
    EXPECT_EQ(rig.sent("session/resume").at(1)["params"]["sessionId"], "agent-1");
    EXPECT_EQ(rig.agent.process_log()->started().size(), 2u);
}

TEST(CloseAgentSession, WithoutAnAgentIdTheChildIsStoppedWithoutAClose) {
    AgentRig rig(Json::object());
    const auto link = rig.agent.connect(rig.io);
    ASSERT_TRUE(link);
    {
        auto s = rig.handle->lock();
        s->connection = link;
        // With no agent id there is no session to name in a "session/close", so the request is
        // skipped and only the child is stopped.
        s->view.agent_id.reset();
    }
    rig.io.run(close_agent_session(*rig.handle));
    EXPECT_TRUE(rig.sent("session/close").empty());
    EXPECT_TRUE(link->is_closed());
    EXPECT_EQ(rig.agent.process_log()->exits().size(), 1u);
    // The link was set by hand without ensure_agent, so the close alone accounts for this step.
    EXPECT_EQ(rig.generation(), 1u);
}

TEST(CloseAgentSession, AnUnansweredCloseIsWaitedForItsLimitOnly) {
    AgentRig rig(Json{{"methods",
                       {{"session/resume", {{"result", Json::object()}}},
                        {"session/close", {{"noAnswer", true}}}}}},
                 session_view(), [](SessionEnvironment& env) {
                     // Keeps the wait short; without an answer the close runs into this limit and
                     // then goes on to stop the child.
                     env.agent_launch.start_limits.session_close = 200ms;
                 });
    ASSERT_TRUE(start(rig).has_value());
    rig.io.run(close_agent_session(*rig.handle));
    // Sent once and not repeated after the time-out.
    EXPECT_EQ(rig.sent("session/close").size(), 1u);
    EXPECT_FALSE(rig.link());
    EXPECT_EQ(rig.agent.process_log()->exits().size(), 1u);
}

TEST(ReplayHistory, WithoutANeedStartsNothing) {
    AgentRig rig(Json::object());
    // With no replay needed the call succeeds at once, without spawning a child.
    EXPECT_TRUE(rig.io.run(replay_history(*rig.handle)).has_value());
    EXPECT_TRUE(rig.agent.process_log()->started().empty());
    EXPECT_EQ(rig.generation(), 0u);
}

TEST(ReplayHistory, ARunRebuildsTheFeedAndClosesItsAgent) {
    // The agent sends these updates before it answers the resume, so the import has to be ready to
    // take them before the reply arrives.
    const Json replayed = Json::array({
        update({{"sessionUpdate", "user_message"},
                {"messageId", "u1"},
                {"content", text_content("hello")}}),
        agent_message("hi there"),
        update({{"sessionUpdate", "replay_complete"}}),
    });
    tov::SessionView view = session_view();
    view.needs_replay = true;
    AgentRig rig(
        Json{{"methods", {{"session/resume", {{"before", replayed}, {"result", Json::object()}}}}}},
        view);
    // The replay gets no options from its caller; it takes the log level from the session, as the
    // argument list below shows.
    rig.handle->lock()->agent_log_level = "Trace";

    ASSERT_TRUE(rig.io.run(replay_history(*rig.handle)).has_value());
    EXPECT_THAT(rig.methods(), ElementsAre("initialize", "session/resume", "session/close"));
    const Json argv = rig.agent.log().start["argv"];
    // The matcher ignores order and further arguments, so it proves that these four are present,
    // not that each flag stands next to its value.
    EXPECT_THAT(argv.get<std::vector<std::string>>(),
                ::testing::IsSupersetOf({"--model", "history-replay", "--log-level", "Trace"}));
    EXPECT_EQ(rig.sent("session/resume").at(0)["params"]["replayFrom"], (Json{{"type", "start"}}));
    // The link served the replay only and is gone afterwards, in contrast to ensure_agent, which
    // keeps it.
    EXPECT_FALSE(rig.link());
    EXPECT_EQ(rig.agent.process_log()->exits().size(), 1u);
    const tov::SessionView v = rig.view();
    // Cleared only by a completed replay; the failing case below keeps it set.
    EXPECT_FALSE(v.needs_replay);
    EXPECT_TRUE(v.has_history);
    const auto rows = rig.rows();
    // The two messages become rows in the order sent, while "replay_complete" ends the import
    // without a row of its own.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].kind, "user");
    EXPECT_EQ(rows[0].text, "hello");
    EXPECT_EQ(rows[1].kind, "agent");
    EXPECT_EQ(rows[1].text, "hi there");
}

TEST(ReplayHistory, AFailedStartLeavesTheNeedForTheNextAttempt) {
    tov::SessionView view = session_view();
    view.needs_replay = true;
    // With history an unknown session is an error. Without it the start would fall back to
    // "session/new", which this script does not answer.
    view.has_history = true;
    AgentRig rig(Json{{"methods", {{"session/resume", agent_error(-32002, "Session not found.")}}}},
                 view);
    const auto replayed = rig.io.run(replay_history(*rig.handle));
    ASSERT_FALSE(replayed.has_value());
    EXPECT_EQ(replayed.error().message, "Session not found.");
    EXPECT_TRUE(rig.view().needs_replay);
    // The import begun for this attempt is dropped, so the next attempt starts with an empty one.
    EXPECT_FALSE(rig.handle->lock()->history_import.has_value());
    EXPECT_FALSE(rig.link());
}

TEST(ConnectAgent, ACatalogueLinkIsInitializedWithTheCatalogueOptions) {
    FakeAgent agent;
    IoThread io;
    auto link = io.run(acp::connect_agent(io.executor(), agent.launch(),
                                          agent.tmp().path().string(), {}, agent.environment()));
    ASSERT_TRUE(link.has_value()) << link.error().message;
    // ElementsAre is exact, so a catalogue link names a provider and a log level but passes no
    // model.
    EXPECT_THAT(agent.log().start["argv"].get<std::vector<std::string>>(),
                ElementsAre("acp", "--log-level", "Information", "--provider", "ollama"));
    // Waits for the child's log line before at(0) reads it, which would throw on an empty list.
    ASSERT_TRUE(agent.wait_for_lines(1));
    EXPECT_EQ(Json::parse(agent.log().lines.at(0))["method"], "initialize");
    io.run((*link)->shutdown());
}

TEST(ConnectAgent, AFailedInitializeIsReturnedAsItIsAndTheChildStopped) {
    FakeAgent agent(
        Json{{"stderr", "fatal\n"}, {"methods", {{"initialize", agent_error(-32603, "No.")}}}});
    IoThread io;
    auto link = io.run(acp::connect_agent(io.executor(), agent.launch(),
                                          agent.tmp().path().string(), {}, agent.environment()));
    ASSERT_FALSE(link.has_value());
    // The agent's message and code come back unchanged; the "fatal" on its error output is not
    // mixed in.
    EXPECT_EQ(link.error(), (acp::RpcError{"No.", -32603, true}));
    // The exit is already logged when connect_agent returns, so a caller that gets an error has no
    // child left to stop.
    EXPECT_EQ(agent.process_log()->exits().size(), 1u);
}

}  // namespace
}  // namespace brelk::sessions::runtime
