// The hook agent: the review prompt, the start options, and the message handler
// against a session double and a real link to the scripted fake agent.
#include <gtest/gtest.h>

#include "brelk/tov_contracts/hooks.hpp"
#include "brelk/tov_sessions/acp_launch.hpp"
#include "brelk/tov_sessions/runtime_commands.hpp"
#include "hook_test_support.hpp"

namespace brelk::host {
namespace {

using namespace testing;
using brelk::sessions::runtime::CompletedRound;

// The name "review" and the two numbers reappear in the prompt's second line: plan_of(2, 3) reads
// as "Hook: review (iteration 2/3)".
hooks::HookPlan plan_of(std::int32_t iteration, std::int32_t max) {
    hooks::HookPlan plan;
    plan.hook_id = "h1";
    plan.hook_name = "review";
    plan.iteration = iteration;
    plan.max_iterations = max;
    return plan;
}

TEST(HookPrompt, EveryPieceInItsPlace) {
    tov::SessionView view = regular_session();
    // An effort is added in parentheses after the model. The case without one is checked in the
    // next test.
    view.choice->effort = "medium";
    // A working directory of the session's own takes the place of the project folder in the
    // prompt.
    view.working_directory = "/work/project/.worktrees/fix";
    const CompletedRound round = round_of(view);
    // Compared as a whole, so the order of the pieces and the blank lines between them count as
    // much as the words.
    const std::string expected =
        "[Post-round session hook]\n"
        "Hook: review (iteration 2/3)\n"
        "Session: Fix the parser (s1)\n"
        "Working directory: /work/project/.worktrees/fix\n"
        "Source model: openai/gpt-x (medium)\n"
        "Git HEAD before round: abc123\n"
        "Changed files in round: src/a.cpp, src/b.cpp\n"
        "\nOriginal user request:\nFix the parser.\n"
        "\nModel response from the completed round:\nDone: the parser is fixed.\n"
        "\nInstructions:\nCheck the tests."
        "\n\nResponse protocol: If no issues are found and no follow-up action is needed from the "
        "session model, "
        "reply with HOOK_PASS alone on the first line, with nothing else on that line (a brief "
        "note may follow on the next line). Otherwise, reply with clear "
        "actionable feedback to send directly back to the session model.\n";
    EXPECT_EQ(hooks::review_prompt(round, hook_row("h1"), plan_of(2, 3)), expected);
}

TEST(HookPrompt, OptionalPiecesLeftOut) {
    tov::SessionView view = regular_session();
    // From here the optional pieces are taken away in different ways: unset, blank, or an empty
    // list. Blank text counts as missing, so the directory "  " falls back to the project folder
    // and the head " " drops its line.
    view.choice.reset();
    view.working_directory = "  ";
    CompletedRound round = round_of(view);
    round.start.previous_head = " ";
    round.changed_files.clear();
    round.start.user_prompt.reset();
    round.reply = "\n";
    tov::SessionHookView hook = hook_row("h1");
    // An empty instruction text does not drop its section: the heading stays, directly followed by
    // the response protocol.
    hook.prompt = "";
    const std::string expected =
        "[Post-round session hook]\n"
        "Hook: review (iteration 1/1)\n"
        "Session: Fix the parser (s1)\n"
        "Working directory: /work/project\n"
        "\nInstructions:\n"
        "\n\nResponse protocol: If no issues are found and no follow-up action is needed from the "
        "session model, "
        "reply with HOOK_PASS alone on the first line, with nothing else on that line (a brief "
        "note may follow on the next line). Otherwise, reply with clear "
        "actionable feedback to send directly back to the session model.\n";
    EXPECT_EQ(hooks::review_prompt(round, hook, plan_of(1, 1)), expected);

    // Without an effort, the model stands alone; long texts are clipped.
    view = regular_session();
    round = round_of(view);
    // Longer than the limit of 8000 characters: the first 8000 are kept and an ellipsis on a line
    // of its own marks the cut.
    round.reply = std::string(9000, 'r');
    const std::string prompt = hooks::review_prompt(round, hook, plan_of(1, 1));
    EXPECT_NE(prompt.find("Source model: openai/gpt-x\n"), std::string::npos);
    EXPECT_NE(prompt.find(std::string(8000, 'r') + "\n\u2026\n"), std::string::npos);
    // One more character than the limit must not be found, which together with the check above
    // pins the cut to exactly 8000.
    EXPECT_EQ(prompt.find(std::string(8001, 'r')), std::string::npos);
}

TEST(HookAgentOptions, PermissionModesAndTrust) {
    // One row of the table: the mode as written in the hook, the project's trust, and the three
    // flags expected from them.
    struct Case {
        std::string mode;
        bool trusted;
        bool read_only, never, automatic;
    };
    // Automatic approval needs trust: "auto" in an untrusted project sets none of the three flags,
    // just like "ask". An unknown word such as "whatever" gets the flags of read_only, the
    // strictest row.
    const std::vector<Case> cases = {
        {"read_only", true, true, true, false}, {"never", true, false, true, false},
        {"ask", true, false, false, false},     {"auto", true, false, false, true},
        {"auto", false, false, false, false},   {"whatever", true, true, true, false},
    };
    const CompletedRound round = round_of(regular_session());
    for (const Case& c : cases) {
        brelk::sessions::AgentOptions model;
        model.model = "m";
        // The mode goes through normalize_permission_mode first, so the table covers the
        // normalizing and the mapping to flags together.
        const auto options = hooks::hook_agent_options(
            model, round, tov::hooks::normalize_permission_mode(c.mode), c.trusted, 9);
        EXPECT_EQ(options.read_only, c.read_only) << c.mode;
        EXPECT_EQ(options.approval_never, c.never) << c.mode;
        EXPECT_EQ(options.approval_auto, c.automatic) << c.mode << c.trusted;
        EXPECT_EQ(options.trusted, c.trusted);
        // The model comes through from the options passed in, while the source, project and
        // session are filled in for the hook's round.
        EXPECT_EQ(options.model, "m");
        EXPECT_EQ(options.source, "hook");
        EXPECT_EQ(options.project, kProject);
        EXPECT_EQ(options.session, "s1");
        EXPECT_EQ(options.policy_revision, 9u);
    }
}

// The handler of one hook agent run, with a live link to an idle fake agent.
class HandlerRig {
  public:
    // The defaults describe a session whose hook is running. Tests pass another state to see
    // requests the session cannot show, and a connection name to see how usage is attributed.
    explicit HandlerRig(std::string mode, std::string session_state = "running_hook",
                        std::string connection = {}) {
        std::filesystem::create_directories(tmp_ / "session");
        tov::SessionView view = regular_session();
        view.state = std::move(session_state);
        view.active_hook_name = "review";
        session_ = std::make_shared<FakeSession>(fake_state(view, tmp_ / "session"));
        // The same number is handed to the agent state below, so the run and the session agree on
        // the hook generation.
        session_->state().lock()->hook_generation = 5;
        // The fake agent writes the lines it receives to this file, which is how received() sees
        // what the handler sent.
        const Json script = {{"log", log().string()}};
        brelk::sessions::AgentLaunch launch;
        launch.program = BRELK_FAKE_AGENT;
        auto link = brelk::sessions::acp::spawn_agent(
            io.executor(), launch, tmp_.path().string(), brelk::sessions::AgentOptions::defaults(),
            {}, fake_agent::environment(tmp_ / "script.json", script));
        EXPECT_TRUE(link);
        link_ = *link;
        entry = std::make_shared<hooks::HookAgentRun>("review");
        // The usage callback holds a pointer to this rig, so the rig must stay where it was built.
        state = std::make_shared<hooks::HookAgentState>(hooks::HookAgentState::Fixed{
            "s1", kProject, hook_row("h1").model, std::move(connection), kProject, std::move(mode),
            session_->state(), entry, 5,
            [this](const tov::UsageEvent& event) { usage.push_back(event); }, io.executor()});
        // Set once the link is up. Replies to permission requests travel over it to the fake
        // agent.
        state->set_connection(link_);
    }
    ~HandlerRig() {
        // The state lets go of the link before it is shut down. The shutdown then runs to its end
        // while the I/O thread still exists, since members are destroyed after this body.
        state->set_connection(nullptr);
        io.run(link_->shutdown());
    }

