// The hook service: the due-hook decision, the kept agent runs, the bookkeeping
// verbs' helpers, and whole hook runs with the scripted fake agent against a
// session double.
#include <gtest/gtest.h>

#include "hook_test_support.hpp"

namespace brelk::host {
namespace {

using namespace testing;
using brelk::sessions::runtime::CompletedRound;

// --- Due-hook decision ----------------------------------------------------------

struct DueCase {
    std::string name;
    // Runs before the hook is saved, so it may edit the round, the row about to be stored or the
    // rig itself.
    std::function<void(CompletedRound&, tov::SessionHookView&, HookRig&)> change;
};

// Each case spoils one condition of a round that would otherwise have a due hook; the unspoiled
// setup follows at the end and does yield a plan.
TEST(HookDue, EveryTestMustPass) {
    const std::vector<DueCase> refused = {
        {"failed round",
         [](CompletedRound& r, tov::SessionHookView&, HookRig&) { r.status = "failed"; }},
        {"cancelled round",
         [](CompletedRound& r, tov::SessionHookView&, HookRig&) { r.status = "cancelled"; }},
        {"routine session",
         [](CompletedRound& r, tov::SessionHookView&, HookRig&) { r.view.role = "routine"; }},
        {"git session",
         [](CompletedRound& r, tov::SessionHookView&, HookRig&) { r.view.role = "git"; }},
        {"no hook",
         [](CompletedRound& r, tov::SessionHookView&, HookRig&) { r.view.hook_id.reset(); }},
        {"blank hook id",
         [](CompletedRound& r, tov::SessionHookView&, HookRig&) { r.view.hook_id = " \t"; }},
        {"disabled", [](CompletedRound&, tov::SessionHookView& h, HookRig&) { h.enabled = false; }},
        {"untrusted",
         [](CompletedRound&, tov::SessionHookView&, HookRig& rig) { rig.distrust(kProject); }},
        {"no-hook marker",
         [](CompletedRound& r, tov::SessionHookView&, HookRig&) { r.start.no_hook = true; }},
        {"other project's hook",
         [](CompletedRound&, tov::SessionHookView& h, HookRig&) { h.project = kOtherProject; }},
        {"model filter",
         [](CompletedRound&, tov::SessionHookView& h, HookRig&) { h.model_filter = "claude*"; }},
        {"max iterations 0",
         [](CompletedRound&, tov::SessionHookView& h, HookRig&) { h.max_iterations = 0; }},
        {"closed",
         [](CompletedRound&, tov::SessionHookView&, HookRig& rig) { rig.service->close(); }},
    };
    for (const DueCase& c : refused) {
        // A new rig for each case, because a distrusted folder or a closed service would stay so
        // and refuse the following cases for the wrong reason.
        HookRig rig;
        CompletedRound round = round_of(regular_session());
        tov::SessionHookView hook = hook_row("h1");
        c.change(round, hook, rig);
        // Saved after the change, so that edits to the row reach the store from which due_hook()
        // reads. Closing the service does not close the store, so this also works for the "closed"
        // case.
        rig.save(hook);
        EXPECT_FALSE(rig.service->due_hook(round)) << c.name;
    }

    HookRig rig;
    tov::SessionHookView hook = hook_row("h1");
    // The session's model is "gpt-x": "gpt*" lets it through, while "claude*" in the table above
    // does not.
    hook.model_filter = "gpt*";
    hook.event = "something else";  // not consulted
    rig.save(hook);
    const auto plan = rig.service->due_hook(round_of(regular_session()));
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->hook_id, "h1");
    EXPECT_EQ(plan->hook_name, "review");
    EXPECT_EQ(plan->iteration, 1);
    EXPECT_EQ(plan->max_iterations, 3);
    // The plan is not numbered yet; whoever starts the run assigns the number, here
    // HookRig::start().
    EXPECT_EQ(plan->run_number, 0u);
}

TEST(HookDue, IterationsRunOut) {
    HookRig rig;
    tov::SessionHookView hook = hook_row("h1");
    hook.max_iterations = 2;
    rig.save(hook);
    CompletedRound round = round_of(regular_session());
    std::vector<std::optional<std::int32_t>> planned;
    for (std::int32_t iteration = 0; iteration < 3; ++iteration) {
        // Counts the iterations already behind the round, so the plan gets this number plus one.
        // With a limit of 2, 0 gives 1, 1 gives 2, and 2 would give 3, which is refused.
        round.start.hook_iteration = iteration;
        const auto plan = rig.service->due_hook(round);
        planned.push_back(plan ? std::optional(plan->iteration) : std::nullopt);
    }
    EXPECT_EQ(planned, (std::vector<std::optional<std::int32_t>>{1, 2, std::nullopt}));
}

// --- Bookkeeping ------------------------------------------------------------------

TEST(HookService, KeepsTheEightNewestFinishedAgentRuns) {
    HookRig rig;
    std::vector<std::string> ids;
    // Ten finished runs against a limit of eight: ids[0] and ids[1] are dropped, so the list runs
    // from ids[2] to ids[9], oldest first.
    for (int i = 0; i < 10; ++i) {
        auto run = rig.service->add_agent_run("s1", "review");
        ids.push_back(run->id());
        run->finish();
    }
    const auto kept = rig.service->hook_runs("s1");
    ASSERT_EQ(kept.size(), 8u);
    EXPECT_EQ(kept.front().id, ids[2]);
    EXPECT_EQ(kept.back().id, ids[9]);
    EXPECT_EQ(kept.back().title, "hook::review");
    EXPECT_FALSE(kept.back().running);
    EXPECT_EQ(kept.back().id.size(), 32u);

    // An oldest run still active stops the trimming.
    auto active = rig.service->add_agent_run("s2", "review");
    for (int i = 0; i < 9; ++i) rig.service->add_agent_run("s2", "review")->finish();
    EXPECT_EQ(rig.service->hook_runs("s2").size(), 10u);
    EXPECT_TRUE(rig.service->hook_runs("s2").front().running);
    // Once the oldest run has finished it no longer blocks the trimming, and after one more run
    // the list is down to eight.
    active->finish();
    rig.service->add_agent_run("s2", "review")->finish();
    EXPECT_EQ(rig.service->hook_runs("s2").size(), 8u);

    // Runs are kept by session id, so "s1" can be forgotten without a change to "s2".
    rig.service->forget_session("s1");
    EXPECT_TRUE(rig.service->hook_runs("s1").empty());
    rig.service->cancel_session_run("unknown");  // no error
}

TEST(HookService, StoreHelpers) {
    HookRig rig;
    rig.save(hook_row("h1"));
    hooks::record_hook_outcome(*rig.stores, kProject, "h1", "failed", std::string("boom"));
    const auto stored = rig.stored("h1");
    EXPECT_EQ(stored.last_outcome, "failed");
    EXPECT_EQ(stored.last_error, "boom");
    EXPECT_TRUE(stored.last_run_utc);
    // The hook may have been deleted while its run was going on; recording then neither fails nor
    // brings the row back.
    hooks::record_hook_outcome(*rig.stores, kProject, "gone", "pass", std::nullopt);  // ignored
    EXPECT_FALSE(rig.stores->find_hook(kProject, "gone"));

    EXPECT_TRUE(hooks::find_hook(*rig.stores, kProject, "h1"));
    // The hook exists, but under another project, and the answer is the same as for an id that
    // does not exist at all.
    const auto other = hooks::find_hook(*rig.stores, kOtherProject, "h1");
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().message, "Hook not found in this project.");

