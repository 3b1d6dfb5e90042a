// Flow runs, routines, run logs, node outputs and validation findings as the
// desktop reads them, and the routine it writes back.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "brelk/desktop/tov_json_context.hpp"
#include "brelk/desktop/tov_text.hpp"
#include "brelk/desktop/tov_web_json_context.hpp"
#include "brelk/tov_contracts/automation_records.hpp"
#include "brelk/tov_contracts/command_reply.hpp"
#include "brelk/tov_contracts/feed_row.hpp"
#include "parity.hpp"
#include "record_reads.hpp"

namespace brelk::desktop::flow_records_test {
namespace {

using namespace tov;
using testing::expect_parity;
using testing::read_ok;
using testing::reads;

// Builds a time from seconds since 1970 plus ticks of 100 ns, so at(1740812709, 1234567) is
// .1234567 s past that second.
codec::UtcTime at(long long seconds, long long ticks = 0) {
    return codec::UtcTime{std::chrono::seconds{seconds} + std::chrono::nanoseconds{ticks * 100}};
}

TEST(DesktopFlowRecords, ARoutineFromItsFourKeys) {
    FlowTriggerView routine;
    routine.project = "/p";
    routine.flow_path = "flows/nightly.brelkflow";
    routine.kind = "timer";
    // The expected text fixes the key order and the defaults of a new routine: enabled, target
    // flow, concurrency skip, a debounce of 500 ms and 5 failures. Optional members without a
    // value are written as null here, not left out.
    EXPECT_EQ(
        TovWebJsonContext::Write(routine),
        R"({"id":"","project":"/p","flowPath":"flows/nightly.brelkflow","kind":"timer","name":"",)"
        R"("targetKind":"flow","prompt":"","sessionId":null,"lastOutcome":null,"enabled":true,"spec":"",)"
        R"("modelFilter":"","concurrency":"skip","debounceMs":500,"maxConsecutiveFailures":5,)"
        R"("consecutiveFailures":0,"autoPaused":false,"nextRunUtc":null,"lastRunUtc":null,"lastError":null})");
    // Members missing from the JSON must get the same defaults as a routine built in code, under
    // both sets of rules. Otherwise a routine would change by being sent and read back.
    for (const auto rules : {codec::Rules::desktop_commands(), codec::Rules::desktop_events()}) {
        EXPECT_EQ(
            read_ok<FlowTriggerView>(
                R"({"ID":"","project":"/p","FlowPath":"flows/nightly.brelkflow","kind":"timer"})",
                rules),
            routine);
    }
    EXPECT_FALSE(read_ok<FlowTriggerView>(R"({"enabled":false})").enabled);
    // With no rules named, the read accepts a number in quotes.
    EXPECT_EQ(read_ok<FlowTriggerView>(R"({"debounceMs":"250"})").debounce_ms, 250);
    // 2147483648 is one more than a 32-bit int holds; the read fails instead of wrapping round or
    // clamping.
    EXPECT_FALSE(reads<FlowTriggerView>(R"({"debounceMs":2147483648})"));
    EXPECT_FALSE(reads<FlowTriggerView>(R"({"autoPaused":null})"));
}

TEST(DesktopFlowRecords, EmptyObjectsReadWithTheirDefaults) {
    const auto run = read_ok<FlowRunView>("{}");
    EXPECT_EQ(run.run_id, "");
    EXPECT_EQ(run.state, "");
    EXPECT_EQ(run.flow_name, "");
    // The trigger source is the one text here whose default is not empty, so a run that names no
    // source counts as manual.
    EXPECT_EQ(run.trigger_source, "manual");
    EXPECT_TRUE(run.nodes.empty());
    EXPECT_TRUE(run.breakpoints.empty());
    // A missing start time gives the default time and no error, so a reader of the run cannot take
    // started_at as proof that the line had one.
    EXPECT_EQ(run.started_at, codec::UtcTime{});
    EXPECT_FALSE(run.finished_at || run.elapsed_ms || run.error || run.paused_inputs ||
                 run.finished);
    EXPECT_FALSE(run.has_result);
    EXPECT_EQ(run.log_count, 0);
    EXPECT_EQ(run.output_revision, 0);

    const auto output = read_ok<FlowNodeOutputReply>("{}");
    EXPECT_EQ(output, FlowNodeOutputReply{});
    EXPECT_TRUE(output.ports.empty());
    EXPECT_FALSE(output.error);
    // Ports kept as given, empty texts included.
    const auto ports = read_ok<FlowNodeOutputReply>(
        R"({"NodeId":"n1","STDOUT":"o","stderr":"","ports":[{"nodeId":"n1","port":"out","value":""}],"error":null})");
    ASSERT_EQ(ports.ports.size(), 1u);
    EXPECT_EQ(ports.ports[0], (FlowPortSnapshot{"n1", "out", ""}));
    EXPECT_EQ(ports.stdout_text, "o");

    const auto node =
        read_ok<FlowNodeSnapshot>(R"({"nodeId":"n1","status":"skipped","elapsedMs":null})");
    // elapsedMs is null and error is absent, and both end as no value: the reading does not keep
    // the two apart.
    EXPECT_EQ(node, (FlowNodeSnapshot{"n1", "skipped", std::nullopt, std::nullopt}));
}

TEST(DesktopFlowRecords, ARunAsTheHostWritesIt) {
    const auto run = read_ok<FlowRunView>(
        R"({"runId":"r1","project":"/p","flowPath":"f.brelkflow","state":"paused","flowName":"F",)"
        R"("triggerSource":"timer","triggerId":"t1","triggeredBySession":null,"startedAt":"2025-03-01T08:05:09.1234567+01:00",)"
        R"("finishedAt":null,"elapsedMs":9007199254740993,"error":null,"failedNodeId":null,"pausedNodeId":"n2",)"
        R"("pausedInputs":{"in":"v","b":""},"hasResult":false,"resultJson":null,)"
        R"("nodes":[{"nodeId":"n1","status":"completed","elapsedMs":5,"error":null}],"breakpoints":["n2"],)"
        R"("logCount":3,"outputRevision":"4","finished":{"project":"/p","session":"","row":0,"reason":"flow_paused",)"
        R"("sessionTitle":null,"flowPath":"f.brelkflow","nodeId":"n2"}})");
    EXPECT_EQ(run.trigger_source, "timer");
    // 08:05:09 at +01:00 is 07:05:09 UTC, which is second 1740812709. The seven digits of the
    // fraction are whole ticks, so none is lost.
    EXPECT_EQ(run.started_at, at(1740812709, 1234567));
    // This is 2^53 + 1, which a double cannot hold; going through one would give 9007199254740992.
    EXPECT_EQ(run.elapsed_ms, 9007199254740993);
    // The line has the key in before b and the expected map has them the other way round, so their
    // order plays no part. An empty text stays as a value and does not drop its key.
    EXPECT_EQ(run.paused_inputs, (codec::TextMap{{"b", ""}, {"in", "v"}}));
    ASSERT_EQ(run.nodes.size(), 1u);
    EXPECT_EQ(run.nodes[0].elapsed_ms, 5);
    EXPECT_EQ(run.breakpoints, std::vector<std::string>{"n2"});
    // The line gives this count in quotes, which this channel accepts. The stream readings below
    // refuse the same form for logCount.
    EXPECT_EQ(run.output_revision, 4);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.finished->reason, "flow_paused");
    EXPECT_EQ(run.finished->node_id, "n2");