    std::filesystem::path log() const { return tmp_ / "agent.jsonl"; }
    // Feeds a message straight to the handler on the test's own thread. The fake agent is just the
    // receiving end, so the order of messages is the order of these calls.
    void handle(const Json& message) { hooks::on_agent_message(state, message); }
    // The agent's received lines, once there are `count` of them.
    std::vector<Json> received(std::size_t count) const {
        // Waits for at least this many lines and then returns the whole log, which may hold more.
        // A test that needs an exact number checks the size itself.
        EXPECT_TRUE(fake_agent::wait_for_lines(log(), count));
        std::vector<Json> out;
        for (const auto& line : fake_agent::read_log(log()).lines) out.push_back(Json::parse(line));
        return out;
    }
    tov::SessionView view() const { return session_->view(); }
    // The lock is held over both calls, so the end index and the rows read up to it belong
    // together.
    std::vector<brelk::sessions::FeedRow> rows() const {
        const auto locked = session_->state().lock();
        return locked->feed->read_rows(0, locked->feed->next_index());
    }
    // The session's state keeps this apart from the question in its view, so the tests check that
    // both are set and cleared together.
    bool has_hook_question() const { return session_->state().lock()->hook_question.has_value(); }
    // The session's "answer" verb, as the user gives it.
    brelk::sessions::runtime::CommandOutcome answer(std::string request_id, std::string option) {
        // The command's key names the question being answered and its text is the chosen option.
        tov::TovCommand command = tov::TovCommand::empty();
        command.action = "answer";
        command.key = std::move(request_id);
        command.text = std::move(option);
        // Blocks until the command has finished, so the view and the rows can be checked as soon
        // as this returns.
        return io.run(brelk::sessions::runtime::run_command(session_->state(), std::move(command)));
    }