    tov::TovCommand command;
    EXPECT_EQ(hooks::require_hook_id(command).error().message, "Hook id is required.");
    // The key is used while hook_id is unset. A set hook_id wins over it, "h9" before "k1", and an
    // empty one is refused.
    command.key = "k1";
    EXPECT_EQ(hooks::require_hook_id(command).value(), "k1");
    command.hook_id = "h9";
    EXPECT_EQ(hooks::require_hook_id(command).value(), "h9");
    command.hook_id = "";
    EXPECT_FALSE(hooks::require_hook_id(command));  // no fall-back to the key

    EXPECT_TRUE(rig.service->project_gate(kProject));
    // The gate asks the trust callback at each call, so withdrawn trust shows at once on the same
    // service.
    rig.distrust(kProject);
    EXPECT_FALSE(rig.service->project_gate(kProject));
}

// --- Whole runs with the hook agent ------------------------------------------------

TEST(HookRun, PassRecordsTheOutcomeEndsTheRunAndReleasesTheRoutines) {
    // Carries tokens but a blank model name, so it must not produce a usage event.
    const Json usage_blank = update_line(
        {{"sessionUpdate", "usage_update"}, {"turn", {{"model", " "}, {"inputTokens", 5}}}});
    // Values at the edge: the cached count of -3 is raised to 0, turn 0 is recorded as 1, and the
    // provider given here gives way to the hook's own "hookprov".
    const Json usage = update_line({{"sessionUpdate", "usage_update"},
                                    {"turn",
                                     {{"model", "m1"},
                                      {"provider", "ignored"},
                                      {"inputTokens", 10},
                                      {"cachedInputTokens", -3},
                                      {"outputTokens", 4},
                                      {"turn", 0},
                                      {"cost", 1},
                                      {"elapsedMs", 250}}}});
    // The first idle ends the turn. The idle with "error" after it arrives too late and must not
    // turn the pass into a failure.
    HookRig rig(agent_script(
        {usage_blank, usage, agent_message("HOOK_PASS\nLooks right."), idle(), idle("error")}));
    rig.save(hook_row("h1"));
    const auto session = rig.session();
    // The returned round holds the numbered plan, which is needed below to rebuild the expected
    // prompt.
    const CompletedRound round = rig.start(session, round_of(regular_session()));
    rig.wait_idle();

    const tov::SessionView view = session->view();
    EXPECT_EQ(view.state, "idle");
    EXPECT_FALSE(view.active_hook_name);
    const auto rows = hook_rows(*session);
    ASSERT_EQ(rows.size(), 1u);
    // HOOK_PASS on the first line is the verdict; the row keeps only the text after it.
    EXPECT_EQ(rows[0].status, "pass");
    EXPECT_EQ(rows[0].text, "Looks right.");
    EXPECT_EQ(rows[0].hook_name, "review");
    ASSERT_TRUE(view.finished);
    EXPECT_EQ(view.finished->reason, "end_turn");
    // The finished mark points at the hook's row, so the session's end lies at the review and not
    // at the round before it.
    EXPECT_EQ(view.finished->row, rows[0].index);
    // A pass ends the chain of rounds, so the round's completion is passed on to the callback now.
    EXPECT_EQ(rig.released(), std::vector<std::string>{"s1"});
    EXPECT_EQ(rig.stored("h1").last_outcome, "pass");
    EXPECT_FALSE(rig.stored("h1").last_error);

    // One usage event: the blank model records nothing.
    const auto events = rig.usage();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].source, "hook");
    EXPECT_EQ(events[0].project, kProject);
    EXPECT_EQ(events[0].session_id, "s1");
    EXPECT_EQ(events[0].provider, "hookprov");
    EXPECT_EQ(events[0].model, "m1");
    EXPECT_EQ(events[0].effort, "high");
    EXPECT_EQ(events[0].input_tokens, 10);
    EXPECT_EQ(events[0].cached_input_tokens, 0);
    EXPECT_EQ(events[0].output_tokens, 4);
    EXPECT_TRUE(events[0].tokens_complete);
    EXPECT_EQ(events[0].turn, 1);
    EXPECT_EQ(events[0].cost_usd, 1.0);
    EXPECT_EQ(events[0].elapsed_ms, 250);

    // The agent: started read-only for the reviewed session, one session opened,
    // the review prompted once, then closed.
    const Json start = fake_agent::read_log(rig.agent_log()).start;
    const auto argv = start["argv"].dump();
    EXPECT_NE(argv.find("\"--read-only\""), std::string::npos) << argv;
    EXPECT_NE(argv.find("\"never\""), std::string::npos) << argv;
    EXPECT_EQ(start["env"].value("BRELK_TOV_SOURCE", ""), "hook");
    EXPECT_EQ(start["env"].value("BRELK_TOV_SESSION", ""), "s1");
    EXPECT_EQ(start["env"].value("BRELK_TOV_PROJECT", ""), kProject);
    const Json opened = rig.agent_request("session/new");
    // Both flags come from the rig: its trust callback says true, and the policy repeats the value
    // it was given.
    EXPECT_EQ(opened["params"], (Json{{"cwd", kProject},
                                      {"trusted", true},
                                      {"generateTitle", false},
                                      {"policy", {{"trustedPolicy", true}}}}));
    const Json prompt = rig.agent_request("session/prompt");
    EXPECT_EQ(prompt["params"]["sessionId"], "agent-1");
    // Compared with the output of review_prompt() for the same round, hook and plan, so a new
    // wording there does not break this check, but a different input does.
    EXPECT_EQ(
        prompt["params"]["prompt"],
        Json::array({{{"type", "text"},
                      {"text", hooks::review_prompt(round, hook_row("h1"), *round.hook_plan)}}}));
    // 32 lowercase hexadecimal digits.
    const std::string key = prompt["params"]["idempotencyKey"];
    EXPECT_EQ(key.size(), 32u);
    EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(rig.agent_request("session/close")["params"], (Json{{"sessionId", "agent-1"}}));

    const auto runs = rig.service->hook_runs("s1");
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_FALSE(runs[0].running);
    // The kept run, as the session's subagent verbs find it.
    const auto detail = rig.service->hook_run("s1", runs[0].id);
    ASSERT_TRUE(detail);
    EXPECT_EQ(detail->info.title, "hook::review");
    EXPECT_FALSE(detail->info.running);
    EXPECT_EQ(detail->agent_session_id, "agent-1");
    // The usage and idle updates leave no rows. Unlike the session's feed row, the kept run holds
    // the agent's message unshortened, with its HOOK_PASS line.
    ASSERT_EQ(detail->rows.size(), 1u);  // the agent's message
    EXPECT_EQ(detail->rows[0].text, "HOOK_PASS\nLooks right.");
    EXPECT_EQ(detail->rows, rig.service->agent_runs("s1")[0]->rows());
    // Session and run id must both fit: an unknown run is not found, nor is a known run asked for
    // under another session.
    EXPECT_FALSE(rig.service->hook_run("s1", std::string(32, '0')));
    EXPECT_FALSE(rig.service->hook_run("s2", runs[0].id));
}

