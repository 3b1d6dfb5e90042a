// The hook flow target: its inputs and command, the reading of the run's reply,
// and whole hook runs against a double of the hub's "flow-run" verb.
#include <gtest/gtest.h>

#include "hook_test_support.hpp"

namespace brelk::host {
namespace {

using namespace testing;
using brelk::sessions::runtime::CompletedRound;

// The first half checks a round with all its data, the second the same hook after the optional
// data has been taken away.
TEST(HookFlow, InputsAndCommand) {
    tov::SessionView view = regular_session();
    CompletedRound round = round_of(view);
    // One character more than the 8000 that are kept: the expected reply input is 8000 x's
    // followed by a newline and an ellipsis.
    round.reply = std::string(8001, 'x');
    hooks::HookPlan plan;
    plan.iteration = 2;
    plan.max_iterations = 3;
    tov::SessionHookView hook = hook_row("h1", "flow");
    // The two limits differ, so the expected "5" shows that the flow is told the hook's own limit
    // and not the plan's 3. The iteration, "2", does come from the plan.
    hook.max_iterations = 5;
    const tov::TovCommand command = hooks::hook_flow_command(round, hook, plan);
    EXPECT_EQ(command.action, "flow-run");
    EXPECT_EQ(command.project, kProject);
    EXPECT_EQ(command.session, "s1");
    EXPECT_EQ(command.flow_path, "flows/review.brelkflow");
    EXPECT_EQ(command.trigger_source, "hook");
    EXPECT_TRUE(command.wait);
    EXPECT_EQ(command.limit, 50);
    EXPECT_EQ(command.offset, 0);
    // These fields must stay unset; a single one that is set makes the whole expression true.
    EXPECT_FALSE(command.key || command.text || command.run_id || command.trigger_id ||
                 command.hook_id);
    // The whole map is compared, so a missing key fails the test as much as an extra one. Inputs
    // are text only: numbers become decimal strings and the changed files are joined with a comma
    // and a space.
    const std::map<std::string, std::string> expected = {
        {"hook_id", "h1"},
        {"hook_name", "review"},
        {"iteration", "2"},
        {"max_iterations", "5"},
        {"session_id", "s1"},
        {"session_title", "Fix the parser"},
        {"working_directory", kProject},
        {"provider", "openai"},
        {"model", "gpt-x"},
        {"turn_state", "succeeded"},
        {"previous_head", "abc123"},
        {"round_row", "4"},
        {"changed_files", "src/a.cpp, src/b.cpp"},
        {"user_prompt", "Fix the parser."},
        {"reply", std::string(8000, 'x') + "\n\u2026"},
    };
    EXPECT_EQ(command.inputs, expected);

    // The round is built again from the view, because the earlier one was made while the view
    // still had its choice of provider and model.
    view.choice.reset();
    round = round_of(view);
    round.start = {};
    round.round_row.reset();
    round.reply.reset();
    round.changed_files.clear();
    const auto inputs = hooks::hook_flow_inputs(round, hook, plan);
    // A value without a source becomes an empty string and its key stays, so the count is 15 as
    // before. If a key were dropped, at() would throw here.
    EXPECT_EQ(inputs.size(), 15u);
    for (const char* key : {"provider", "model", "previous_head", "round_row", "changed_files",
                            "user_prompt", "reply"})
        EXPECT_EQ(inputs.at(key), "") << key;
}

TEST(HookFlow, ReplyVerdicts) {
    struct Case {
        tov::CommandReply reply;
        hooks::TargetResult expected;
    };
    // Builds a reply that holds a run snapshot. has_result follows from whether a result was
    // given, so the two cannot disagree.
    const auto run = [](std::string state, std::optional<std::string> error,
                        std::optional<std::string> result) {
        tov::CommandReply reply;
        reply.flow_run.emplace();
        reply.flow_run->state = std::move(state);
        reply.flow_run->error = std::move(error);
        reply.flow_run->result_json = std::move(result);
        reply.flow_run->has_result = reply.flow_run->result_json.has_value();
        return reply;
    };
    // The run in this reply passed, yet a failure is expected: an error on the reply itself
    // outranks the run's result. The blank error below is the counterpart: two spaces count as no
    // error and the pass stands.
    tov::CommandReply with_error = run("succeeded", std::nullopt, "HOOK_PASS");
    with_error.error = "Flow file not found.";
    tov::CommandReply blank_error = run("succeeded", std::nullopt, R"({"pass": true})");
    blank_error.error = "  ";
    // Cancellation is told by the run's state, not by its error text: a "failed" run whose error
    // reads "cancelled" remains an ordinary failure. A missing and an empty error both fall back
    // to "Hook flow failed.", and a run that succeeds without a result passes.
    const std::vector<Case> cases = {
        {with_error, std::unexpected("Flow file not found.")},
        {blank_error, hooks::HookVerdict{"", true}},
        {tov::CommandReply{}, std::unexpected("Hook flow produced no run snapshot.")},
        {run("cancelled", "Execution cancelled.", std::nullopt),
         std::unexpected(hooks::TargetFailure::cancelled_run())},
        {run("failed", "cancelled", std::nullopt), std::unexpected("cancelled")},
        {run("failed", std::nullopt, std::nullopt), std::unexpected("Hook flow failed.")},
        {run("failed", "", std::nullopt), std::unexpected("Hook flow failed.")},
        {run("failed", "Node 'n1' failed.", std::nullopt), std::unexpected("Node 'n1' failed.")},
        {run("succeeded", std::nullopt, std::nullopt), hooks::HookVerdict{"", true}},
        {run("succeeded", std::nullopt, R"({"verdict": "fail", "feedback": "Add docs."})"),
         hooks::HookVerdict{"Add docs.", false}},
        // A result without a verdict is no feedback: the hook fails and says so.
        {run("succeeded", std::nullopt,
             R"({"Run Shell Command.exitCode":0,"Run Shell Command.stdout":"done"})"),
         std::unexpected("The flow's result has no verdict: "
                         R"({"Run Shell Command.exitCode":0,"Run Shell Command.stdout":"done"})")},
        // A failing verdict without a text member sends its whole JSON text back.
        {run("succeeded", std::nullopt, R"({"verdict": "fail", "score": 3})"),
         hooks::HookVerdict{R"({"verdict": "fail", "score": 3})", false}},
    };
    for (const Case& c : cases) EXPECT_EQ(hooks::flow_reply_verdict(c.reply), c.expected);
}

// A hook rig whose "flow-run" goes to a double: the commands it got, and a reply
// given at once or held until released.
class FlowRig : public HookRig {
  public:
    // The callbacks keep a pointer to this rig and write to its members, so hook runs have to be
    // finished before a rig goes out of scope; the tests call wait_idle for that.
    FlowRig() {
        links::HookCallbacks callbacks;
        callbacks.trusted = [](const std::string&) { return true; };
        // Notes the session whose round was let through, which the tests use to tell a passed hook
        // from one that held the round back.
        callbacks.round_completed = [this](const CompletedRound& round) {
            const std::lock_guard lock(mutex_);
            released_rounds.push_back(round.view.id);
        };
        callbacks.run_flow =
            [this](tov::TovCommand command) -> boost::asio::awaitable<links::CommandOutcome> {
            // The token is copied under the lock and waited on after the lock is dropped. Waiting
            // with the mutex held would block answer() and command_count(), and a coroutine may
            // resume on a different thread from the one that locked it.
            common::CancellationToken hold;
            {
                const std::lock_guard lock(mutex_);
                // Recorded before the wait, so a held run already counts as a command received.
                commands.push_back(command);
                hold = release;
            }
            if (holding) co_await hold.wait();
            // The reply is read only after the hold ends, so an answer set in the meantime is the
            // one returned.
            const std::lock_guard lock(mutex_);
            co_return reply;
        };
        // Only records the request, as project, space and flow path. It does not end a held
        // run_flow call; that takes release.
        callbacks.cancel_flows = [this](const std::string& project, const std::string& flow_path) {
            const std::lock_guard lock(mutex_);
            cancelled.emplace_back(project + " " + flow_path);
        };
        service->register_callbacks(std::move(callbacks));
    }