    // Declared first and therefore destroyed last, after the state and the link that were given
    // its executor.
    test_support::IoThread io;
    std::shared_ptr<hooks::HookAgentRun> entry;
    std::shared_ptr<hooks::HookAgentState> state;
    std::vector<tov::UsageEvent> usage;

  private:
    test_support::TempDir tmp_{"brelk-hook-agent"};
    std::shared_ptr<FakeSession> session_;
    std::shared_ptr<brelk::sessions::acp::Connection> link_;
};

// The subject is written over whatever the caller passes, so params serves for the optional fields
// such as the description or the policy reason.
Json permission_request(std::string id, Json params = Json::object()) {
    params["subject"] = {{"command", "make test"}, {"cwd", "/work/project/sub"}};
    return {{"jsonrpc", "2.0"},
            {"id", std::move(id)},
            {"method", "session/request_permission"},
            {"params", std::move(params)}};
}

// The full reply, including the id it answers. Tests compare it as a whole, so an additional field
// would fail them too.
Json reject_line(const std::string& id) {
    return {{"jsonrpc", "2.0"},
            {"id", id},
            {"result", {{"outcome", {{"outcome", "selected"}, {"optionId", "reject-once"}}}}}};
}

// A notification: it has no id of its own and names the request to withdraw in its params.
Json cancel_request(std::string id) {
    return {{"jsonrpc", "2.0"},
            {"method", "$/cancel_request"},
            {"params", {{"requestId", std::move(id)}}}};
}

TEST(HookAgentHandler, OnlyTheFirstIdleEndsTheTurn) {
    HandlerRig rig("read_only");
    rig.handle(agent_message("first"));
    rig.handle(agent_message("HOOK_PASS"));
    rig.handle(idle("end_turn"));
    rig.handle(update_line(
        {{"sessionUpdate", "state_update"}, {"state", "idle"}, {"stopReason", "error"}}));
    // Taken after both idle messages were handled, so the end of the turn must have been kept
    // until someone asks for it. It carries the first stop reason, "end_turn", and not the later
    // "error".
    auto receiver = rig.state->take_turn_end();
    const auto ended = rig.io.run(receiver.receive());
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->stop_reason, "end_turn");
    EXPECT_FALSE(ended->error);
    EXPECT_EQ(rig.state->last_message(), "HOOK_PASS");
    EXPECT_EQ(rig.entry->rows().size(), 2u);  // the two agent messages as live rows
}

TEST(HookAgentHandler, PermissionRequestsTheSessionCannotShowAreRejected) {
    struct Case {
        std::string mode;
        std::string state;
    };
    // The first two rows are refused because of the mode although the hook is running. In the last
    // two the mode would allow a question or an approval, but the session is not in running_hook.
    for (const Case& c : std::vector<Case>{{"read_only", "running_hook"},
                                           {"never", "running_hook"},
                                           {"ask", "idle"},
                                           {"auto", "running"}}) {
        HandlerRig rig(c.mode, c.state);
        rig.handle(permission_request("p1"));
        const auto lines = rig.received(1);
        EXPECT_EQ(lines.back(), reject_line("p1")) << c.mode << " " << c.state;
        // A rejected request leaves no trace on the session: its state is as before and no
        // question is pending.
        EXPECT_EQ(rig.view().state, c.state);
        EXPECT_FALSE(rig.state->pending_question());
    }
    // Without a text id or a subject the request is ignored.
    HandlerRig rig("read_only");
    rig.handle({{"jsonrpc", "2.0"},
                {"id", 7},
                {"method", "session/request_permission"},
                {"params", {{"subject", {}}}}});
    rig.handle({{"jsonrpc", "2.0"},
                {"id", "p2"},
                {"method", "session/request_permission"},
                {"params", Json::object()}});
    // A valid request sent last as a marker. Had one of the two before it been answered, that line
    // would come first in the log, so finding p3 at the front shows their silence without waiting
    // for a timeout.
    rig.handle(permission_request("p3"));
    EXPECT_EQ(rig.received(1).front(), reject_line("p3"));
}

TEST(HookAgentHandler, QuestionShownOnTheSessionUntilWithdrawn) {
    HandlerRig rig("ask");
    rig.handle(permission_request(
        "p1", {{"description", "Run the tests"}, {"policyReason", "Not allowed by policy"}}));
    tov::SessionView view = rig.view();
    EXPECT_EQ(view.state, "requires_action");
    ASSERT_TRUE(view.question);
    EXPECT_EQ(view.question->id, "p1");
    EXPECT_EQ(view.question->command, "make test");
    EXPECT_EQ(view.question->directory, "/work/project/sub");
    EXPECT_EQ(view.question->description, "Run the tests");
    EXPECT_EQ(view.question->policy_reason, "Not allowed by policy");
    const auto rows = rig.rows();
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.back().kind, "permission");
    // The command, the directory and the detail stand on separate lines. The detail joins the
    // description and the policy reason with a middle dot.
    EXPECT_EQ(rows.back().text,
              "make test\n/work/project/sub\nRun the tests \u00B7 Not allowed by policy");
    // The question refers to its feed row by index, which ties the shown question to the row that
    // later records how it ended.
    EXPECT_EQ(view.question->row, rows.back().index);
    EXPECT_TRUE(rig.has_hook_question());
    // The question is now held in three places: the session's view, the session's hook question
    // and the agent's state. A withdrawal has to clear them together.
    ASSERT_TRUE(rig.state->pending_question());

