/*
 * Fixes the JSON form of the automation records: flow runs, flow triggers and session hooks. Each
 * record is written and compared with an exact text, read back through the shared helpers, and
 * read from short or faulty documents to show its defaults and error messages. Since whole texts
 * are compared, a renamed key, a changed default or a new member order shows up here as a failure.
 */
#include "brelk/tov_contracts/automation_records.hpp"

#include <gtest/gtest.h>

#include "record_test_support.hpp"

namespace brelk::tov {
namespace {

using testing::expect_round_trip;
using testing::read_error;
using testing::read_ok;
using testing::written;

codec::UtcTime at(std::int64_t seconds) { return codec::UtcTime{std::chrono::seconds{seconds}}; }

// A run with all the fields named here filled, used both for the exact text and for the round
// trip. Its numbers agree with each other: it ends 1.25 seconds after its start, which is the 1250
// in elapsed_ms.
FlowRunView full_run() {
    return FlowRunView{
        .run_id = "r1",
        .project = "/p",
        .flow_path = "/p/a.flow",
        .state = "paused",
        .flow_name = "Build",
        .trigger_source = "timer",
        .trigger_id = "t1",
        .triggered_by_session = "s1",
        .started_at = at(1740816000),
        .finished_at = at(1740816001) + std::chrono::milliseconds{250},
        .elapsed_ms = 1250,
        .error = "boom",
        .failed_node_id = "n2",
        .paused_node_id = "n3",
        .paused_inputs = codec::TextMap{{"b", "2"}, {"a\"", "1"}},
        .has_result = true,
        .result_json = R"({"ok":true})",
        .nodes = {{"n1", "succeeded", 12, std::nullopt}, {"n2", "skipped", std::nullopt, "x"}},
        .breakpoints = {"n3"},
        .log_count = 7,
        .output_revision = 9,
        .finished = Attention{"/p", "", 0, "flow_paused", std::nullopt, "/p/a.flow", "n3"}};
}

TEST(AutomationRecords, FullRunWrittenForm) {
    // The paused inputs are given as b, then a", but come out with a" first, so their order in the
    // text does not follow the initializer. The result is itself JSON yet is held as text, so its
    // quotes are escaped instead of being nested as an object. Empty optionals inside nodes are
    // written as null, not left out.
    EXPECT_EQ(
        written(full_run()),
        R"({"runId":"r1","project":"/p","flowPath":"/p/a.flow","state":"paused","flowName":"Build",)"
        R"("triggerSource":"timer","triggerId":"t1","triggeredBySession":"s1","startedAt":"2025-03-01T08:00:00Z",)"
        R"("finishedAt":"2025-03-01T08:00:01.250Z","elapsedMs":1250,"error":"boom","failedNodeId":"n2",)"
        R"("pausedNodeId":"n3","pausedInputs":{"a\"":"1","b":"2"},"hasResult":true,"resultJson":"{\"ok\":true}",)"
        R"("nodes":[{"nodeId":"n1","status":"succeeded","elapsedMs":12,"error":null},)"
        R"({"nodeId":"n2","status":"skipped","elapsedMs":null,"error":"x"}],"breakpoints":["n3"],"logCount":7,)"
        R"("outputRevision":9,"finished":{"project":"/p","session":"","row":0,"reason":"flow_paused",)"
        R"("sessionTitle":null,"flowPath":"/p/a.flow","nodeId":"n3"}})");
    // The text above covers writing only; this also covers reading the same record back.
    expect_round_trip(full_run());
}

TEST(AutomationRecords, RunThatNeverPausedWritesNullPauseFields) {
    // Sets just the four fields a reader insists on; the trigger source is left to its default.
    const FlowRunView run{.run_id = "r", .project = "/p", .flow_path = "f", .state = "running"};
    const std::string json = written(run);
    // The keys must be present with null, so the search covers both pairs and the commas after
    // them.
    EXPECT_NE(json.find(R"("pausedNodeId":null,"pausedInputs":null,)"), std::string::npos) << json;
    EXPECT_NE(json.find(R"("triggerSource":"manual")"), std::string::npos) << json;
}