TEST(HookRun, FeedbackIsQueuedAsTheSessionsNextHookMessage) {
    // The reply does not open with HOOK_PASS, so its whole text counts as feedback.
    HookRig rig(agent_script({agent_message("Please add a test for the empty input."), idle()}));
    rig.save(hook_row("h1"));
    const auto session = rig.session();
    rig.start(session, round_of(regular_session()));
    rig.wait_idle();

    EXPECT_EQ(rig.stored("h1").last_outcome, "feedback");
    // The session still has work to do on the feedback, so the completion is held back, unlike
    // after a pass.
    EXPECT_TRUE(rig.released().empty());
    const tov::SessionView view = session->view();
    EXPECT_FALSE(view.active_hook_name);
    ASSERT_EQ(view.pending.size(), 1u);
    const tov::PendingMessage& message = view.pending[0];
    EXPECT_EQ(message.text, "Please add a test for the empty input.");
    EXPECT_EQ(message.hook_id, "h1");
    EXPECT_EQ(message.hook_name, "review");
    // Chain id, iteration and limit go along with the message, so the round it leads to can still
    // be placed in the same chain: here iteration 1 of 3.
    EXPECT_EQ(message.hook_chain_id, "chain1");
    EXPECT_EQ(message.hook_iteration, 1);
    EXPECT_EQ(message.hook_max_iterations, 3);
    EXPECT_EQ(message.key.size(), 32u);
    EXPECT_FALSE(message.scheduled || message.system_instruction || message.is_continuation ||
                 message.already_in_feed);
    // The double has no agent to run the turn on: the follow-up's failure is the session's error.
    EXPECT_TRUE(view.error);
    // Feedback shows up as the queued message and not as a hook row.
    EXPECT_TRUE(hook_rows(*session).empty());
}

