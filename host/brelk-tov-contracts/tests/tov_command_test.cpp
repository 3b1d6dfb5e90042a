/*
 * Fixes how a request body becomes a TovCommand: defaults for absent keys, accepted key spellings,
 * treatment of null and repeated names, and the exact text and column of each refusal. Most tests
 * go through read_ok or read_error, while the table in Bodies calls deserialize directly so that
 * it can check the error kind as well. The later tests follow the secret, which is readable
 * through reveal() but must not appear in debug text, streamed output or test messages.
 */
#include "brelk/tov_contracts/tov_command.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "record_test_support.hpp"

namespace brelk::tov {
namespace {

using testing::read_error;
using testing::read_ok;

TEST(TovCommand, EmptyBodyReadsTheEmptyCommand) {
    const auto command = read_ok<TovCommand>("{}");
    EXPECT_EQ(command, TovCommand::empty());
    EXPECT_EQ(command.project, "");
    EXPECT_EQ(command.action, "");
    EXPECT_EQ(command.offset, 0);
    // The one number here whose default is not zero: a body without limit asks for 50.
    EXPECT_EQ(command.limit, 50);
    EXPECT_TRUE(command.attachments.empty());
    EXPECT_TRUE(command.ancestry.empty());
    EXPECT_FALSE(command.secret.has_value());
    EXPECT_FALSE(command.usage_query);
    // An array is accepted too and is read by position. Project comes first and action second, so
    // the order of the first fields is part of the format, and an empty array equals an empty
    // object.
    EXPECT_EQ(read_ok<TovCommand>("[]"), TovCommand::empty());
    EXPECT_EQ(read_ok<TovCommand>(R"(["/p","send"])").action, "send");
}

TEST(TovCommand, Bodies) {
    struct Case {
        std::string_view body;
        std::string_view error;  // empty: the read succeeds
    };
    // Columns count from 1 and point at the end of the offending piece: in the first duplicate
    // case the second key ends at character 25. The message names the field as project whichever
    // spelling came first. Just past the i64 range the wording differs by sign, with
    // 9223372036854775808 called an integer and -9223372036854775809 a floating point number. The
    // last row shows that the value of an unknown key is skipped but must still be valid JSON.
    const Case cases[] = {
        {R"({"Project":"/p","action":"send","Text":"hi"})", ""},
        {R"({"project":"/p","Project":"/q"})", "duplicate field `project` at line 1 column 25"},
        {R"({"Project":"/p","project":"/q"})", "duplicate field `project` at line 1 column 25"},
        {R"({"limit":null})", "invalid type: null, expected i32 at line 1 column 13"},
        {R"({"limit":2147483648})",
         "invalid value: integer `2147483648`, expected i32 at line 1 column 19"},
        {R"({"offset":1.0})",
         "invalid type: floating point `1.0`, expected i32 at line 1 column 13"},
        {R"({"project":null})", "invalid type: null, expected a string at line 1 column 15"},
        {R"({"attachments":null})", "invalid type: null, expected a sequence at line 1 column 19"},
        {R"({"wait":null})", "invalid type: null, expected a boolean at line 1 column 12"},
        {R"({"gitMerge":{"worktreePath":"/w"}})", "missing field `strategy` at line 1 column 33"},
        {R"({"inputs":{"a":1}})",
         "invalid type: integer `1`, expected a string at line 1 column 16"},
        {R"({"inputs":{"a":null}})", "invalid type: null, expected a string at line 1 column 19"},
        {R"({"entryId":9223372036854775808})",
         "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 30"},
        {R"({"entryId":5.0})",
         "invalid type: floating point `5.0`, expected i64 at line 1 column 14"},
        {R"({"accessVersion":-9223372036854775809})",
         "invalid type: floating point `-9223372036854775808.0`, expected i64 at line 1 column 37"},
        {R"({"trigger":{"enabled":true,"Enabled":false}})",
         "duplicate field `enabled` at line 1 column 36"},
        {R"({"project":"/p"} x)", "trailing characters at line 1 column 18"},
        {R"({"project":"/p",})", "trailing comma at line 1 column 17"},
        {R"("send")",
         "invalid type: string \"send\", expected struct TovCommand at line 1 column 6"},
        {R"({"unknown":{"deep":[1,{"x":null}]},"action":"a"})", ""},
        {R"({"unknown":[1,}})", "expected value at line 1 column 15"},
    };
    for (const Case& c : cases) {
        const auto read = TovCommand::deserialize(c.body);
        if (c.error.empty()) {
            // The streamed part is evaluated only when the check fails, so error() is not touched
            // after a successful read.
            EXPECT_TRUE(read.has_value()) << c.body << ": " << read.error().message;
        } else {
            // Must be an ASSERT: the next lines use read.error(), which exists only if the read
            // failed.
            ASSERT_FALSE(read.has_value()) << c.body;
            EXPECT_EQ(read.error().message, c.error) << c.body;
            EXPECT_EQ(read.error().kind, ErrorKind::Parse);
        }
    }
}

TEST(TovCommand, KeySpellings) {
    const auto c =
        read_ok<TovCommand>(R"({"Project":"/p","action":"send","Text":"hi","GitMerge":null})");
    EXPECT_EQ(c.project, "/p");
    EXPECT_EQ(c.action, "send");
    EXPECT_EQ(c.text, "hi");
    // Only the first letter may change case. PROJECT counts as an unknown key and is ignored
    // without an error, so project keeps its empty default.
    EXPECT_EQ(read_ok<TovCommand>(R"({"PROJECT":"/p"})").project, "");
}

// The reader checks type and not range: 0 stays 0 instead of turning into the default 50, and a
// limit of -3 is accepted. Code that uses limit has to deal with such values itself.
TEST(TovCommand, LimitAndNullRecords) {
    EXPECT_EQ(read_ok<TovCommand>(R"({"limit":0})").limit, 0);
    EXPECT_EQ(read_ok<TovCommand>(R"({"limit":-3,"offset":7})").offset, 7);
    const auto c =
        read_ok<TovCommand>(R"({"usageQuery":null,"gitMerge":null,"choice":null,"enabled":null})");
    EXPECT_EQ(c, TovCommand::empty());
    // An empty object is not the same as null: it gives a UsageQuery filled with defaults, while
    // null leaves the field unset.
    EXPECT_EQ(read_ok<TovCommand>(R"({"usageQuery":{}})").usage_query, UsageQuery{});
    // An explicit false is kept apart from an absent or null enabled, which both leave the command
    // equal to the empty one.
    EXPECT_EQ(read_ok<TovCommand>(R"({"enabled":false})").enabled, false);
}

TEST(TovCommand, SystemInstructionIsNeverReadFromABody) {
    EXPECT_FALSE(read_ok<TovCommand>(R"({"systemInstruction":true})").system_instruction);
    // Both spellings together are no duplicate error, unlike Project with project, because the
    // reader treats this name as no field at all.
    EXPECT_FALSE(read_ok<TovCommand>(R"({"SystemInstruction":true,"systemInstruction":true})")
                     .system_instruction);
}

// Inside inputs and variables the names belong to the caller, so a repeated one is no error as it
// is for the command's own fields; "a" ends up as "2". An empty value stays as an entry of its
// own.
TEST(TovCommand, ObjectsOfStringsKeepTheLastValueOfAName) {
    const auto c = read_ok<TovCommand>(R"({"inputs":{"a":"1","a":"2","b":""},"variables":{}})");
    EXPECT_EQ(c.inputs, (codec::TextMap{{"a", "2"}, {"b", ""}}));
    EXPECT_EQ(c.variables, codec::TextMap{});
}

TEST(TovCommand, FullBody) {
    const auto c = read_ok<TovCommand>(
        R"({"project":"/p","action":"provider-save","attachments":[{"name":"a.txt","data":"aGk="}],)"
        R"("ancestry":["s1","s2"],"logLevel":"debug","session":"s1","text":"t","key":"k",)"
        R"("choice":{"provider":"openai","model":"gpt"},"access":{"preset":"openai"},"secret":"sk-123",)"
        R"("connection":"c1","allProjects":true,"marked":true,"context":64000,"accessVersion":3,"offset":5,)"
        R"("limit":10,"flowPath":"a.flow","runId":"r","nodeId":"n","inputs":{"x":"1"},"variables":{"y":"2"},)"
        R"("breakpoints":["n"],"triggerSource":"manual","triggerId":"t","trigger":{"kind":"timer"},)"
        R"("hook":{"name":"h"},"hookId":"h","enabled":true,"wait":true,"title":"T","usageQuery":{"range":"24h"},)"
        R"("boardWrite":{"kind":"fact"},"boardQuery":{"limit":3},"entryId":9,"peerMessage":{"body":"b"},)"
        R"("peerMessageQuery":{"directOnly":true},"wakeIfIdle":true,"workingDirectory":"/w","baseBranch":"main",)"
        R"("terminalCreate":{"cols":80},"gitCreateWorktree":{"branch":"b"},)"
        R"("gitMerge":{"worktreePath":"/w","strategy":"squash"},"gitRemoveWorktree":{"worktreePath":"/w"},)"
        R"("gitCleanArtifacts":{"worktreePath":"/w"},"gitScratchClean":{"allInactive":true},)"
        R"("gitAction":{"worktreePath":"/w"},"gitCommitDraft":{"worktreePath":"/w"},)"
        R"("roleSkillWrite":{"role":"git","name":"n"},"roleSkillReset":{"role":"git","name":"n"},)"
        R"("commandPolicy":{}})");
    // The data is base64 in the body and bytes in the command: "aGk=" decodes to the two letters
    // of "hi".
    EXPECT_EQ(c.attachments.at(0).data, (codec::Bytes{'h', 'i'}));
    EXPECT_EQ(c.secret.reveal(), "sk-123");
    EXPECT_EQ(c.context, 64000);
    EXPECT_EQ(c.access_version, 3);
    EXPECT_EQ(c.limit, 10);
    EXPECT_EQ(c.trigger->kind, "timer");
    // The body gives the trigger only a kind, the hook only a name and the terminal only cols. So
    // "skip", "read_only" and 32 rows are defaults filled in by the nested records.
    EXPECT_EQ(c.trigger->concurrency, "skip");
    EXPECT_EQ(c.hook->permission_mode, "read_only");
    EXPECT_EQ(c.board_query->limit, 3);
    EXPECT_EQ(c.terminal_create->rows, 32);
    EXPECT_EQ(c.git_merge->strategy, "squash");
    EXPECT_TRUE(c.git_scratch_clean->all_inactive);
    EXPECT_TRUE(c.command_policy.has_value());
    EXPECT_EQ(c.entry_id, 9);

    const std::string debug = c.debug_text();
    EXPECT_EQ(debug.find("sk-123"), std::string::npos) << debug;
    EXPECT_NE(debug.find(R"("secret":true,)"), std::string::npos) << debug;
    // An attachment appears in the debug text as its name and its size, here 2 bytes, and not as
    // its content.
    EXPECT_TRUE(debug.starts_with(
        R"({"project":"/p","action":"provider-save","attachments":[{"name":"a.txt","bytes":2}],"ancestry":["s1","s2"],)"))
        << debug;
    EXPECT_TRUE(debug.ends_with(R"("systemInstruction":false})")) << debug;
}

TEST(TovCommand, TheSecretNeverShowsInText) {
    auto c = read_ok<TovCommand>(R"({"action":"provider-save","secret":"hunter2-secret"})");
    ASSERT_TRUE(c.secret.has_value());
    std::ostringstream streamed;
    streamed << c << ' ' << c.secret;
    EXPECT_EQ(streamed.str().find("hunter2"), std::string::npos) << streamed.str();
    EXPECT_NE(streamed.str().find("<set>"), std::string::npos);
    // GoogleTest prints the operands of a failed comparison in this way, so without a masking
    // printer a failing EXPECT_EQ on two commands would put the secret in the test log.
    EXPECT_EQ(::testing::PrintToString(c).find("hunter2"), std::string::npos);
    EXPECT_EQ(::testing::PrintToString(c.secret), "<set>");

    EXPECT_EQ(read_ok<TovCommand>(R"({"secret":null})").secret, SecretText{});
    EXPECT_NE(TovCommand::empty().debug_text().find(R"("secret":false,)"), std::string::npos);
    EXPECT_EQ(read_error<TovCommand>(R"({"secret":1})"),
              "invalid type: integer `1`, expected a string at line 1 column 11");
}

}  // namespace
}  // namespace brelk::tov