    // A withdrawal of another request changes nothing.
    rig.handle(cancel_request("p9"));
    EXPECT_EQ(rig.view().state, "requires_action");
    EXPECT_TRUE(rig.state->pending_question());
    EXPECT_TRUE(rig.has_hook_question());

    rig.handle(cancel_request("p1"));
    view = rig.view();
    EXPECT_EQ(view.state, "running_hook");
    EXPECT_FALSE(view.question);
    EXPECT_FALSE(rig.has_hook_question());
    EXPECT_FALSE(rig.state->pending_question());
    // The row stays in the feed as a record, and its status tells how the question ended.
    EXPECT_EQ(rig.rows().back().status, "withdrawn");
}

TEST(HookAgentHandler, TheUsersAnswerGoesToTheHookAgent) {
    HandlerRig rig("ask");
    rig.handle(permission_request("p1"));
    ASSERT_TRUE(rig.has_hook_question());
    // An answer to another question says nothing to the agent.
    ASSERT_TRUE(rig.answer("p9", "allow-once").result);
    // The answer for p9 is accepted as a command but changes nothing, so the question for p1 is
    // still open.
    EXPECT_EQ(rig.view().state, "requires_action");

    const auto answered = rig.answer("p1", "allow-once");
    ASSERT_TRUE(answered.result) << answered.result.error().message;
    const Json expected = {
        {"jsonrpc", "2.0"},
        {"id", "p1"},
        {"result", {{"outcome", {{"outcome", "selected"}, {"optionId", "allow-once"}}}}}};
    const auto lines = rig.received(1);
    // Exactly one line: had the answer for p9 reached the agent, its line would be in the log as
    // well.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines.front(), expected);
    const tov::SessionView view = rig.view();
    EXPECT_EQ(view.state, "running_hook");
    EXPECT_FALSE(view.question);
    EXPECT_FALSE(rig.has_hook_question());
    // The chosen option becomes the status of the question's row.
    EXPECT_EQ(rig.rows().back().status, "allow-once");
}