TEST(HookRun, FeedbackWaitsWhenTheSessionHasQueuedMessages) {
    HookRig rig(agent_script({agent_message("Fix it."), idle()}));
    rig.save(hook_row("h1"));
    const auto session = rig.session();
    rig.start(session, round_of(regular_session()));
    {
        tov::PendingMessage queued;
        queued.key = "user-1";
        queued.text = "next";
        // The temporary lock lasts until the end of this statement, so it is gone before the wait
        // below.
        session->state().lock()->view.pending.push_back(queued);
    }
    rig.wait_idle();
    // The outcome is recorded as feedback although its text is not queued: the user's message
    // stays alone in the list. No follow-up turn is tried either, so the double reports no error
    // here.
    EXPECT_EQ(rig.stored("h1").last_outcome, "feedback");
    const tov::SessionView view = session->view();
    ASSERT_EQ(view.pending.size(), 1u);
    EXPECT_EQ(view.pending[0].key, "user-1");
    EXPECT_FALSE(view.error);
}

TEST(HookRun, AnEmptyReplyAfterATurnLimitIsNoVerdict) {
    // The turn ends at a limit without any message, so there is nothing to read a verdict from.
    // That counts as a failure, not as a pass.
    HookRig rig(agent_script({idle("max_turn_requests")}));
    rig.save(hook_row("h1"));
    const auto session = rig.session();
    rig.start(session, round_of(regular_session()));
    rig.wait_idle();
    EXPECT_EQ(rig.stored("h1").last_outcome, "failed");
    EXPECT_EQ(rig.stored("h1").last_error, "Hook agent produced no verdict.");
    const auto rows = hook_rows(*session);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].status, "failed");
    EXPECT_EQ(session->view().finished->reason, "error");
    // The failure also goes to the log callback, which the rig joins to the operation name.
    EXPECT_EQ(rig.failures(),
              std::vector<std::string>{"hook-run: Hook agent produced no verdict."});
}

