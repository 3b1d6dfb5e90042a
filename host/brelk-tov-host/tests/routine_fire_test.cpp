#include "routines/routine_fire.hpp"

#include <gtest/gtest.h>

#include "automation_test_support.hpp"
#include "brelk/tov_contracts/tov_text.hpp"

namespace brelk::host::routines_test {
namespace {

using routines::fire_trigger;

class RoutineFire : public AutomationFixture {};

TEST_F(RoutineFire, ParseTriggerKindChecksTheKindAndGivesTheFirstDueTime) {
    const std::string refusal = "Choose a timer schedule, a round trigger or a file pattern.";
    struct Case {
        std::string kind;
        std::string spec;
        bool enabled;
        std::optional<std::string> error;  // empty text: the schedule's own error
        std::optional<std::chrono::minutes> due;
    };
    const std::vector<Case> cases = {
        {"round_completed", "", true, std::nullopt, std::nullopt},
        {"file", "src/*.rs", true, std::nullopt, std::nullopt},
        {"file", "   ", true, std::nullopt, std::nullopt},
        {"file", "", true, refusal, std::nullopt},
        {"manual", "5m", true, refusal, std::nullopt},
        {"hourly", "5m", true, refusal, std::nullopt},
        {"timer", "5m", true, std::nullopt, std::chrono::minutes(5)},
        {"timer", "5m", false, std::nullopt, std::nullopt},
        {"timer", "now and then", false, std::string(), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind + " / " + c.spec);
        const auto parsed = routines::parse_trigger_kind(c.kind, c.spec, c.enabled, start_time());
        if (c.error) {
            ASSERT_FALSE(parsed);
            if (c.error->empty()) {
                EXPECT_FALSE(parsed.error().message.empty());
                EXPECT_NE(parsed.error().message, refusal);
            } else {
                EXPECT_EQ(parsed.error().message, *c.error);
            }
            continue;
        }
        ASSERT_TRUE(parsed) << parsed.error().message;
        if (c.due) {
            EXPECT_EQ(*parsed, std::optional<UtcTime>(start_time() + *c.due));
        } else {
            EXPECT_EQ(*parsed, std::nullopt);
        }
    }
}

TEST_F(RoutineFire, TheTriggerIdComesFromTriggerIdThenKey) {
    tov::TovCommand command;
    EXPECT_EQ(routines::require_trigger_id(command).error().message, "Trigger id is required.");
    command.key = "from-key";
    EXPECT_EQ(routines::require_trigger_id(command).value(), "from-key");
    command.trigger_id = "";
    EXPECT_EQ(routines::require_trigger_id(command).error().message, "Trigger id is required.");
    command.trigger_id = "from-trigger";
    EXPECT_EQ(routines::require_trigger_id(command).value(), "from-trigger");

    save(agent_routine("r1"));
    EXPECT_TRUE(routines::find_project_trigger(*store, project(), "r1"));
    EXPECT_EQ(routines::find_project_trigger(*store, project(), "r2").error().message,
              "Trigger not found in this project.");
}

TEST_F(RoutineFire, TheEleventhFileFireWithinFiveMinutesSwitchesTheRoutineOff) {
    struct Case {
        common::Duration after_first;
        bool refused;
    };
    for (const Case c : {Case{0s, true}, Case{5min, true}, Case{5min + 1us, false}}) {
        SCOPED_TRACE(std::chrono::duration_cast<std::chrono::microseconds>(c.after_first).count());
        clock = std::make_shared<routines::ManualClock>(start_time());
        make_service();
        auto routine = agent_routine("watch-" + std::to_string(c.after_first.count()), "file");
        routine.consecutive_failures = 2;
        save(routine);
        for (int i = 0; i < 10; ++i) {
            ASSERT_EQ(fire(routine)->last_outcome, "sent");
            if (i == 0) clock->advance(c.after_first);
        }
        const auto eleventh = fire(routine);
        const auto row = stored(routine);
        if (c.refused) {
            EXPECT_FALSE(row.enabled);
            EXPECT_TRUE(row.auto_paused);
            EXPECT_EQ(row.next_run_utc, std::nullopt);
            EXPECT_EQ(row.last_outcome, "rate_limited");
            EXPECT_EQ(row.last_error, tov::tov_text::text("TriggerRateLimited"));
            EXPECT_EQ(row.consecutive_failures, 2);
            EXPECT_EQ(eleventh, row);
            EXPECT_EQ(sent_count(), 10u);
        } else {
            EXPECT_TRUE(row.enabled);
            EXPECT_EQ(row.last_outcome, "sent");
            EXPECT_EQ(sent_count(), 11u);
        }
        service->shutdown();
        sends.change([this] { sent.clear(); });
    }
}

TEST_F(RoutineFire, TimerRoundAndManualFiresAreNeverRateLimited) {
    make_service();
    auto timer = save(agent_routine("timer"));
    auto round = save(agent_routine("round", "round_completed"));
    auto file = save(agent_routine("file", "file"));
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(fire(timer)->last_outcome, "sent");
        EXPECT_EQ(fire(round)->last_outcome, "sent");
        EXPECT_EQ(fire(file, std::nullopt, true)->last_outcome, "sent");
    }
}

TEST_F(RoutineFire, FailuresPauseTheRoutineAtMaxFailures) {
    for (const int max : {3, 0}) {
        SCOPED_TRACE(max);
        make_service();
        auto routine = agent_routine("no-session-" + std::to_string(max));
        routine.session_id.reset();
        routine.max_consecutive_failures = max;
        routine.next_run_utc = start_time() + 1h;
        save(routine);
        const int fires = std::max(max, 1);
        for (int i = 1; i <= fires; ++i) {
            const auto row = fire(routine, std::nullopt, true).value();
            EXPECT_EQ(row.last_outcome, "failed");
            EXPECT_EQ(row.last_error, "The routine has no session.");
            EXPECT_EQ(row.consecutive_failures, i);
            EXPECT_EQ(row.enabled, i < fires);
            EXPECT_EQ(row.auto_paused, i == fires);
            EXPECT_EQ(row.next_run_utc.has_value(), i < fires);
        }
        service->shutdown();
    }
    const std::lock_guard lock(failures.mutex());
    ASSERT_FALSE(logged.empty());
    EXPECT_EQ(logged.front(), "trigger-fire: The routine has no session.");
}

TEST_F(RoutineFire, AnAgentFireSendsThePromptAndRecordsWhetherItWasTaken) {
    make_service();
    auto routine = agent_routine("agent");
    routine.consecutive_failures = 2;
    routine.last_error = "earlier";
    save(routine);
    auto row = fire(routine).value();
    EXPECT_EQ(row.last_outcome, "sent");
    EXPECT_EQ(row.consecutive_failures, 2);
    EXPECT_EQ(row.last_error, std::nullopt);
    EXPECT_EQ(row.last_run_utc, start_time());
    {
        const std::lock_guard lock(sends.mutex());
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].session, "session-1");
        EXPECT_EQ(sent[0].text, "Check the build.");
        EXPECT_TRUE(sent[0].try_once);
    }
    deliver = false;
    row = fire(routine, std::nullopt, true).value();
    EXPECT_EQ(row.last_outcome, "busy");
    EXPECT_EQ(row.consecutive_failures, 2);
    send_error = "The session is gone.";
    row = fire(routine).value();
    EXPECT_EQ(row.last_outcome, "failed");
    EXPECT_EQ(row.last_error, "The session is gone.");
    EXPECT_EQ(row.consecutive_failures, 3);
}

