// The Git, role-skill, board, peer-message, usage and terminal requests.
#include "brelk/tov_contracts/requests.hpp"

#include <gtest/gtest.h>

#include "brelk/tov_contracts/git_requests.hpp"
#include "record_test_support.hpp"

namespace brelk::tov {
namespace {

using testing::expect_round_trip;
using testing::read_error;
using testing::read_ok;

// When several required keys are missing, the one declared first is named: {} reports worktreePath
// although strategy is missing too.
TEST(GitRequests, RequiredKeysInDeclarationOrder) {
    struct Case {
        std::string error;
        std::string expected;
    };
    // The reads run while this table is built, and the loop below compares the messages. Missing
    // keys are reported at the closing brace, a wrong type at the end of the bad value. Records
    // may also come as arrays in member order; an array that ends before a required member fails
    // with its length and the struct's full element count, as ["/w"] does with 1 of 7.
    const Case cases[] = {
        {read_error<GitMergeRequest>(R"({"worktreePath":"/w"})"),
         "missing field `strategy` at line 1 column 21"},
        {read_error<GitMergeRequest>(R"({})"), "missing field `worktreePath` at line 1 column 2"},
        {read_error<GitMergeRequest>(R"({"worktreePath":null,"strategy":"squash"})"),
         "invalid type: null, expected a string at line 1 column 20"},
        {read_error<GitWorktreeCreateRequest>(R"({"name":"n"})"),
         "missing field `branch` at line 1 column 12"},
        {read_error<GitRemoveWorktreeRequest>(R"({"force":true})"),
         "missing field `worktreePath` at line 1 column 14"},
        {read_error<GitCleanArtifactsRequest>(R"({"worktreePath":"/w","relativePaths":null})"),
         "invalid type: null, expected a sequence at line 1 column 41"},
        {read_error<GitActionRequest>(R"({"sha":"abc"})"),
         "missing field `worktreePath` at line 1 column 13"},
        {read_error<GitCommitDraftRequest>(R"({"title":"t"})"),
         "missing field `worktreePath` at line 1 column 13"},
        {read_error<RoleSkillWriteRequest>(R"({"name":"n"})"),
         "missing field `role` at line 1 column 12"},
        {read_error<RoleSkillResetRequest>(R"({"role":"git"})"),
         "missing field `name` at line 1 column 14"},
        {read_error<GitMergeRequest>(R"(["/w"])"),
         "invalid length 1, expected struct GitMergeRequest with 7 elements at line 1 column 6"},
        {read_error<GitActionRequest>(R"([])"),
         "invalid length 0, expected struct GitActionRequest with 8 elements at line 1 column 2"},
        {read_error<GitWorktreeCreateRequest>(R"([])"),
         "invalid length 0, expected struct GitWorktreeCreateRequest with 4 elements at line 1 "
         "column 2"},
        {read_error<GitRemoveWorktreeRequest>(R"([])"),
         "invalid length 0, expected struct GitRemoveWorktreeRequest with 4 elements at line 1 "
         "column 2"},
        {read_error<GitCleanArtifactsRequest>(R"([])"),
         "invalid length 0, expected struct GitCleanArtifactsRequest with 2 elements at line 1 "
         "column 2"},
        {read_error<GitCommitDraftRequest>(R"([])"),
         "invalid length 0, expected struct GitCommitDraftRequest with 3 elements at line 1 column "
         "2"},
        {read_error<RoleSkillWriteRequest>(R"(["git"])"),
         "invalid length 1, expected struct RoleSkillWriteRequest with 3 elements at line 1 column "
         "7"},
        {read_error<RoleSkillResetRequest>(R"([])"),
         "invalid length 0, expected struct RoleSkillResetRequest with 2 elements at line 1 column "
         "2"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.error, c.expected);
}

TEST(GitRequests, Defaults) {
    EXPECT_EQ(read_ok<GitCommitDraftRequest>(R"({"worktreePath":"/w"})"),
              (GitCommitDraftRequest{"/w", "", ""}));
    EXPECT_EQ(read_ok<RoleSkillWriteRequest>(R"({"role":"git","name":"n"})"),
              (RoleSkillWriteRequest{"git", "n", ""}));
    // A missing list reads as empty, yet an explicit null for it is refused in the table above.
    EXPECT_EQ(read_ok<GitCleanArtifactsRequest>(R"({"WorktreePath":"/w"})"),
              (GitCleanArtifactsRequest{"/w", {}}));
    EXPECT_EQ(read_ok<GitScratchCleanRequest>("{}"), GitScratchCleanRequest{});
    // An empty array is accepted here because every member has a default, while structs with a
    // required member refuse it.
    EXPECT_EQ(read_ok<GitScratchCleanRequest>("[]"), GitScratchCleanRequest{});
    // The reader asks only that strategy is present; an empty one passes and is left to later
    // code.
    EXPECT_EQ(read_ok<GitMergeRequest>(R"({"worktreePath":"/w","strategy":""})"),
              (GitMergeRequest{"/w", ""}));
    // Optional members take null as unset, so this equals a request that gives the path alone.
    EXPECT_EQ(read_ok<GitActionRequest>(R"({"worktreePath":"/w","paths":null,"branch":null})"),
              GitActionRequest{"/w"});
    // In the array form null holds the place of the second member, so that "n" and true reach the
    // third and fourth.
    EXPECT_EQ(read_ok<GitWorktreeCreateRequest>(R"(["b",null,"n",true])"),
              (GitWorktreeCreateRequest{"b", std::nullopt, "n", true}));

    expect_round_trip(GitWorktreeCreateRequest{"b", "main", "n", true});
    expect_round_trip(GitMergeRequest{"/w", "squash", "main", "Merge", true, true});
    expect_round_trip(GitRemoveWorktreeRequest{"/w", true, true});
    expect_round_trip(GitCleanArtifactsRequest{"/w", {"bin", "obj"}});
    expect_round_trip(GitScratchCleanRequest{"s1", true});
    expect_round_trip(
        GitActionRequest{"/w", "b", true, "m", std::vector<std::string>{"a"}, true, true, "abc"});
    expect_round_trip(GitCommitDraftRequest{"/w", "t", "d"});
    expect_round_trip(RoleSkillWriteRequest{"git", "n", "c"});
    expect_round_trip(RoleSkillResetRequest{"git", "n"});
}

TEST(Requests, Defaults) {
    EXPECT_EQ(read_ok<BoardWriteRequest>("{}"), BoardWriteRequest{});
    const auto query = read_ok<BoardQuery>("{}");
    EXPECT_EQ(query.limit, 200);
    EXPECT_FALSE(query.include_detail || query.include_archive || query.include_retracted ||
                 query.include_expired_claims);
    EXPECT_EQ(read_ok<PeerMessageQuery>("{}").limit, 100);
    // Zero is a given value and must not be replaced by the default of 100.
    EXPECT_EQ(read_ok<PeerMessageQuery>(R"({"limit":0})").limit, 0);
    EXPECT_EQ(read_ok<UsageQuery>("{}").range, "7d");
    // The range is plain text to the reader, which does not check it against a list of known
    // ranges.
    EXPECT_EQ(read_ok<UsageQuery>(R"({"range":"1y"})").range, "1y");
    // A terminal is 120 columns by 32 rows when the size is left out.
    EXPECT_EQ(read_ok<TerminalCreateRequest>(R"({"workingDirectory":"/p"})"),
              (TerminalCreateRequest{"/p", std::nullopt, std::nullopt, 120, 32}));
    EXPECT_EQ(read_ok<PeerMessageRequest>("[]"), PeerMessageRequest{});
    EXPECT_EQ(read_ok<BoardQuery>(R"({"kind":null,"afterId":null})"), BoardQuery{});
    // A key given twice fails even when both values are null.
    EXPECT_EQ(read_error<BoardQuery>(R"({"afterId":null,"AfterId":null})"),
              "duplicate field `afterId` at line 1 column 25");
}

TEST(Requests, Refusals) {
    struct Case {
        std::string error;
        std::string expected;
    };
    // Members that are not optional take their default only when the key is missing: cols without
    // a key gives 120, but cols null is an error. Numbers are neither rounded nor wrapped, so 80.5
    // is refused for an integer, and 9223372036854775808, one above the 64-bit maximum, is refused
    // as a value.
    const Case cases[] = {
        {read_error<TerminalCreateRequest>(R"({"cols":80.5})"),
         "invalid type: floating point `80.5`, expected i32 at line 1 column 12"},
        {read_error<TerminalCreateRequest>(R"({"cols":null})"),
         "invalid type: null, expected i32 at line 1 column 12"},
        {read_error<BoardWriteRequest>(R"({"kind":null})"),
         "invalid type: null, expected a string at line 1 column 12"},
        {read_error<PeerMessageRequest>(R"({"body":"a","Body":"b"})"),
         "duplicate field `body` at line 1 column 18"},
        {read_error<UsageQuery>(R"({"range":null})"),
         "invalid type: null, expected a string at line 1 column 13"},
        {read_error<BoardQuery>(R"({"includeDetail":null})"),
         "invalid type: null, expected a boolean at line 1 column 21"},
        {read_error<BoardQuery>(R"({"afterId":9223372036854775808})"),
         "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 30"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.error, c.expected);

    // The kind stays in lower case through the trip: reading and writing keep texts as sent, and
    // only normalized changes them.
    expect_round_trip(BoardWriteRequest{"fact", "s", "d", "s1", "A", "m"});
    expect_round_trip(BoardQuery{"CLAIM", "a&b", 5, 10, true, true, true, true});
    expect_round_trip(PeerMessageRequest{"hi", "s1", "A", "s2", "B", true});
    expect_round_trip(PeerMessageQuery{"s1", 3, true, 7});
    expect_round_trip(UsageQuery{"30d", "/p", "openai", "gpt", "hook", -60});
    expect_round_trip(TerminalCreateRequest{"/p", "t", "/bin/zsh", 80, 24});
}

// Builds a text with a known count of characters. With a piece of several bytes the character
// count and the byte count differ, which shows which of them a limit uses.
std::string repeated(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// Leaves the other members at their defaults, so a refusal can only come from the kind or the
// summary.
BoardWriteRequest board(std::string kind, std::string summary) {
    return BoardWriteRequest{.kind = std::move(kind), .summary = std::move(summary)};
}

// Maps acceptance to an empty string, so accepted and refused cases fit one table. An error with
// an empty message would look like acceptance.
std::string refusal(const Status& status) { return status ? "" : status.error().message; }

TEST(RequestChecks, BoardWrite) {
    // The reader accepts {} and the refusal comes from normalized, with the kind Input instead of
    // Parse. Both kind and summary are empty here, and the message names the kind, so that is
    // checked first.
    const auto empty = read_ok<BoardWriteRequest>("{}").normalized();
    ASSERT_FALSE(empty.has_value());
    EXPECT_EQ(empty.error().kind, ErrorKind::Input);
    EXPECT_EQ(
        empty.error().message,
        "Invalid board entry kind ''. Valid kinds: FACT, OBSERVED, FAIL, CLAIM, PATCH_SUMMARY.");

    const std::string long_summary = repeated("\xc3\xa9", 101);  // 101 scalars, 202 bytes
    // The limit counts Unicode scalars and not bytes: the message says 101, not 202. It also shows
    // the kind in its normalized upper case.
    EXPECT_EQ(board("fact", long_summary).normalized().error().message,
              "FACT summary exceeds 100 characters (101). Move long text into detail.");
    EXPECT_TRUE(board("fact", repeated("x", 100)).normalized().has_value());
    // The hyphen form is taken as PATCH_SUMMARY, whose limit is 300, so the text that is too long
    // for a FACT fits.
    EXPECT_TRUE(board("patch-summary", long_summary).normalized().has_value());
    EXPECT_EQ(board("patch_summary", repeated("x", 301)).normalized().error().message,
              "PATCH_SUMMARY summary exceeds 300 characters (301). Move long text into detail.");
    // Blanks are trimmed before the check, so a summary of spaces and tabs counts as empty.
    EXPECT_EQ(board("claim", " \t ").normalized().error().message,
              "Board summary cannot be empty.");
    // An unknown kind is quoted as it was sent, without the change to upper case.
    EXPECT_EQ(board("Fact!", "x").normalized().error().message,
              "Invalid board entry kind 'Fact!'. Valid kinds: FACT, OBSERVED, FAIL, CLAIM, "
              "PATCH_SUMMARY.");

    // Values are trimmed and the kind is put in upper case. The blank fourth member becomes unset
    // rather than an empty string, so it ends up equal to the fifth, which was never given.
    const auto stored =
        BoardWriteRequest{" Claim ", "  mine  ", " d ", "  ", std::nullopt, " gpt "}.normalized();
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(*stored,
              (BoardWriteRequest{"CLAIM", "mine", "d", std::nullopt, std::nullopt, "gpt"}));
}

TEST(RequestChecks, CommitDraftTexts) {
    struct Case {
        std::string title;
        std::string description;
        std::string refusal;
    };
    // Each limit is tried at its edge. 256 three-byte characters, 768 bytes, pass as a title and
    // 257 letters fail; 8192 two-byte characters pass as a description and 8193 letters fail. Line
    // breaks are refused in a title but allowed in a description. The text with a null character
    // needs its explicit length 3, since the string would otherwise end after the a.
    const Case cases[] = {
        {repeated("\xe2\x82\xac", 256), "", ""},
        {repeated("x", 257), "", "Commit title exceeds 256 characters."},
        {"", "d", "Commit title is required."},
        {"  ", "d", "Commit title is required."},
        {"one\ntwo", "", "Commit title must be a single line without control characters."},
        {"tab\there", "", "Commit title must be a single line without control characters."},
        {"ok", repeated("\xc3\xa9", 8192), ""},
        {"ok", repeated("x", 8193), "Commit description exceeds 8192 characters."},
        {"ok", std::string("a\0b", 3), "Commit description cannot contain null characters."},
        {"ok", "line 1\nline 2", ""},
    };
    for (const Case& c : cases) {
        const GitCommitDraftRequest draft{"/w", c.title, c.description};
        EXPECT_EQ(refusal(draft.check_text()), c.refusal) << c.title.substr(0, 20);
    }
}

TEST(RequestChecks, RoleSkillContent) {
    // The reader fills a missing content with an empty string, so a request without one is only
    // refused by check_content.
    EXPECT_EQ(
        refusal(read_ok<RoleSkillWriteRequest>(R"({"role":"git","name":"n"})").check_content()),
        "Skill content cannot be empty.");
    // The limit is inclusive: 65536 characters pass and one more is refused.
    EXPECT_EQ(refusal(RoleSkillWriteRequest{"git", "n", repeated("x", 65536)}.check_content()), "");
    EXPECT_EQ(refusal(RoleSkillWriteRequest{"git", "n", repeated("x", 65537)}.check_content()),
              "Skill content exceeds 65536 characters.");
}

}  // namespace
}  // namespace brelk::tov