// Covers a turn that ends in an error, with and without a message of its own, a missing or refused
// model and a session/new reply without an id. Each error must reach the stored hook and the
// session's feed.
TEST(HookRun, AgentTurnErrorsAndStartFailuresFailTheRun) {
    struct Case {
        Json script;
        std::optional<tov::ModelChoice> model;
        std::string error;
    };
    // The rig's resolve_model refuses exactly this model name.
    const tov::ModelChoice unknown{"p", "unknown", std::nullopt, std::nullopt};
    const std::vector<Case> cases = {
        {agent_script({update_line({{"sessionUpdate", "state_update"},
                                    {"state", "idle"},
                                    {"stopReason", "error"},
                                    {"error", {{"message", "Provider refused."}}}})}),
         hook_row("h1").model, "Provider refused."},
        {agent_script({idle("error")}), hook_row("h1").model, "Hook agent turn failed."},
        {agent_script({}), std::nullopt, "Hook agent model is not configured."},
        {agent_script({}), unknown, "Model not available."},
        {{{"methods", {{"session/new", {{"result", Json::object()}}}}}},
         hook_row("h1").model,
         "Missing sessionId."},
    };
    for (const Case& c : cases) {
        HookRig rig(c.script);
        tov::SessionHookView hook = hook_row("h1");
        // Replaces the default choice; nullopt is the hook without a model.
        hook.model = c.model;
        rig.save(hook);
        const auto session = rig.session();
        rig.start(session, round_of(regular_session()));
        rig.wait_idle();
        EXPECT_EQ(rig.stored("h1").last_error, c.error);
        const auto rows = hook_rows(*session);
        ASSERT_EQ(rows.size(), 1u) << c.error;
        EXPECT_EQ(rows[0].status, "failed");
        EXPECT_EQ(rows[0].text, c.error);
        // A failed hook must not leave the session in "running_hook", which start() has set.
        EXPECT_EQ(session->view().state, "idle");
    }
}

TEST(HookRun, AgentExitGivesItsErrorOutput) {
    // The extra prompt step makes the agent process exit at the prompt, so no idle will come.
    Json script = agent_script({}, {{"exit", 3}});
    script["stderr"] = "  provider crashed\n";
    HookRig rig(script);
    rig.save(hook_row("h1"));
    const auto session = rig.session();
    rig.start(session, round_of(regular_session()));
    rig.wait_idle();
    // The error output is trimmed and put after the fixed sentence; the exit code 3 does not
    // appear in it.
    EXPECT_EQ(rig.stored("h1").last_error, "The agent process exited. provider crashed");
    EXPECT_EQ(rig.stored("h1").last_outcome, "failed");
}

