/*
 * Checks how a finished agent round becomes a text map and which saved routines it starts. A
 * sample round goes either straight into round_context or through on_round_completed, and the
 * started flow commands or the sent prompt are then compared with the expected ones. The last test
 * covers the way back: it reports the end of an agent turn and reads the outcome from the stored
 * routine. The service has to exist before a round or turn is handed to it, and results are read
 * only after waiting for them.
 */
#include "routines/routine_rounds.hpp"

#include <gtest/gtest.h>

#include "automation_test_support.hpp"

namespace brelk::host::routines_test {
namespace {

class RoutineRounds : public AutomationFixture {
  protected:
    // Returns a fresh value on each call, so a test can alter its own copy and still compare
    // against an untouched round().
    brelk::sessions::runtime::CompletedRound round() const {
        brelk::sessions::runtime::CompletedRound completed;
        completed.view.id = "s1";
        completed.view.project = project();
        completed.view.title = "Fix the parser";
        completed.view.choice = tov::ModelChoice{"openai", "gpt-5", std::nullopt};
        completed.status = "succeeded";
        completed.round_row = 7;
        completed.reply = "All done.";
        completed.changed_files = {"a.rs", "b/c.rs"};
        completed.start.previous_head = "abc123";
        return completed;
    }
    // The blank default filter accepts a round whatever its model, even one without a model
    // choice.
    tov::FlowTriggerView round_routine(std::string id, std::string filter = "") {
        auto routine = flow_routine(std::move(id), "round_completed");
        routine.model_filter = std::move(filter);
        routine.concurrency = "parallel";
        return save(routine);
    }
    std::vector<std::string> fired() {
        // Waits before taking the lock, because holding the mutex while waiting could keep a start
        // from being recorded.
        EXPECT_TRUE(service->wait_idle(10s));
        const std::lock_guard lock(flows->signal.mutex());
        std::vector<std::string> ids;
        for (const auto& command : flows->started) ids.push_back(*command.trigger_id);
        return ids;
    }
};

TEST_F(RoutineRounds, TheRoundContextDescribesTheRound) {
    const auto context = routines::round_context(round());
    // The row number becomes decimal text and the file list is joined with a comma and a space.
    // The view sets no working directory here, so the project path stands in for it.
    EXPECT_EQ(context, (tov::codec::TextMap{{"session_id", "s1"},
                                            {"session_title", "Fix the parser"},
                                            {"working_directory", project()},
                                            {"provider", "openai"},
                                            {"model", "gpt-5"},
                                            {"turn_state", "succeeded"},
                                            {"previous_head", "abc123"},
                                            {"round_row", "7"},
                                            {"changed_files", "a.rs, b/c.rs"},
                                            {"reply", "All done."}}));
    auto bare = round();
    bare.view.choice.reset();
    bare.view.working_directory = "/elsewhere";
    bare.round_row.reset();
    bare.reply.reset();
    bare.changed_files.clear();
    bare.start.previous_head.reset();
    const auto empty = routines::round_context(bare);
    for (const char* key :
         {"provider", "model", "round_row", "reply", "changed_files", "previous_head"}) {
        // Missing values keep their key with empty text; at() would throw if a key were left out.
        EXPECT_EQ(empty.at(key), "") << key;
    }
    EXPECT_EQ(empty.at("working_directory"), "/elsewhere");
}

TEST_F(RoutineRounds, ALongReplyIsCutAtEightThousandCharacters) {
    auto completed = round();
    // The last character takes two bytes in UTF-8, so this is 8,000 characters but 8,001 bytes. A
    // limit counted in bytes would fail the first check.
    const std::string eight_thousand = std::string(7'999, 'x') + "é";
    completed.reply = eight_thousand;
    EXPECT_EQ(routines::round_context(completed).at("reply"), eight_thousand);
    // One character over the limit: the y is dropped and the ellipsis follows the full 8,000
    // characters, so the result is 8,001 characters long.
    completed.reply = eight_thousand + "y";
    EXPECT_EQ(routines::round_context(completed).at("reply"), eight_thousand + "…");
}

TEST_F(RoutineRounds, ASuccessfulRoundFiresTheMatchingRoutinesWithItsContext) {
    make_service();
    round_routine("any");
    // The round's model is gpt-5, so the wildcard matches and the claude filter does not. The two
    // routines saved below drop out for other reasons: one is disabled, the other is not of the
    // round_completed kind.
    round_routine("gpt", "gpt*");
    round_routine("claude", "claude");
    auto disabled = flow_routine("disabled", "round_completed");
    disabled.enabled = false;
    save(disabled);
    save(flow_routine("timer"));
    service->on_round_completed(round());
    auto ids = fired();
    // Sorting keeps the check independent of the order in which the two flows start.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"any", "gpt"}));
    EXPECT_EQ(flows->started.at(0).inputs, routines::round_context(round()));
    EXPECT_EQ(flows->started.at(0).trigger_source, "round_completed");
}

TEST_F(RoutineRounds, ARoundWithoutModelChoiceFiresOnlyBlankFilters) {
    make_service();
    round_routine("any");
    round_routine("gpt", "gpt");
    auto completed = round();
    // With no choice there is no model to hold against the gpt filter, so that routine stays
    // quiet.
    completed.view.choice.reset();
    service->on_round_completed(completed);
    EXPECT_EQ(fired(), (std::vector<std::string>{"any"}));
}

TEST_F(RoutineRounds, RoundsThatMustNotFireRoutines) {
    make_service();
    round_routine("any");
    // Each round differs from the firing one in a single respect: its status, its role or its
    // no_hook flag. One check at the end covers them all, so a single start fails the test.
    std::vector<brelk::sessions::runtime::CompletedRound> rounds;
    for (const char* status : {"failed", "cancelled"}) {
        rounds.push_back(round());
        rounds.back().status = status;
    }
    for (const char* role : {"routine", "git"}) {
        rounds.push_back(round());
        rounds.back().view.role = role;
    }
    rounds.push_back(round());
    rounds.back().start.no_hook = true;
    for (const auto& completed : rounds) service->on_round_completed(completed);
    untrusted.insert(project());
    service->on_round_completed(round());
    // Trust is restored before the project is paused, so the last round is held back by the pause
    // alone.
    untrusted.clear();
    ASSERT_TRUE(store->set_project_paused(project(), true));
    service->on_round_completed(round());
    EXPECT_TRUE(fired().empty());
}

TEST_F(RoutineRounds, AnAgentRoutineReceivesTheContextBeforeItsPrompt) {
    make_service();
    auto routine = agent_routine("agent", "round_completed");
    routine.prompt = "Review it.";
    save(routine);
    service->on_round_completed(round());
    ASSERT_TRUE(sends.wait([this] { return sent.size() == 1; }));
    const std::lock_guard lock(sends.mutex());
    // The context block comes first, and a blank line separates the reply from the routine's own
    // prompt.
    EXPECT_EQ(
        sent[0].text,
        "[Completed round context]\nSession: Fix the parser (s1)\nWorking directory: " + project() +
            "\nModel: openai/gpt-5\nChanged files: a.rs, b/c.rs\nAssistant reply:\nAll "
            "done.\n\nReview it.");
}

TEST_F(RoutineRounds, TheTurnEndIsRecordedOnTheFirstRoutineOfTheSession) {
    make_service();
    auto first = agent_routine("a-first");
    first.last_outcome = "sent";
    first.consecutive_failures = 1;
    save(first);
    auto second = agent_routine("b-second");
    second.last_outcome = "sent";
    save(second);
    service->on_agent_turn_finished({project(), "session-1", "succeeded", std::nullopt});
    EXPECT_EQ(stored(first).last_outcome, "succeeded");
    // Success clears the earlier failure count, from 1 to 0, while the second routine keeps its
    // sent outcome.
    EXPECT_EQ(stored(first).consecutive_failures, 0);
    EXPECT_EQ(stored(second).last_outcome, "sent");
    {
        const std::lock_guard lock(changes.mutex());
        EXPECT_EQ(change_count, 1);
    }

    service->on_agent_turn_finished({project(), "session-1", "failed", std::nullopt});
    auto row = stored(first);
    EXPECT_EQ(row.last_outcome, "failed");
    // A failure without a message gets this default text; the next event brings its own message,
    // which is stored as it is.
    EXPECT_EQ(row.last_error, "Agent turn failed.");
    EXPECT_EQ(row.consecutive_failures, 1);
    service->on_agent_turn_finished({project(), "session-1", "failed", "Model refused."});
    EXPECT_EQ(stored(first).last_error, "Model refused.");
    // No routine here belongs to session-9, so the count stays at 2, from the two failures
    // reported for session-1.
    service->on_agent_turn_finished({project(), "session-9", "failed", std::nullopt});
    EXPECT_EQ(stored(first).consecutive_failures, 2);
}

}  // namespace
}  // namespace brelk::host::routines_test
