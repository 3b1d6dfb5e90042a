#include "brelk/session/transcript.hpp"

#include <gtest/gtest.h>

namespace brelk::session {
namespace {
using nlohmann::json;
using transcript::Messages;

json sys() { return {{"role", "system"}, {"content", "S"}}; }
json task() { return {{"role", "user"}, {"content", "T"}}; }
json transcript_call(const std::string& id) {
    return {
        {"role", "assistant"},
        {"content", nullptr},
        {"tool_calls", json::array({{{"id", id},
                                     {"type", "function"},
                                     {"function", {{"name", "shell"}, {"arguments", "{}"}}}}})}};
}
json result(const std::string& id) {
    return {{"role", "tool"}, {"tool_call_id", id}, {"content", "{}"}};
}

TEST(ValidateMessages, RulesAndTheirTexts) {
    struct Case {
        Messages messages;
        std::string error;
    };
    const std::vector<Case> cases = {
        {{sys(), task()}, ""},
        {{sys()}, "Expected the original system message and user task."},
        {{sys(), {{"role", "user"}, {"content", " \n"}}},
         "Expected the original system message and user task."},
        {{task(), sys()}, "Expected the original system message and user task."},
        {{sys(), task(), 5}, "A message must be an object."},
        {{sys(), task(), result("a")}, "Unmatched tool result."},
        {{sys(),
          task(),
          transcript_call("a"),
          {{"role", "tool"}, {"tool_call_id", "a"}, {"content", 1}}},
         "Unmatched tool result."},
        {{sys(), task(), transcript_call("a"), task()}, "A tool result is missing."},
        {{sys(), task(), transcript_call("a")}, "Incomplete tool call group."},
        {{sys(),
          task(),
          transcript_call("a"),
          result("a"),
          {{"role", "assistant"}, {"content", "done"}}},
         ""},
        {{sys(), task(), {{"role", "assistant"}, {"content", nullptr}}},
         "Expected an assistant answer or tool call."},
        {{sys(), task(), {{"role", "user"}, {"content", 3}}},
         "Expected a user or assistant message with text."},
        {{sys(), task(), {{"role", "other"}, {"content", "x"}}},
         "Expected a user or assistant message with text."},
    };
    for (const auto& c : cases) {
        const auto r = transcript::validate_messages(c.messages);
        EXPECT_EQ(r ? std::string() : r.error(), c.error) << json(c.messages).dump();
    }
}

TEST(ParseMessageArray, ReportsJsonAndShapeErrors) {
    EXPECT_EQ(transcript::parse_message_array("not json").error(),
              "Invalid JSON or message fields.");
    EXPECT_EQ(transcript::parse_message_array("{}").error(), "Expected a message array.");
    EXPECT_EQ(
        transcript::parse_message_array(
            " [ {\"content\":\"S\",\"role\":\"system\"}, {\"role\":\"user\",\"content\":\"T\"} ] ")
            ->size(),
        2u);
}

TEST(SameMessage, IgnoresRuntimeNoteAndNumberKinds) {
    json a = task();
    json b = task();
    b["_brelk_runtime"] = "note";
    EXPECT_TRUE(transcript::same_message(a, b));
    EXPECT_FALSE(transcript::same_message(json{{"n", 1}}, json{{"n", 1.0}}));
    EXPECT_TRUE(transcript::same_message(json(1), json(1)));
}

TEST(ValidateHistoryEdit, KeepsHeadAndCurrentUserMessage) {
    const Messages current = {sys(),
                              task(),
                              {{"role", "assistant"}, {"content", "a"}},
                              {{"role", "user"}, {"content", "u2"}}};
    EXPECT_EQ(transcript::validate_history_edit(current, 1, current).value(), 1u);
    EXPECT_EQ(transcript::validate_history_edit(current, 3, {sys(), task(), current[3]}).value(),
              2u);
    EXPECT_EQ(transcript::validate_history_edit(current, 3, {sys(), task()}).error(),
              "The current user message must be kept.");
    EXPECT_EQ(transcript::validate_history_edit(
                  current, 3, {sys(), {{"role", "user"}, {"content", "X"}}, current[3]})
                  .error(),
              "The original system message and task must be kept.");
}

TEST(UserAttachments, MarkersAtUtf16Offsets) {
    const std::string id(64, 'A');
    json m = {
        {"role", "user"},
        {"content", "\xF0\x9F\x98\x80[a.png] see [b.pdf]"},
        {"_brelk_attachments",
         json::array(
             {{{"id", id}, {"name", "a.png"}, {"mime", "image/png"}, {"offset", 2}},
              {{"id", id}, {"name", "b.pdf"}, {"mime", "application/pdf"}, {"offset", 14}}})}};
    auto refs = transcript::user_attachments(m);
    ASSERT_TRUE(refs) << refs.error();
    ASSERT_EQ(refs->size(), 2u);
    EXPECT_EQ((*refs)[0].byte_begin, 4u);
    EXPECT_EQ((*refs)[1].byte_end, m["content"].get<std::string>().size());
    // A marker edited away, a wrong MIME type, a negative offset, a non-user role.
    json edited = m;
    edited["content"] = "\xF0\x9F\x98\x80[a.jpg] see [b.pdf]";
    EXPECT_EQ(transcript::user_attachments(edited).error(), "Invalid attachment reference.");
    json mime = m;
    mime["_brelk_attachments"][0]["mime"] = "image/jpeg";
    EXPECT_EQ(transcript::user_attachments(mime).error(), "Invalid attachment reference.");
    json negative = m;
    negative["_brelk_attachments"][0]["offset"] = -1;
    EXPECT_EQ(transcript::user_attachments(negative).error(), "Invalid attachment reference.");
    json role = m;
    role["role"] = "assistant";
    EXPECT_EQ(transcript::user_attachments(role).error(), "Invalid user attachments.");
    // The check is part of the conversation's validation.
    EXPECT_EQ(transcript::validate_messages({sys(), edited}).error(),
              "Invalid attachment reference.");
}

}  // namespace
}  // namespace brelk::session