TEST_F(RoutineFire, WithoutSessionsInterfaceAnAgentFireFails) {
    make_service();
    service->register_callbacks({});
    const auto routine = save(agent_routine("agent"));
    EXPECT_EQ(fire(routine)->last_error, "Agent sessions are unavailable.");
}

TEST_F(RoutineFire, ASecondFireOfAnAgentRoutineUnderWayIsBusyAndSavesNothing) {
    make_service();
    hold_send = true;
    const auto routine = save(agent_routine("agent"));
    routines::spawn_trigger_run(service, routine, std::nullopt);
    ASSERT_TRUE(sends.wait([this] { return sent.size() == 1; }));
    const auto before = stored(routine);
    EXPECT_EQ(before.last_outcome, "started");
    const auto second = fire(routine, std::nullopt, true).value();
    EXPECT_EQ(second.last_outcome, "busy");
    EXPECT_EQ(stored(routine), before);
    release_send.cancel();
    ASSERT_TRUE(service->wait_idle(10s));
    EXPECT_EQ(stored(routine).last_outcome, "sent");
}

TEST_F(RoutineFire, AutomaticFiresSkipDisabledPausedAndUntrustedRoutinesButRunNowFires) {
    make_service();
    auto disabled = agent_routine("disabled");
    disabled.enabled = false;
    save(disabled);
    EXPECT_EQ(fire(disabled), std::nullopt);
    EXPECT_EQ(fire(disabled, std::nullopt, true)->last_outcome, "sent");

    const auto routine = save(agent_routine("paused"));
    ASSERT_TRUE(store->set_project_paused(project(), true));
    EXPECT_EQ(fire(routine), std::nullopt);
    EXPECT_EQ(fire(routine, std::nullopt, true)->last_outcome, "sent");
    ASSERT_TRUE(store->set_project_paused(project(), false));

    untrusted.insert(project());
    EXPECT_EQ(fire(routine), std::nullopt);
    EXPECT_EQ(sent_count(), 2u);
    auto gone = agent_routine("gone");
    EXPECT_EQ(fire(gone, std::nullopt, true), std::nullopt);
}