    // Sets the reply for later runs and for held ones. The run's error is left unset, which is why
    // a "failed" case below reports the fallback text.
    void answer(std::string state, std::optional<std::string> result) {
        tov::CommandReply answer;
        answer.flow_run.emplace();
        answer.flow_run->state = std::move(state);
        answer.flow_run->result_json = std::move(result);
        const std::lock_guard lock(mutex_);
        reply = answer;
    }
    std::size_t command_count() const {
        const std::lock_guard lock(mutex_);
        return commands.size();
    }

    // Guards the reply and the recorded lists; mutable so that the const command_count can lock
    // it. The holding flag is atomic because run_flow reads it outside the lock.
    mutable std::mutex mutex_;
    links::CommandOutcome reply;
    std::atomic<bool> holding{false};
    // Serves as a gate: cancelling it wakes the run_flow calls that wait on their copies.
    common::CancellationToken release;
    std::vector<tov::TovCommand> commands;
    std::vector<std::string> cancelled;
    std::vector<std::string> released_rounds;
};

TEST(HookFlowRun, PassAndFeedbackAndFailure) {
    struct Case {
        std::string state;
        std::optional<std::string> result;
        std::string outcome;
        std::optional<std::string> error;
        std::string feedback = {};
    };
    // An empty result passes, and plain text is sent back as feedback word for word. JSON needs a
    // verdict: with a failing one, its feedback member is sent, or the whole JSON if there is
    // none; without one, the hook fails.
    const std::vector<Case> cases = {
        {"succeeded", R"({"pass": true, "summary": "ok"})", "pass", std::nullopt},
        {"succeeded", "", "pass", std::nullopt},
        {"succeeded", "Rename the helper.", "feedback", std::nullopt, "Rename the helper."},
        {"succeeded", R"({"verdict": "fail", "feedback": "Add docs."})", "feedback", std::nullopt,
         "Add docs."},
        {"succeeded", R"({"verdict": "fail", "score": 3})", "feedback", std::nullopt,
         R"({"verdict": "fail", "score": 3})"},
        {"succeeded", R"({"pass": false, "issues": ["no tests"]})", "feedback", std::nullopt,
         R"({"pass": false, "issues": ["no tests"]})"},
        {"succeeded", R"({"Preview.value":"x","Run Shell Command 2.exitCode":0})", "failed",
         R"(The flow's result has no verdict: {"Preview.value":"x","Run Shell Command 2.exitCode":0})"},
        {"failed", std::nullopt, "failed", "Hook flow failed."},
        {"cancelled", std::nullopt, "cancelled", std::nullopt},
    };
    for (const Case& c : cases) {
        // A new rig for each case, so stored outcomes, command counts and released rounds start
        // from nothing.
        FlowRig rig;
        rig.save(hook_row("h1", "flow"));
        rig.answer(c.state, c.result);
        const auto session = rig.session();
        rig.start(session, round_of(regular_session()));
        // The checks below read the row, the session and released_rounds, which is not locked
        // here, so the run has to be over first.
        rig.wait_idle();
        const std::string what = c.state + " " + c.result.value_or("");
        EXPECT_EQ(rig.stored("h1").last_outcome, c.outcome) << what;
        EXPECT_EQ(rig.stored("h1").last_error, c.error) << what;
        EXPECT_EQ(rig.command_count(), 1u);
        EXPECT_TRUE(rig.service->hook_runs("s1").empty());  // no agent run kept
        const auto rows = hook_rows(*session);
        const tov::SessionView view = session->view();
        // Feedback goes to the session as a pending message and leaves no hook row. The other
        // outcomes leave one row with the outcome as its status and nothing pending.
        if (c.outcome == "feedback") {
            EXPECT_TRUE(rows.empty());
            ASSERT_EQ(view.pending.size(), 1u) << what;
            EXPECT_EQ(view.pending[0].text, c.feedback);
        } else {
            ASSERT_EQ(rows.size(), 1u) << what;
            EXPECT_EQ(rows[0].status, c.outcome);
            if (c.error) {
                EXPECT_EQ(rows[0].text, *c.error);
            }
            EXPECT_TRUE(view.pending.empty());
            EXPECT_EQ(view.state, "idle");
        }
        // Only a pass lets the round go on; feedback, failure and cancellation each keep it from
        // being reported as completed.
        EXPECT_EQ(rig.released_rounds.size(), c.outcome == "pass" ? 1u : 0u);
    }
}

TEST(HookFlowRun, CancelCancelsTheFlowsRuns) {
    FlowRig rig;
    rig.save(hook_row("h1", "flow"));
    // Has to be set before the first start, or that run could be answered at once and leave
    // nothing to cancel.
    rig.holding = true;
    const auto session = rig.session();
    rig.start(session, round_of(regular_session()));
    rig.start(session, round_of(regular_session()));  // the newer run cancels the first
    rig.io.run(rig.service->wait_active(1));
    {
        const std::lock_guard lock(rig.mutex_);
        // Exactly one entry: the first run's flow was cancelled, and the newer run of the same
        // flow was not.
        EXPECT_EQ(rig.cancelled,
                  std::vector<std::string>{std::string(kProject) + " flows/review.brelkflow"});
    }
    // The stored outcome is the first run's, while the session still shows a running hook because
    // the second is held.
    EXPECT_EQ(rig.stored("h1").last_outcome, "cancelled");
    EXPECT_EQ(session->view().state, "running_hook");

    // The answer comes before the release, since a freed run_flow reads the reply straight away.
    rig.answer("succeeded", "HOOK_PASS");
    rig.release.cancel();
    rig.wait_idle();
    EXPECT_EQ(rig.stored("h1").last_outcome, "pass");
    EXPECT_EQ(session->view().state, "idle");
    // Two runs were started, but the session ends up with a single hook row.
    EXPECT_EQ(hook_rows(*session).size(), 1u);
}

}  // namespace
}  // namespace brelk::host
