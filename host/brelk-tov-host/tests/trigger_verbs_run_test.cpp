// The routine verbs and automation-pause through the real host binary and its
// socket, on a temporary project.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "db_test_support.hpp"
#include "verb_run_fixture.hpp"

namespace brelk::host {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Adds to the common run fixture a trusted project with one small flow file, which the routines
// below point at.
class TriggerVerbsRun : public testing::VerbRun {
  protected:
    // The base set-up goes first, since the steps after it build on the project folder.
    void SetUp() override {
        VerbRun::SetUp();
        fs::create_directories(project_ / "flows");
        // The temporary stream closes at the end of this statement, so the flow is complete on
        // disk before any command can read it.
        std::ofstream(project_ / "flows" / "a.brelkflow")
            << "schemaVersion: '0.1'\nid: f1\nname: A\nnodes: []\n";
        // Saving a routine is refused in an untrusted project, so the tests start from trust and
        // withdraw it where needed.
        trust(true);
    }

    // A routine that saves as it stands; extra replaces or adds top-level keys, so a case states
    // just what differs. The blanks around name and spec are there to be trimmed.
    static json timer_flow(json extra = json::object()) {
        json routine = {{"kind", "timer"},      {"name", " Nightly "},
                        {"targetKind", "flow"}, {"flowPath", "flows/a.brelkflow"},
                        {"spec", " every 5m "}, {"enabled", true}};
        routine.update(extra);
        return routine;
    }