TEST(AutomationRecords, StoredRunSnapshotReadRules) {
    const auto run =
        read_ok<FlowRunView>(R"({"runId":"r","project":"/p","flowPath":"f","state":"succeeded"})");
    EXPECT_EQ(run.trigger_source, "manual");
    // An absent start is not an error: it reads as a zero time, while an absent end stays empty.
    EXPECT_EQ(run.started_at, codec::UtcTime{});
    EXPECT_FALSE(run.finished_at);
    EXPECT_TRUE(run.nodes.empty());
    // A missing field is known only once the object closes, so column 43 is the closing brace, the
    // last of the 43 characters.
    EXPECT_EQ(read_error<FlowRunView>(R"({"runId":"r","project":"/p","flowPath":"f"})"),
              "missing field `state` at line 1 column 43");
    // The place is that of the inner record: column 78 is the brace that closes the node, not the
    // one that closes the run.
    EXPECT_EQ(
        read_error<FlowRunView>(
            R"({"runId":"r","project":"/p","flowPath":"f","state":"s","nodes":[{"nodeId":"n"}]})"),
        "missing field `status` at line 1 column 78");
    // Input values: the last of a name wins; a value that is not a text fails.
    const auto paused = read_ok<FlowRunView>(
        R"({"runId":"r","project":"/p","flowPath":"f","state":"paused","pausedInputs":{"a":"1","a":"2","\u00e9":""}})");
    // The escaped name arrives as the two UTF-8 bytes of é, and an empty value is kept as an entry
    // instead of being dropped.
    EXPECT_EQ(paused.paused_inputs, (codec::TextMap{{"a", "2"}, {"\xc3\xa9", ""}}));
    // Column 79 is the last letter of null. For the wrong container below, the place is the
    // opening bracket itself, column 71.
    EXPECT_EQ(
        read_error<FlowRunView>(
            R"({"runId":"r","project":"/p","flowPath":"f","state":"s","pausedInputs":{"a":null}})"),
        "invalid type: null, expected a string at line 1 column 79");
    EXPECT_EQ(read_error<FlowRunView>(
                  R"({"runId":"r","project":"/p","flowPath":"f","state":"s","pausedInputs":[]})"),
              "invalid type: sequence, expected a map at line 1 column 71");
}

TEST(AutomationRecords, EmptyObjectsReadTheDefaults) {
    const auto trigger = read_ok<FlowTriggerView>("{}");
    // Equality alone would still pass if a default changed in the type, as both sides would change
    // together. The checks after it therefore name the values.
    EXPECT_EQ(trigger, FlowTriggerView{});
    EXPECT_EQ(trigger.target_kind, "flow");
    EXPECT_EQ(trigger.concurrency, "skip");
    EXPECT_TRUE(trigger.enabled);
    EXPECT_FALSE(trigger.auto_paused);
    EXPECT_EQ(trigger.debounce_ms, 500);
    EXPECT_EQ(trigger.max_consecutive_failures, 5);
    EXPECT_EQ(trigger.consecutive_failures, 0);
    // Defaults are written out in full, so a stored trigger does not depend on the reader's
    // defaults.
    EXPECT_EQ(
        written(trigger),
        R"({"id":"","project":"","flowPath":"","kind":"","name":"","targetKind":"flow","prompt":"",)"
        R"("sessionId":null,"lastOutcome":null,"enabled":true,"spec":"","modelFilter":"","concurrency":"skip",)"
        R"("debounceMs":500,"maxConsecutiveFailures":5,"consecutiveFailures":0,"autoPaused":false,)"
        R"("nextRunUtc":null,"lastRunUtc":null,"lastError":null})");

    // Here too no key is required, and the same pair of checks follows: equal to a fresh record,
    // then the exact text.
    const auto hook = read_ok<SessionHookView>("{}");
    EXPECT_EQ(hook, SessionHookView{});
    EXPECT_EQ(
        written(hook),
        R"({"id":"","project":"","name":"","event":"after_round","modelFilter":"","targetKind":"agent",)"
        R"("model":null,"prompt":"","permissionMode":"read_only","flowPath":"","maxIterations":3,"enabled":true,)"
        R"("lastOutcome":null,"lastRunUtc":null,"lastError":null})");
}