TEST_F(RoutineFire, ASkipRoutineWhoseFlowRunsIsBusyAndKeepsItsError) {
    make_service();
    auto routine = flow_routine("skip");
    routine.last_error = "from before";
    routine.consecutive_failures = 1;
    save(routine);
    flows->active = 1;
    const auto row = fire(routine).value();
    EXPECT_EQ(row.last_outcome, "busy");
    EXPECT_EQ(row.last_error, "from before");
    EXPECT_EQ(row.consecutive_failures, 1);
    EXPECT_EQ(flows->starts(), 0u);
}

TEST_F(RoutineFire, QueueLatestFiresOnceMoreAfterTheRunWithTheLastContext) {
    make_service();
    auto routine = flow_routine("queue");
    routine.concurrency = "queue_latest";
    save(routine);
    flows->active = 1;
    for (const char* n : {"1", "2", "3"}) {
        EXPECT_EQ(fire(routine, tov::codec::TextMap{{"n", n}})->last_outcome, "queued");
    }
    EXPECT_EQ(flows->starts(), 0u);
    flows->signal.change([this] { flows->active = 0; });
    tov::FlowRunView ended;
    ended.run_id = "other";
    ended.project = project();
    ended.flow_path = flows->resolve(project(), routine.flow_path).value();
    ended.state = "succeeded";
    routines::on_flow_run_finished(service, ended);
    ASSERT_TRUE(service->wait_idle(10s));
    ASSERT_EQ(flows->starts(), 1u);
    const tov::TovCommand& command = flows->started[0];
    EXPECT_EQ(command.action, "flow-run");
    EXPECT_EQ(command.project, project());
    EXPECT_EQ(command.flow_path, "flows/check.yaml");
    EXPECT_EQ(command.trigger_source, "timer");
    EXPECT_EQ(command.trigger_id, "queue");
    EXPECT_EQ(command.inputs, (tov::codec::TextMap{{"n", "3"}}));
    EXPECT_EQ(stored(routine).last_outcome, "started");
}

TEST_F(RoutineFire, CancelPreviousCancelsTheRunningRunsAndStartsAtOnce) {
    make_service();
    auto routine = flow_routine("cancel");
    routine.concurrency = "cancel_previous";
    save(routine);
    flows->active = 2;
    EXPECT_EQ(fire(routine)->last_outcome, "started");
    EXPECT_EQ(flows->cancelled.size(), 1u);
    EXPECT_EQ(flows->starts(), 1u);
}