TEST(HookRun, CancelWhileWaitingEndsCancelled) {
    HookRig rig(agent_script({}));
    rig.save(hook_row("h1"));
    const auto session = rig.session();
    rig.start(session, round_of(regular_session()));
    // initialize, session/new, session/prompt
    ASSERT_TRUE(fake_agent::wait_for_lines(rig.agent_log(), 3));
    {
        // The lock is held in its own scope and released before the service is called.
        auto state = session->state().lock();
        EXPECT_TRUE(state->stop_hook_run());  // as the session's own stop does
    }
    rig.service->cancel_session_run("s1");
    rig.wait_idle();
    EXPECT_EQ(rig.stored("h1").last_outcome, "cancelled");
    // A cancelled run is no failure, so it leaves no error text.
    EXPECT_FALSE(rig.stored("h1").last_error);
    EXPECT_EQ(rig.agent_request("session/cancel")["params"], (Json{{"sessionId", "agent-1"}}));
    EXPECT_EQ(session->view().state, "idle");
    EXPECT_TRUE(hook_rows(*session).empty());  // the stopped run is no longer the session's
}

TEST(HookRun, CancelOfTheCurrentRunLeavesACancelledRow) {
    HookRig rig(agent_script({}));
    rig.save(hook_row("h1"));
    const auto session = rig.session();
    rig.start(session, round_of(regular_session()));
    ASSERT_TRUE(fake_agent::wait_for_lines(rig.agent_log(), 3));
    // Here the session has not dropped the run first, as the previous test does with
    // stop_hook_run(). The run is still the current one and therefore writes its row, with an
    // empty text.
    rig.service->cancel_session_run("s1");
    rig.wait_idle();
    const auto rows = hook_rows(*session);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].status, "cancelled");
    EXPECT_EQ(rows[0].text, "");
    EXPECT_EQ(session->view().state, "idle");
}

TEST(HookRun, ANewerRunCancelsTheWaitingOneAndKeepsItsEntry) {
    HookRig rig(agent_script({}));
    rig.save(hook_row("h1"));
    const auto session = rig.session();
    rig.start(session, round_of(regular_session()));
    ASSERT_TRUE(fake_agent::wait_for_lines(rig.agent_log(), 3));
    // Raises the session's generation, so the first run is no longer the current one when it ends.
    rig.start(session, round_of(regular_session()));
    // The first run ends cancelled; the second still waits for its agent.
    rig.io.run(rig.service->wait_active(1));
    EXPECT_EQ(rig.service->active_runs(), 1u);
    EXPECT_EQ(rig.stored("h1").last_outcome, "cancelled");
    // The outdated run must touch neither the state nor the feed, both of which now belong to the
    // second run.
    EXPECT_EQ(session->view().state, "running_hook");
    EXPECT_TRUE(hook_rows(*session).empty());
    // Cancelling works only if the first run removed its own entry on ending and not the newer one
    // under the same session id; otherwise the wait below would not end.
    rig.service->cancel_session_run("s1");  // the second run's entry was still there
    rig.wait_idle();
    // The one row comes from the second run.
    EXPECT_EQ(hook_rows(*session).size(), 1u);
}

TEST(HookRun, ClosingTheServiceStopsRunsWithoutRows) {
    HookRig rig(agent_script({}));
    rig.save(hook_row("h1"));
    const auto session = rig.session();
    rig.start(session, round_of(regular_session()));
    ASSERT_TRUE(fake_agent::wait_for_lines(rig.agent_log(), 3));
    // Unlike cancel_session_run(), closing leaves no row even though the run is still current; the
    // session still returns to idle and the hook records "cancelled". The rig's destructor closes
    // again, so a second close has to be harmless.
    rig.service->close();
    rig.wait_idle();
    EXPECT_EQ(rig.stored("h1").last_outcome, "cancelled");
    EXPECT_TRUE(hook_rows(*session).empty());
    EXPECT_EQ(session->view().state, "idle");
    EXPECT_TRUE(rig.service->stopped());
}

}  // namespace
}  // namespace brelk::host