TEST(AutomationRecords, FullRoutineAndHook) {
    // The values go in by member order. Neighbours of one type, such as 250, 3 and 2, could be
    // swapped and still compile; the exact text below would catch it. The two times are 86400
    // seconds apart, which gives the same hour one day earlier for the last run.
    const FlowTriggerView trigger{
        "t1", "/p", "",    "timer",        "Daily",        "agent",        "Summarise",
        "s1", "ok", false, "daily 09:00",  "openai/*",     "queue_latest", 250,
        3,    2,    true,  at(1740816000), at(1740729600), "late"};
    expect_round_trip(trigger);
    EXPECT_EQ(
        written(trigger),
        R"({"id":"t1","project":"/p","flowPath":"","kind":"timer","name":"Daily","targetKind":"agent",)"
        R"("prompt":"Summarise","sessionId":"s1","lastOutcome":"ok","enabled":false,"spec":"daily 09:00",)"
        R"("modelFilter":"openai/*","concurrency":"queue_latest","debounceMs":250,"maxConsecutiveFailures":3,)"
        R"("consecutiveFailures":2,"autoPaused":true,"nextRunUtc":"2025-03-01T08:00:00Z",)"
        R"("lastRunUtc":"2025-02-28T08:00:00Z","lastError":"late"})");
    // Also filled by position. The model choice becomes a nested object, and the one empty
    // optional at the end becomes null.
    const SessionHookView hook{"h1",
                               "/p",
                               "Review",
                               "after_round",
                               "*",
                               "agent",
                               ModelChoice{"openai", "gpt", "c1", "high"},
                               "Review it",
                               "ask",
                               "",
                               5,
                               false,
                               "done",
                               at(1740816000),
                               std::nullopt};
    expect_round_trip(hook);
    EXPECT_EQ(
        written(hook),
        R"({"id":"h1","project":"/p","name":"Review","event":"after_round","modelFilter":"*","targetKind":"agent",)"
        R"("model":{"provider":"openai","model":"gpt","connection":"c1","effort":"high"},"prompt":"Review it",)"
        R"("permissionMode":"ask","flowPath":"","maxIterations":5,"enabled":false,"lastOutcome":"done",)"
        R"("lastRunUtc":"2025-03-01T08:00:00Z","lastError":null})");
}

TEST(AutomationRecords, ReadRefusals) {
    // Both spellings name one field, so the second is a repeat. Column 25 is the end of the second
    // key: the refusal comes before its value is read.
    EXPECT_EQ(read_error<FlowTriggerView>(R"({"Enabled":true,"enabled":false})"),
              "duplicate field `enabled` at line 1 column 25");
    // A field with a default may be absent, but an explicit null is still refused when its type is
    // a plain number.
    EXPECT_EQ(read_error<SessionHookView>(R"({"maxIterations":null})"),
              "invalid type: null, expected i32 at line 1 column 21");
    // The array form: a short array takes the defaults for the rest.
    const auto short_trigger = read_ok<FlowTriggerView>(R"(["t","/p","f","file"])");
    // Places in the array follow the written key order: id, project, flowPath, then kind.
    EXPECT_EQ(short_trigger.kind, "file");
    EXPECT_EQ(short_trigger.debounce_ms, 500);
}

}  // namespace
}  // namespace brelk::tov