    // A string where the event stream wants a number fails the whole line.
    EXPECT_FALSE(TovJsonContext::ReadProjectView(R"({"flows":[{"runId":"r","logCount":"3"}]})"));
    // Paused inputs are a map of texts; a number as one of the values is not turned into text but
    // fails the line.
    EXPECT_FALSE(
        TovJsonContext::ReadProjectView(R"({"flows":[{"runId":"r","pausedInputs":{"a":1}}]})"));
    EXPECT_FALSE(
        TovJsonContext::ReadProjectView(R"({"flows":[{"runId":"r","logCount":2147483648}]})"));
    // The same key is put on a flow and on a trigger. On the flow it does not stop the line from
    // reading, and on the trigger it sets the member.
    const auto view = TovJsonContext::ReadProjectView(
        R"({"flows":[{"RUNID":"r","maxConsecutiveFailures":1}],"triggers":[{"id":"t","maxConsecutiveFailures":1}]})");
    // The message asks view first because error() may be called only when the reading failed.
    ASSERT_TRUE(view && *view) << (view ? "" : view.error().message);
    EXPECT_EQ((*view)->flows.at(0).run_id, "r");
    EXPECT_EQ((*view)->triggers.at(0).max_consecutive_failures, 1);
}

TEST(DesktopFlowRecords, LogRowsAndFindings) {
    const auto row = read_ok<FlowLogRow>(
        R"({"seq":"17","timestamp":"2025-03-01T08:05:09+00:00","level":"warn","nodeId":null,"message":"m"})");
    // The sequence number came in quotes, yet it is written below as a plain number: the looser
    // form is for reading only.
    EXPECT_EQ(row, (FlowLogRow{17, at(1740816309), "warn", std::nullopt, "m"}));
    EXPECT_EQ(
        TovWebJsonContext::Write(row),
        R"({"seq":17,"timestamp":"2025-03-01T08:05:09+00:00","level":"warn","nodeId":null,"message":"m"})");
    EXPECT_FALSE(read_ok<FlowLogRow>(R"({"seq":1})").node_id);
    // 18446744073709551616 is 2^64, one past the largest unsigned 64-bit value. A `null` timestamp
    // fails, unlike a `null` nodeId, because the row has no empty state for its time.
    for (const char* bad :
         {R"({"seq":null})", R"({"timestamp":null})", R"({"timestamp":"yesterday"})",
          R"({"seq":18446744073709551616})", R"({"seq":1.5})"})
        EXPECT_FALSE(reads<FlowLogRow>(bad)) << bad;

    const auto finding = read_ok<FlowValidationItem>(
        R"({"severity":"error","code":"BRELK001","nodeId":null,"port":null,"message":"The graph has a cycle."})");
    EXPECT_EQ(finding, (FlowValidationItem{"error", "BRELK001", std::nullopt, std::nullopt,
                                           "The graph has a cycle."}));

    // An empty list and `null` mean different things in a reply: flowLogs is present with no rows,
    // while validation is not there at all. Code that uses the reply must test for presence before
    // it looks at the size.
    const auto reply =
        read_ok<CommandReply>(R"({"flowLogs":[],"validation":null,"nodeOutput":{"ports":[]}})");
    ASSERT_TRUE(reply.flow_logs);
    EXPECT_TRUE(reply.flow_logs->empty());
    EXPECT_FALSE(reply.validation);
    ASSERT_TRUE(reply.node_output);
    // An object where the list of ports belongs fails the whole reply, not just the node output.
    EXPECT_FALSE(reads<CommandReply>(R"({"nodeOutput":{"ports":{}}})"));
}

TEST(DesktopFlowRecords, AttentionBinding) {
    const auto bare =
        read_ok<Attention>(R"({"project":"/p","session":"s","row":7,"reason":"permission"})");
    EXPECT_EQ(bare,
              (Attention{"/p", "s", 7, "permission", std::nullopt, std::nullopt, std::nullopt}));
    // Here sessionTitle is null where the reading above left it out, and both give no title. The
    // row in quotes reads as 7.
    const auto nulls = read_ok<Attention>(
        R"({"Project":"/p","SESSION":"s","row":"7","reason":"flow_failed","sessionTitle":null,"flowPath":"f","nodeId":"n"})");
    EXPECT_EQ(nulls, (Attention{"/p", "s", 7, "flow_failed", std::nullopt, "f", "n"}));
    // Missing members without an empty state fall back to 0 and empty text, so row 0 can also mean
    // that the row was not given.
    const auto missing = read_ok<Attention>(R"({"session":"s"})");
    EXPECT_EQ(missing.row, 0);
    EXPECT_EQ(missing.project, "");
    EXPECT_EQ(missing.reason, "");
    // A row given as text reads on the command channel only.
    EXPECT_FALSE((read_document<Attention>(R"({"row":"7"})", codec::Rules::desktop_events())));
    // Leaving the row out is fine, but a row that is there must fit 32 bits and must not be null.
    EXPECT_FALSE(reads<Attention>(R"({"row":2147483648})"));
    EXPECT_FALSE(reads<Attention>(R"({"row":null})"));
}

TEST(DesktopFlowRecords, FileChangeBinding) {
    // The label is held apart from the change because it is worked out by kind_label() and is not
    // part of the record's JSON.
    struct Case {
        const char* json;
        FileChange change;
        std::optional<std::string> label;
    };
    // Takes the expected label from the desktop's text table by key, so a change of wording needs
    // no edit in the cases.
    const auto label = [](auto key) { return std::optional<std::string>(TovText::Get(key)); };
    // An unnamed kind such as 9 is kept as its number and has no label, so a newer kind does not
    // fail the record. A `null` path or list of lines reads as empty, though `null` for the counts
    // is refused further down. A negative count is kept as it is.
    const Case cases[] = {
        {R"({"path":"a","added":3,"removed":1,"lines":["+x"]})",
         {"a", 3, 1, {"+x"}, std::nullopt, false},
         {}},
        {R"({"path":"a","kind":3})",
         {"a", 0, 0, {}, FileChangeKind::renamed, false},
         label(tov_keys::DiffFileRenamed)},
        {R"({"path":"a","kind":9})", {"a", 0, 0, {}, 9, false}, {}},
        {R"({"path":"a","kind":null,"lines":null})", {"a", 0, 0, {}, std::nullopt, false}, {}},
        {R"({"added":-1,"countsUnavailable":true})", {"", -1, 0, {}, std::nullopt, true}, {}},
        {R"({"PATH":"b","Added":1,"REMOVED":2,"Lines":["-y"],"KIND":0,"CountsUnavailable":true})",
         {"b", 1, 2, {"-y"}, FileChangeKind::added, true},
         label(tov_keys::DiffFileAdded)},
        // The label is no key of the record: a member named after it is skipped.
        {R"({"path":null,"kind":5,"kindLabel":"x","KindLabel":7})",
         {"", 0, 0, {}, FileChangeKind::conflicted, false},
         label(tov_keys::DiffFileConflicted)},
    };
    // Each case runs under both sets of rules, since a file change must mean the same in a reply
    // and on the event stream.
    for (const Case& c : cases) {
        for (const auto rules :
             {codec::Rules::desktop_commands(), codec::Rules::desktop_events()}) {
            const auto change = read_ok<FileChange>(c.json, rules);
            EXPECT_EQ(change, c.change) << c.json;
            EXPECT_EQ(change.kind_label(), c.label) << c.json;
        }
    }
    // The cases compare one lookup with another; this one literal shows that the table gives real
    // text. In the list below, "3" in quotes is refused for the kind, though an Attention row in
    // quotes reads on the same channel.
    EXPECT_EQ(label(tov_keys::DiffFileRenamed), "Renamed");
    // The kind comes only from a whole 32-bit number; the other members refuse null.
    for (const char* bad :
         {R"({"kind":"3"})", R"({"kind":"Renamed"})", R"({"kind":3.5})", R"({"kind":2147483648})",
          R"({"kind":false})", R"({"added":null})", R"({"removed":null})",
          R"({"countsUnavailable":null})", R"({"lines":"x"})"})
        EXPECT_FALSE(reads<FileChange>(bad)) << bad;
}

TEST(DesktopFlowRecords, CommandFileChangesBinding) {
    // The `null` between the two files is dropped without an error, so three entries give two
    // files. Positions in the JSON list therefore need not match positions in files.
    const auto changes = read_ok<CommandFileChanges>(
        R"({"CallID":"call-1","COMMAND":"make","files":[{"path":"a","kind":1},null,)"
        R"({"path":"b","countsUnavailable":true}]})");
    const CommandFileChanges expected{
        "call-1",
        "make",
        {{"a", 0, 0, {}, FileChangeKind::modified, false}, {"b", 0, 0, {}, std::nullopt, true}}};
    EXPECT_EQ(changes, expected);
    // A file without a kind is written with no kind key, unlike a routine's optional members,
    // which are written as null. The default counts and the empty list of lines are still written.
    EXPECT_EQ(
        TovWebJsonContext::Write(changes),
        R"({"callId":"call-1","command":"make","files":[{"path":"a","added":0,"removed":0,"lines":[],"kind":1,)"
        R"("countsUnavailable":false},{"path":"b","added":0,"removed":0,"lines":[],"countsUnavailable":true}]})");
    // Every key may be absent or null: the members stay empty.
    for (const char* empty : {"{}", R"({"callId":null,"command":null,"files":null})"}) {
        for (const auto rules : {codec::Rules::desktop_commands(), codec::Rules::desktop_events()})
            EXPECT_EQ(read_ok<CommandFileChanges>(empty, rules), CommandFileChanges{}) << empty;
    }
    // A bad file fails the record, and the round and row that hold it.
    EXPECT_FALSE(reads<CommandFileChanges>(R"({"files":[{"kind":"1"}]})"));
    // `null` stands for an empty list of files, but an empty object does not.
    EXPECT_FALSE(reads<CommandFileChanges>(R"({"files":{}})"));
    EXPECT_FALSE(reads<RoundFileChanges>(R"({"commands":[{"files":[{"added":1.5}]}]})"));
    EXPECT_FALSE(reads<FeedRow>(R"({"kind":"agent","roundChanges":{"commands":[{"callId":7}]}})"));

    // The command has no files key and the round has none either: both lists come out empty, and
    // only the flag for an incomplete round is set.
    const auto round = read_ok<RoundFileChanges>(
        R"({"Commands":[{"callId":"c","command":"ls"}],"INCOMPLETE":true})");
    EXPECT_EQ(round, (RoundFileChanges{{}, {{"c", "ls", {}}}, true}));
    expect_parity(expected);
    // Gives all three members of the round a value, with a file of its own beside a command that
    // has files, so both places where files can sit are compared.
    expect_parity(
        RoundFileChanges{{{"n", 1, 1, {"+a", "-b"}, std::nullopt, false}}, {expected}, true});
}

// Fully set routines and the members the other parity samples leave absent.
TEST(DesktopFlowRecords, Parity) {
    // flow_path and spec stay empty; the other members get values away from their defaults, so one
    // that is lost on the way cannot pass by falling back to its default.
    FlowTriggerView routine;
    routine.id = "t1";
    routine.project = "/p";
    routine.kind = "round_completed";
    routine.name = "After rounds";
    routine.target_kind = "agent";
    routine.prompt = "Summarise";
    routine.session_id = "s9";
    routine.last_outcome = "busy";
    routine.enabled = false;
    routine.model_filter = "gpt*";
    routine.concurrency = "cancel_previous";
    // Zero is a real setting here and must not be taken for a missing value, which would bring
    // back 500.
    routine.debounce_ms = 0;
    routine.max_consecutive_failures = 1;
    routine.consecutive_failures = 1;
    routine.auto_paused = true;
    // The two times cover a whole second and a fraction of 5 ticks, that is 500 ns, where the
    // leading zeros of the fraction count.
    routine.next_run_utc = at(1740816000);
    routine.last_run_utc = at(1740815000, 5);
    routine.last_error = "failed";
    expect_parity(routine);

    // The sequence number is signed, so -1 must survive, and the line break in the message has to
    // be escaped in the JSON and restored.
    expect_parity(FlowLogRow{-1, at(1740816000, 1234567), "error", std::nullopt, "line\nnext"});
    // Empty output texts are values, while the error is absent; the two must not be confused.
    expect_parity(FlowNodeOutputReply{"n1", "", "", {}, std::nullopt});
    expect_parity(FlowValidationItem{"warning", "BRELK014", std::nullopt, std::nullopt,
                                     "Unconnected input."});
}

}  // namespace
}  // namespace brelk::desktop::flow_records_test