    tov::CommandReply save(json routine) const {
        return command("flow-trigger-save", {{"trigger", std::move(routine)}});
    }
};

TEST_F(TriggerVerbsRun, SaveStoresBoundedValuesAndAResolvedFlow) {
    // Zero and the empty string count as not given and take the defaults: 500 ms, 5 failures and
    // "skip".
    const auto saved =
        save(timer_flow({{"debounceMs", 0}, {"maxConsecutiveFailures", 0}, {"concurrency", ""}}));
    // The streamed message is evaluated only when the assertion fails, so the empty optional is
    // not read on success.
    ASSERT_FALSE(saved.error) << *saved.error;
    ASSERT_TRUE(saved.trigger);
    const tov::FlowTriggerView& routine = *saved.trigger;
    EXPECT_EQ(routine.id.size(), 32u);
    EXPECT_EQ(routine.name, "Nightly");
    EXPECT_EQ(routine.spec, "every 5m");
    EXPECT_EQ(routine.debounce_ms, 500);
    EXPECT_EQ(routine.max_consecutive_failures, 5);
    EXPECT_EQ(routine.concurrency, "skip");
    // An enabled timer gets its next run planned as part of the save.
    EXPECT_TRUE(routine.next_run_utc);
    // The path was sent relative to the project and comes back absolute.
    EXPECT_EQ(routine.flow_path, (project_ / "flows" / "a.brelkflow").string());
    // Read from the database itself, to show that the routine was stored and not merely echoed.
    EXPECT_EQ(db_test::number(automation_db(), "SELECT COUNT(*) FROM triggers"), 1);

    struct Bounds {
        int debounce, failures, stored_debounce, stored_failures;
    };
    // 100 ms is raised to 500 and 45,000 cut to 30,000; 80 failures are cut to 50, while 7 lies
    // within bounds and stays.
    for (const Bounds b : {Bounds{100, 80, 500, 50}, Bounds{45'000, 7, 30'000, 7}}) {
        const auto bounded = save(timer_flow({{"debounceMs", b.debounce},
                                              {"maxConsecutiveFailures", b.failures},
                                              {"concurrency", "queue_latest"}}));
        ASSERT_TRUE(bounded.trigger) << bounded.error.value_or("");
        EXPECT_EQ(bounded.trigger->debounce_ms, b.stored_debounce);
        EXPECT_EQ(bounded.trigger->max_consecutive_failures, b.stored_failures);
        EXPECT_EQ(bounded.trigger->concurrency, "queue_latest");
    }

    // An existing routine keeps its id and its switch; its kind cannot change.
    const auto again =
        save(timer_flow({{"id", routine.id}, {"name", "Renamed"}, {"enabled", false}}));
    ASSERT_TRUE(again.trigger) << again.error.value_or("");
    EXPECT_EQ(again.trigger->id, routine.id);
    // The request said false, yet the routine stays on: for an existing routine the switch is
    // changed by flow-trigger-toggle, not by a save.
    EXPECT_TRUE(again.trigger->enabled);
    // The schedule is the same, so renaming does not move the planned run.
    EXPECT_EQ(again.trigger->next_run_utc, routine.next_run_utc);
    // The empty spec would be refused for a new file routine as well; the reply about the kind
    // shows that the stored routine is compared first.
    EXPECT_EQ(save(timer_flow({{"id", routine.id}, {"kind", "file"}, {"spec", ""}})).error,
              "Cannot change a routine's target or trigger kind.");
    EXPECT_EQ(save(timer_flow({{"id", routine.id}, {"flowPath", "flows/b.brelkflow"}})).error,
              "Cannot change the flow of an existing routine.");
    EXPECT_EQ(save(timer_flow({{"id", "nope"}})).error, "Trigger not found in this project.");
}

TEST_F(TriggerVerbsRun, SaveRefusals) {
    fs::create_directories(tmp_.path() / "outside");
    // A link in the project that leads out of it, for the second case below.
    fs::create_symlink(tmp_.path() / "outside", project_ / "out");
    struct Case {
        json routine;
        std::string error;
    };
    // Each case spoils one valid routine. A flow path with the wrong extension gets the same reply
    // as one outside. An agent routine is refused a file trigger even with its name, pattern and
    // prompt filled in, and a new one may not name a session.
    const Case cases[] = {
        {timer_flow({{"flowPath", "../x.brelkflow"}}), "File outside the project."},
        {timer_flow({{"flowPath", "out/x.brelkflow"}}), "File outside the project."},
        {timer_flow({{"flowPath", "flows/a.json"}}), "File outside the project."},
        {timer_flow({{"flowPath", ""}}), "Flow path is required."},
        {timer_flow({{"kind", "file"}, {"spec", " "}}),
         "Choose a timer schedule, a round trigger or a file pattern."},
        {timer_flow({{"kind", "weekly"}}),
         "Choose a timer schedule, a round trigger or a file pattern."},
        {timer_flow(
             {{"targetKind", "agent"}, {"kind", "file"}, {"spec", "*.cs"}, {"prompt", "Go"}}),
         "An agent routine needs a name, a trigger and a prompt."},
        {timer_flow({{"targetKind", "agent"}, {"prompt", " "}}),
         "An agent routine needs a name, a trigger and a prompt."},
        {timer_flow({{"targetKind", "agent"}, {"prompt", "Go"}, {"sessionId", "abc"}}),
         "Cannot change the session of an agent routine."},
        {timer_flow({{"targetKind", "shell"}}), "Unknown routine target."},
    };
    // The dumped routine identifies the failing case, and the remaining cases still run.
    for (const Case& c : cases) EXPECT_EQ(save(c.routine).error, c.error) << c.routine.dump();
    EXPECT_EQ(command("flow-trigger-save").error, "Trigger is required.");
    // None of the refusals left a row behind.
    EXPECT_EQ(db_test::number(automation_db(), "SELECT COUNT(*) FROM triggers"), 0);

    trust(false);
    // The routine is valid here, so trust alone is what stops it.
    EXPECT_EQ(save(timer_flow()).error, "Trust this project folder first to enable this action.");
    // The project is still untrusted, but an unknown verb is reported as unknown and not as a
    // matter of trust.
    EXPECT_EQ(command("flow-trigger-zzz").error, "Unknown flow command.");
    // The last argument is a raw header line and needs its closing line break. The language of the
    // reply follows the request.
    EXPECT_EQ(command("flow-trigger-zzz", json::object(), "Accept-Language: de\r\n").error,
              "Unbekannter Flow-Befehl.");
}

TEST_F(TriggerVerbsRun, ToggleDeleteAndPause) {
    const auto saved = save(timer_flow());
    ASSERT_TRUE(saved.trigger) << saved.error.value_or("");
    const std::string id = saved.trigger->id;

    trust(false);
    // Switching off needs no trust, whereas switching on does, as the next toggle shows.
    const auto off = command("flow-trigger-toggle", {{"triggerId", id}, {"enabled", false}});
    ASSERT_TRUE(off.trigger) << off.error.value_or("");
    EXPECT_FALSE(off.trigger->enabled);
    // A routine that is off has no planned run; switching it on below plans one again.
    EXPECT_FALSE(off.trigger->next_run_utc);
    // Without "enabled" the toggle means on, so it meets the trust check.
    EXPECT_EQ(command("flow-trigger-toggle", {{"triggerId", id}}).error,
              "Trust this project folder first to enable this action.");
    trust(true);
    const auto on = command("flow-trigger-toggle", {{"triggerId", id}});
    ASSERT_TRUE(on.trigger) << on.error.value_or("");
    EXPECT_TRUE(on.trigger->enabled);
    EXPECT_EQ(on.trigger->consecutive_failures, 0);
    EXPECT_TRUE(on.trigger->next_run_utc);
    EXPECT_EQ(command("flow-trigger-toggle").error, "Trigger id is required.");

    // A row in this table stands for a paused project, so the count tells the state.
    const std::string paused_rows = "SELECT COUNT(*) FROM project_automation";
    // Without "enabled" the verb pauses and adds the row; with false it resumes and removes it.
    EXPECT_FALSE(command("automation-pause").error);
    EXPECT_EQ(db_test::number(automation_db(), paused_rows), 1);
    EXPECT_FALSE(command("automation-pause", {{"enabled", false}}).error);
    EXPECT_EQ(db_test::number(automation_db(), paused_rows), 0);

    EXPECT_EQ(command("flow-trigger-delete").error, "Trigger id is required.");
    const auto deleted = command("flow-trigger-delete", {{"triggerId", id}});
    // The reply still carries the routine that was deleted, though its row is gone.
    ASSERT_TRUE(deleted.trigger) << deleted.error.value_or("");
    EXPECT_EQ(db_test::number(automation_db(), "SELECT COUNT(*) FROM triggers"), 0);
    EXPECT_EQ(command("flow-trigger-delete", {{"triggerId", id}}).error,
              "Trigger not found in this project.");
}

TEST_F(TriggerVerbsRun, AgentRoutineOwnsASession) {
    // No session is sent, so the save must supply one. "parallel" is stored as "skip", and the
    // flow path is dropped unchecked: "x" would be refused for a flow routine.
    const auto saved = save(timer_flow({{"targetKind", "agent"},
                                        {"prompt", "Check the build"},
                                        {"concurrency", "parallel"},
                                        {"flowPath", "x"}}));
    ASSERT_TRUE(saved.trigger) << saved.error.value_or("");
    ASSERT_TRUE(saved.trigger->session_id);
    EXPECT_FALSE(saved.trigger->session_id->empty());
    EXPECT_EQ(saved.trigger->concurrency, "skip");
    EXPECT_EQ(saved.trigger->flow_path, "");
    // An update may name the session as long as it is the routine's own; the name and the prompt
    // are free to change.
    const auto renamed = save(timer_flow({{"id", saved.trigger->id},
                                          {"targetKind", "agent"},
                                          {"prompt", "Again"},
                                          {"name", "Other"},
                                          {"sessionId", *saved.trigger->session_id}}));
    ASSERT_TRUE(renamed.trigger) << renamed.error.value_or("");
    EXPECT_EQ(renamed.trigger->session_id, saved.trigger->session_id);
    EXPECT_EQ(renamed.trigger->name, "Other");
    EXPECT_FALSE(command("flow-trigger-delete", {{"triggerId", saved.trigger->id}}).error);
}

TEST_F(TriggerVerbsRun, RunNowAndTheHandOffs) {
    // Sent with "enabled" false, and run-now below fires it all the same: starting by hand does
    // not depend on the switch.
    const auto saved = save(timer_flow({{"enabled", false}}));
    ASSERT_TRUE(saved.trigger) << saved.error.value_or("");
    EXPECT_EQ(command("flow-trigger-run-now").error, "Trigger id is required.");
    EXPECT_EQ(command("flow-trigger-run-now", {{"triggerId", "nope"}}).error,
              "Trigger not found in this project.");
    const auto fired = command("flow-trigger-run-now", {{"triggerId", saved.trigger->id}});
    EXPECT_FALSE(fired.error) << *fired.error;
    ASSERT_TRUE(fired.trigger);
    EXPECT_EQ(fired.trigger->id, saved.trigger->id);
    // The run is already noted on the routine when the reply is sent.
    EXPECT_TRUE(fired.trigger->last_run_utc);
    trust(false);
    // Starting by hand needs trust, just as saving does.
    EXPECT_EQ(command("flow-trigger-run-now", {{"triggerId", saved.trigger->id}}).error,
              "Trust this project folder first to enable this action.");

    // The other flow- and git- verbs are the flow and Git services' own.
    EXPECT_EQ(command("flow-zzz").error, "Unknown flow command.");
    // Trust is still withdrawn here, yet the reply is about the path.
    EXPECT_EQ(command("flow-breakpoints", {{"flowPath", "../x.brelkflow"}}).error,
              "File outside the project.");
    EXPECT_EQ(command("git-zzz").error, "Unknown git command 'git-zzz'.");
}

}  // namespace
}  // namespace brelk::host