TEST_F(RoutineFire, AStartedRunRecordsItsFinalState) {
    make_service();
    auto routine = flow_routine("run");
    routine.consecutive_failures = 2;
    save(routine);
    const auto started = fire(routine, std::nullopt, true).value();
    EXPECT_EQ(started.last_outcome, "started");
    EXPECT_EQ(flows->started.at(0).trigger_source, "manual");

    struct Case {
        std::string state;
        std::optional<std::string> error;
        std::optional<std::string> recorded_error;
        int failures;
    };
    for (const Case& c : {Case{"cancelled", "Execution cancelled.", std::nullopt, 0},
                          Case{"failed", std::nullopt, "Flow failed.", 1},
                          Case{"failed", "Node n1 broke.", "Node n1 broke.", 2},
                          Case{"succeeded", std::nullopt, std::nullopt, 0}}) {
        SCOPED_TRACE(c.state);
        const auto fired = fire(routine, std::nullopt, true).value();
        tov::FlowRunView run;
        run.run_id = "run-" + std::to_string(flows->starts());
        run.project = project();
        run.flow_path = "ignored";
        run.state = c.state;
        run.trigger_id = routine.id;
        run.error = c.error;
        routines::on_flow_run_finished(service, run);
        const auto row = stored(routine);
        EXPECT_EQ(row.last_outcome, c.state);
        EXPECT_EQ(row.last_error, c.recorded_error);
        EXPECT_EQ(row.consecutive_failures, c.failures);
    }
}

TEST_F(RoutineFire, AnOlderFireNeverOverwritesANewerOne) {
    make_service();
    const auto routine = save(flow_routine("twice"));
    ASSERT_EQ(fire(routine, std::nullopt, true)->last_outcome, "started");  // run-1, fire 1
    ASSERT_EQ(fire(routine, std::nullopt, true)->last_outcome, "started");  // run-2, fire 2
    const auto before = stored(routine);

    routines::FireRecord older{before, std::nullopt, 1};
    routines::record_outcome(*service, older, "failed", "late failure");
    EXPECT_EQ(stored(routine), before);

    tov::FlowRunView run;
    run.run_id = "run-1";
    run.project = project();
    run.state = "failed";
    run.trigger_id = routine.id;
    routines::on_flow_run_finished(service, run);
    EXPECT_EQ(stored(routine), before);
    run.run_id = "run-2";
    run.state = "succeeded";
    routines::on_flow_run_finished(service, run);
    EXPECT_EQ(stored(routine).last_outcome, "succeeded");
}

TEST_F(RoutineFire, AMissingFlowFileAndARefusedStartAreFailures) {
    make_service();
    auto missing = flow_routine("missing");
    missing.flow_path = "flows/none.yaml";
    save(missing);
    EXPECT_EQ(fire(missing)->last_error, "Flow file not found: flows/none.yaml");
    auto folder = flow_routine("folder");
    folder.flow_path = "flows";
    save(folder);
    EXPECT_EQ(fire(folder)->last_error, "Flow file not found: flows");
    const auto refused = save(flow_routine("refused"));
    flows->start_error = "FlowHub is closed.";
    const auto row = fire(refused).value();
    EXPECT_EQ(row.last_outcome, "failed");
    EXPECT_EQ(row.last_error, "FlowHub is closed.");
    EXPECT_EQ(row.consecutive_failures, 1);
    EXPECT_EQ(flows->starts(), 0u);
}

TEST_F(RoutineFire, AFailureWhileStoppingIsRolledBack) {
    make_service();
    hold_send = true;
    send_error = "The host is stopping.";
    auto routine = agent_routine("agent");
    routine.last_error = "before";
    routine.last_outcome = "sent";
    routine.consecutive_failures = 1;
    save(routine);
    routines::spawn_trigger_run(service, routine, std::nullopt);
    ASSERT_TRUE(sends.wait([this] { return sent.size() == 1; }));
    EXPECT_EQ(stored(routine).last_outcome, "started");
    service->shutdown();
    release_send.cancel();
    ASSERT_TRUE(service->wait_idle(10s));
    const auto row = stored(routine);
    EXPECT_EQ(row.last_error, "before");
    EXPECT_EQ(row.last_outcome, std::nullopt);
    EXPECT_EQ(row.consecutive_failures, 1);
    EXPECT_TRUE(row.enabled);
    const std::lock_guard lock(failures.mutex());
    EXPECT_TRUE(logged.empty());
}