TEST(HookAgentHandler, QuestionDetailFromTheNonBlankParts) {
    HandlerRig rig("ask");
    // The blank description is left out together with the separator, so the reason stands alone on
    // the last line.
    rig.handle(permission_request(
        "p1", {{"policyReason", "Outside the workspace"}, {"description", " "}}));
    EXPECT_EQ(rig.rows().back().text, "make test\n/work/project/sub\nOutside the workspace");
}

TEST(HookAgentHandler, UsageOfTheHookAgent) {
    HandlerRig rig("read_only");
    const auto usage = [](Json turn) {
        return update_line({{"sessionUpdate", "usage_update"}, {"turn", std::move(turn)}});
    };
    // Three updates yield one event. The values checked below (effort "low", turn 4) are those of
    // the third, so a model given as empty text and a turn that is not an object are both dropped,
    // while a missing model is filled in from the hook.
    rig.handle(usage({{"model", ""}, {"inputTokens", 3}}));
    rig.handle(update_line({{"sessionUpdate", "usage_update"}, {"turn", "not an object"}}));
    rig.handle(usage({{"inputTokens", 3},
                      {"effort", "low"},
                      {"turn", 4},
                      {"tokensComplete", false},
                      {"cost", "1"}}));
    ASSERT_EQ(rig.usage.size(), 1u);
    const tov::UsageEvent& event = rig.usage[0];
    EXPECT_EQ(event.model, "hook-model");  // the hook's model when the turn names none
    EXPECT_EQ(event.provider, "hookprov");
    EXPECT_EQ(event.effort, "low");
    EXPECT_EQ(event.input_tokens, 3);
    // A token count the turn does not mention is taken as 0.
    EXPECT_EQ(event.output_tokens, 0);
    EXPECT_FALSE(event.tokens_complete);
    EXPECT_EQ(event.turn, 4);
    // The turn gives its cost as the text "1", and the event's cost stays unset.
    EXPECT_FALSE(event.cost_usd);
}

TEST(HookAgentHandler, UsageCountsUnderTheHooksConnection) {
    // The agent names a connection with a typed address "custom"; the turns count under
    // the connection the hook agent runs on, by its name (the hook's choice may name it by
    // its preset), and a subagent's turn on another preset keeps that preset.
    const struct {
        // Empty when the run names no connection. The turns then count under the provider of the
        // hook's model, "hookprov".
        std::string connection;
        Json turn;
        std::string provider;
    } cases[] = {
        {"", {{"provider", "custom"}}, "hookprov"},
        {"", {{"provider", "custom"}, {"subagent", true}}, "hookprov"},
        {"", {{"subagent", true}}, "hookprov"},
        {"", {{"provider", "openai"}, {"subagent", true}}, "openai"},
        {"127.0.0.1:38027", {{"provider", "custom"}}, "127.0.0.1:38027"},
        {"127.0.0.1:38027", {{"provider", "custom"}, {"subagent", true}}, "127.0.0.1:38027"},
    };
    for (const auto& c : cases) {
        // A new rig for each row, so the single usage event checked below belongs to this row's
        // turn.
        HandlerRig rig("read_only", "running_hook", c.connection);
        Json turn = c.turn;
        turn["inputTokens"] = 3;
        rig.handle(update_line({{"sessionUpdate", "usage_update"}, {"turn", turn}}));
        ASSERT_EQ(rig.usage.size(), 1u) << turn.dump();
        EXPECT_EQ(rig.usage[0].provider, c.provider) << c.connection << " " << turn.dump();
    }
}

}  // namespace
}  // namespace brelk::host
