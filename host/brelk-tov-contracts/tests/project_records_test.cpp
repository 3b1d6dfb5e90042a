/*
 * Checks the JSON form of board entries, peer messages, terminal sessions, role skills and commit
 * drafts. A record is built in memory, turned into text by written and compared with a literal
 * that fixes key names, key order and nulls; expect_round_trip then reads the text back and
 * compares values. Many records are filled by position, and neighbouring fields often share a
 * type, so the literal is what reveals a value that landed under the wrong key.
 */
#include "brelk/tov_contracts/project_records.hpp"

#include <gtest/gtest.h>

#include "record_test_support.hpp"

namespace brelk::tov {
namespace {

using testing::expect_round_trip;
using testing::written;

// Takes seconds since the Unix epoch: 1740816000 is written as 2025-03-01T08:00:00Z, and 60 more
// gives 08:01:00.
codec::UtcTime project_records_at(std::int64_t seconds) {
    return codec::UtcTime{std::chrono::seconds{seconds}};
}

TEST(ProjectRecords, BoardEntries) {
    // The detail stays unset while has_detail is true, so the text must show detail null beside
    // hasDetail true. An entry can report that a detail exists without carrying it, and neither
    // field is derived from the other on writing.
    const BoardEntry listed{.id = 4,
                            .project = "/p",
                            .kind = "FACT",
                            .summary = "tests pass",
                            .has_detail = true,
                            .freshness = "active",
                            .created_utc = project_records_at(1740816000)};
    EXPECT_EQ(
        written(listed),
        R"({"id":4,"project":"/p","kind":"FACT","summary":"tests pass","detail":null,"hasDetail":true,)"
        R"("sessionId":null,"authorTitle":null,"authorModel":null,"freshness":"active","retracted":false,)"
        R"("retractedBy":null,"retractReason":null,"retractedUtc":null,"createdUtc":"2025-03-01T08:00:00Z"})");
    // Fills the optional fields that the entry above leaves null, so both forms of each are
    // covered. The retraction time comes before the creation time in the field order; they differ
    // by 60 seconds so that a swap would show.
    const BoardEntry retracted{5,
                               "/p",
                               "CLAIM",
                               "mine",
                               "long text",
                               true,
                               "s1",
                               "Fixer",
                               "gpt",
                               "stale",
                               true,
                               "s2",
                               "done",
                               project_records_at(1740816060),
                               project_records_at(1740816000)};
    EXPECT_EQ(
        written(retracted),
        R"({"id":5,"project":"/p","kind":"CLAIM","summary":"mine","detail":"long text","hasDetail":true,)"
        R"("sessionId":"s1","authorTitle":"Fixer","authorModel":"gpt","freshness":"stale","retracted":true,)"
        R"("retractedBy":"s2","retractReason":"done","retractedUtc":"2025-03-01T08:01:00Z",)"
        R"("createdUtc":"2025-03-01T08:00:00Z"})");
    expect_round_trip(listed);
    expect_round_trip(retracted);
}

TEST(ProjectRecords, PeerMessages) {
    // Without titles or a target session the three keys are still written, as null.
    const PeerMessage channel{1,
                              "/p",
                              "user",
                              "hello",
                              std::nullopt,
                              std::nullopt,
                              std::nullopt,
                              project_records_at(1740816000)};
    EXPECT_EQ(
        written(channel),
        R"({"id":1,"project":"/p","fromSessionId":"user","body":"hello","fromTitle":null,"toSessionId":null,)"
        R"("toTitle":null,"createdUtc":"2025-03-01T08:00:00Z"})");
    // A tab is a control character, which JSON strings may hold only in escaped form, so this trip
    // covers escaping and unescaping together.
    expect_round_trip(
        PeerMessage{2, "/p", "s1", "hi\tthere", "A", "s2", "B", project_records_at(1740816000)});
}

TEST(ProjectRecords, TerminalsWhileRunningAndAfterTheShellEnded) {
    TerminalSessionInfo t{"t1",
                          "/p",
                          "/p/src",
                          "bash",
                          "/bin/bash",
                          4242,
                          120,
                          32,
                          true,
                          std::nullopt,
                          project_records_at(1740816000)};
    EXPECT_EQ(
        written(t),
        R"({"id":"t1","project":"/p","workingDirectory":"/p/src","title":"bash","shell":"/bin/bash","pid":4242,)"
        R"("cols":120,"rows":32,"running":true,"exitCode":null,"createdUtc":"2025-03-01T08:00:00Z"})");
    // Exit code 0 must come out as 0 and not as null: null belongs to a shell that is still
    // running, zero to one that ended normally.
    t.running = false;
    t.exit_code = 0;
    const std::string ended = written(t);
    EXPECT_NE(ended.find(R"("running":false,"exitCode":0,)"), std::string::npos) << ended;
    expect_round_trip(t);
}

TEST(ProjectRecords, RoleSkillsAndCommitDrafts) {
    const RoleSkillView own{"git",
                            "commit-draft",
                            "Drafts commits",
                            "override",
                            ".brelk/skills/git/commit-draft.md",
                            "/p/.brelk/skills/git/commit-draft.md",
                            "mine",
                            std::nullopt};
    EXPECT_EQ(
        written(own),
        R"({"role":"git","name":"commit-draft","description":"Drafts commits","source":"override",)"
        R"("relativePath":".brelk/skills/git/commit-draft.md","fullPath":"/p/.brelk/skills/git/commit-draft.md",)"
        R"("content":"mine","defaultContent":null})");
    expect_round_trip(own);
    // The reverse of the record above: no full path, but a default content, so each optional field
    // is seen both null and filled.
    expect_round_trip(RoleSkillView{"git", "n", "d", "builtin", "r", std::nullopt, "c", "c"});
    const GitCommitDraft draft{"/p/wt", "Fix it", "Line 1\nLine 2", 3};
    // Inside the raw literal the \n is a backslash and a letter, the JSON escape, while the draft
    // itself holds a real line break.
    EXPECT_EQ(
        written(draft),
        R"({"worktreePath":"/p/wt","title":"Fix it","description":"Line 1\nLine 2","revision":3})");
    expect_round_trip(draft);
}

}  // namespace
}  // namespace brelk::tov