TEST_F(RoutineFire, StoppingEndsAutomaticFiresButNotRunNow) {
    make_service();
    const auto routine = save(agent_routine("agent"));
    service->shutdown();
    service->shutdown();
    EXPECT_TRUE(service->closed());
    routines::spawn_trigger_run(service, routine, std::nullopt);
    EXPECT_EQ(service->running_trigger_runs(), 0u);
    EXPECT_EQ(fire(routine), std::nullopt);
    EXPECT_EQ(fire(routine, std::nullopt, true)->last_outcome, "sent");
}

TEST(RoutinePromptText, TheRoundContextGoesBeforeThePrompt) {
    using routines::routine_prompt_text;
    EXPECT_EQ(routine_prompt_text("Go.", std::nullopt), "Go.");
    EXPECT_EQ(routine_prompt_text("Go.", tov::codec::TextMap{}), "Go.");
    EXPECT_EQ(routine_prompt_text("Go.", tov::codec::TextMap{{"file", "src/a.rs"}}),
              "[Completed round context]\n\nGo.");
    const tov::codec::TextMap round{
        {"session_id", "s1"},   {"session_title", "Fix"},   {"working_directory", "/w"},
        {"provider", "openai"}, {"model", "gpt"},           {"changed_files", "a, b"},
        {"reply", "Done."},     {"turn_state", "succeeded"}};
    EXPECT_EQ(
        routine_prompt_text("Go.", round),
        "[Completed round context]\nSession: Fix (s1)\nWorking directory: /w\nModel: openai/gpt\n"
        "Changed files: a, b\nAssistant reply:\nDone.\n\nGo.");
    EXPECT_EQ(
        routine_prompt_text("Go.", tov::codec::TextMap{{"model", "gpt"}, {"session_title", "T"}}),
        "[Completed round context]\nSession: T ()\nModel: gpt\n\nGo.");
}

}  // namespace
}  // namespace brelk::host::routines_test

namespace brelk::host::routines_test {
namespace {

TEST(HubRoutineFlows, CountsAndCancelsTheLiveRunsOfTheFlowAndStartsThroughTheStarter) {
    test_support::TempDir tmp("brelk-routine-flows");
    const std::string project = tmp.path().string();
    const std::string flow = project + "/flows/Check.brelkflow";
    std::filesystem::create_directories(tmp.path() / "flows");
    std::ofstream(flow) << "name: check\n";
    auto hub = std::make_shared<flows::FlowHub>();
    auto live = std::make_shared<flows::FlowRun>("r1", project, flow);
    auto other =
        std::make_shared<flows::FlowRun>("r2", project, project + "/flows/other.brelkflow");
    hub->start_run(live);
    hub->start_run(other);

    std::vector<tov::TovCommand> started;
    auto flows = routines::hub_routine_flows(
        hub, [&](const std::string&, tov::TovCommand command) -> Result<tov::FlowRunView> {
            started.push_back(std::move(command));
            tov::FlowRunView view;
            view.run_id = "r3";
            return view;
        });
    const auto resolved = flows->resolve(project, "flows/Check.brelkflow");
    ASSERT_TRUE(resolved) << resolved.error().message;
    EXPECT_EQ(*resolved, flow);
    EXPECT_EQ(
        flows->active_runs(common::text::ascii_lower(project), common::text::ascii_lower(flow)),
        1u);
    flows->cancel_runs(project, flow);
    EXPECT_TRUE(live->stop().is_cancelled());
    EXPECT_FALSE(other->stop().is_cancelled());
    EXPECT_EQ(flows->start(project, tov::TovCommand{})->run_id, "r3");
    EXPECT_EQ(started.size(), 1u);

    const auto unwired = routines::hub_routine_flows(hub, {});
    EXPECT_EQ(unwired->start(project, tov::TovCommand{}).error().message,
              "Flow runs are unavailable.");
}

}  // namespace
}  // namespace brelk::host::routines_test
