/*
 * Checks the JSON form of the small session records: queued messages, permissions, attention
 * notices, tasks, model choices and draft attachments. Helpers read a text into a record, write a
 * record to text, or return the read error. Round trips show that no data is lost, while exact
 * strings fix key names, key order and which unset fields are left out. Error texts are compared
 * in full, including the line and column.
 */
#include "brelk/tov_contracts/session_records.hpp"

#include <gtest/gtest.h>

#include "record_test_support.hpp"

namespace brelk::tov {
namespace {

using testing::expect_round_trip;
using testing::read_error;
using testing::read_ok;
using testing::written;

// Gives all 13 fields a value other than their default, so a field lost in writing or reading
// shows up in the round trip.
PendingMessage full_message() {
    return PendingMessage{.key = "k1",
                          .text = "go on",
                          .attachments = {{"a.png", "0f0f"}, {"b.txt", "1e1e"}},
                          .system_instruction = true,
                          .scheduled = true,
                          .is_continuation = true,
                          .source_message_id = "m7",
                          .already_in_feed = true,
                          .hook_id = "h1",
                          .hook_name = "Review",
                          .hook_iteration = 2,
                          .hook_max_iterations = 3,
                          .hook_chain_id = "c9"};
}

TEST(SessionRecords, RoundTripFromDefaultAndFromFull) {
    expect_round_trip(QueuedAttachment{});
    expect_round_trip(QueuedAttachment{"a.png", "0f0f"});
    expect_round_trip(PendingMessage{});
    expect_round_trip(full_message());
    expect_round_trip(Permission{});
    // allow_always is false here because it defaults to true; with true, a dropped field would go
    // unnoticed.
    expect_round_trip(Permission{"p1", "rm -r x", "/w", "remove x", 12, "Matches rule", false});
    expect_round_trip(Attention{});
    expect_round_trip(Attention{"/p", "s1", 4, "flow_paused", "Title", "a.flow", "n3"});
    expect_round_trip(SessionTask{});
    expect_round_trip(SessionTask{"t1", "npm run dev"});
    expect_round_trip(ModelChoice{});
    expect_round_trip(ModelChoice{"openai", "gpt-5", "c1", "high"});
}

TEST(SessionRecords, WrittenForms) {
    EXPECT_EQ(
        written(full_message()),
        R"({"key":"k1","text":"go on","attachments":[{"name":"a.png","hash":"0f0f"},{"name":"b.txt","hash":"1e1e"}],)"
        R"("systemInstruction":true,"scheduled":true,"isContinuation":true,"sourceMessageId":"m7",)"
        R"("alreadyInFeed":true,"hookId":"h1","hookName":"Review","hookIteration":2,"hookMaxIterations":3,)"
        R"("hookChainId":"c9"})");
    // An absent policy reason is written as null, and row 0 is written too; neither key is left
    // out.
    EXPECT_EQ(
        written(Permission{"p1", "", "/w", "d", 0, std::nullopt, true}),
        R"({"id":"p1","command":"","directory":"/w","description":"d","row":0,"policyReason":null,"allowAlways":true})");
    EXPECT_EQ(
        written(Attention{"/p", "s", 3, "end_turn", std::nullopt, std::nullopt, std::nullopt}),
        R"({"project":"/p","session":"s","row":3,"reason":"end_turn","sessionTitle":null,"flowPath":null,"nodeId":null})");
    EXPECT_EQ(written(SessionTask{"t", "c"}), R"({"id":"t","command":"c"})");
}

TEST(SessionRecords, PendingMessageWithOnlyAKey) {
    const auto m = read_ok<PendingMessage>(R"({"key":"k"})");
    EXPECT_EQ(m, PendingMessage{.key = "k"});
    // Unset fields are not all treated alike: systemInstruction, isContinuation and alreadyInFeed
    // are written as false and sourceMessageId as null, whereas scheduled and the hook fields
    // disappear.
    EXPECT_EQ(
        written(m),
        R"({"key":"k","text":"","attachments":[],"systemInstruction":false,"isContinuation":false,)"
        R"("sourceMessageId":null,"alreadyInFeed":false})");
}

TEST(SessionRecords, PendingMessageWritesOnlyTheHookCountsThatAreSet) {
    // For these counts 0 means unset, so hookIteration is left out while hookMaxIterations with 3
    // is kept.
    const PendingMessage m{.key = "k", .hook_iteration = 0, .hook_max_iterations = 3};
    const std::string json = written(m);
    EXPECT_EQ(json.find("hookIteration"), std::string::npos) << json;
    EXPECT_TRUE(json.ends_with(R"("alreadyInFeed":false,"hookMaxIterations":3})")) << json;
}

TEST(SessionRecords, PendingMessageArrayForm) {
    // Array elements are matched to fields by position, so the order of the fields is part of the
    // format. Elements missing at the end take their defaults.
    EXPECT_EQ(
        read_ok<PendingMessage>(R"(["k","t",[["a","h"]],true])"),
        (PendingMessage{
            .key = "k", .text = "t", .attachments = {{"a", "h"}}, .system_instruction = true}));
    // The key has no default, so an empty array fails, even though later elements may be missing.
    EXPECT_EQ(
        read_error<PendingMessage>(R"([])"),
        "invalid length 0, expected struct PendingMessage with 13 elements at line 1 column 2");
}

TEST(SessionRecords, PermissionAllowAlwaysDefaultsToTrue) {
    const auto absent =
        read_ok<Permission>(R"({"id":"p","command":"c","directory":"d","description":"x"})");
    EXPECT_TRUE(absent.allow_always);
    EXPECT_EQ(absent.row, 0);
    EXPECT_FALSE(absent.policy_reason.has_value());
    // Keys are also accepted with a capital first letter, as AllowAlways shows.
    const auto given = read_ok<Permission>(
        R"({"id":"p","command":"c","directory":"d","description":"x","AllowAlways":false})");
    EXPECT_FALSE(given.allow_always);
    // A missing field is noticed when the object ends, so column 42 is the closing brace.
    EXPECT_EQ(read_error<Permission>(R"({"id":"p","command":"c","description":"x"})"),
              "missing field `directory` at line 1 column 42");
}

TEST(SessionRecords, DraftAttachmentData) {
    // Null and an absent key both give empty data, not an error.
    EXPECT_TRUE(read_ok<DraftAttachment>(R"({"name":"a","data":null})").data.empty());
    EXPECT_TRUE(read_ok<DraftAttachment>(R"({"name":"a"})").data.empty());
    EXPECT_EQ(read_ok<DraftAttachment>(R"({"Name":"a","Data":"aGk="})"),
              (DraftAttachment{"a", {'h', 'i'}}));
    // 42 is the ASCII code of the asterisk, and its offset 2 counts from zero within the base64
    // text. The column instead points to the closing quote of the value, the 25th character of the
    // line.
    EXPECT_EQ(read_error<DraftAttachment>(R"({"name":"a","data":"aG*="})"),
              "Invalid symbol 42, offset 2. at line 1 column 25");
    // The same two bytes need the form "aGk="; base64 without its padding is refused.
    EXPECT_EQ(read_error<DraftAttachment>(R"({"name":"a","data":"aGk"})"),
              "Invalid padding at line 1 column 24");
    EXPECT_EQ(read_error<DraftAttachment>(R"({"data":""})"),
              "missing field `name` at line 1 column 11");
}

TEST(SessionRecords, AttentionReasonRequiredRowDefaulted) {
    EXPECT_EQ(read_error<Attention>(R"({"project":"p","session":"s","row":2})"),
              "missing field `reason` at line 1 column 37");
    // An empty session is a given value and is accepted, while the absent row becomes 0.
    const auto a = read_ok<Attention>(R"({"project":"p","session":"","reason":"flow_failed"})");
    EXPECT_EQ(a, (Attention{"p", "", 0, "flow_failed", std::nullopt, std::nullopt, std::nullopt}));
}

TEST(SessionRecords, ModelChoiceFromAnEmptyObject) {
    const auto c = read_ok<ModelChoice>("{}");
    EXPECT_EQ(c, ModelChoice{});
    EXPECT_EQ(written(c), R"({"provider":"","model":"","connection":null,"effort":null})");
}

TEST(SessionRecords, FieldFromKey) {
    EXPECT_EQ(Attention::field_from_key("sessionTitle"), Attention::Field::session_title);
    EXPECT_EQ(Attention::field_from_key("NodeId"), Attention::Field::node_id);
    EXPECT_EQ(Attention::field_from_key("project"), Attention::Field::project);
    // Matching is not free of case: besides the written form just the variant with a capital first
    // letter is known. Other keys map to skipped and do not cause an error here.
    EXPECT_EQ(Attention::field_from_key("PROJECT"), Attention::Field::skipped);
    EXPECT_EQ(Attention::field_from_key(""), Attention::Field::skipped);
    EXPECT_EQ(ModelChoice::field_from_key("Effort"), ModelChoice::Field::effort);
    EXPECT_EQ(ModelChoice::field_from_key("connection"), ModelChoice::Field::connection);
    EXPECT_EQ(ModelChoice::field_from_key("effortLevel"), ModelChoice::Field::skipped);
}

}  // namespace
}  // namespace brelk::tov
