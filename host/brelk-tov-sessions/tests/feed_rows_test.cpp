// From agent updates to feed rows, into rows kept in memory.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "brelk/tov_sessions/acp.hpp"
#include "brelk/tov_sessions/feed_db_rows.hpp"
#include "brelk/tov_sessions/runtime_memory_rows.hpp"

namespace brelk::sessions::feed_db {
namespace {

using Json = nlohmann::json;
using ::testing::ElementsAre;

// Json::array keeps the single block inside an array. The bare object form is a separate input
// that the content tests cover on their own.
Json text_content(std::string text) {
    return Json::array({Json{{"type", "text"}, {"text", std::move(text)}}});
}

// Without a status the key is left out altogether, which differs from sending null. The extra
// members are merged last, so they would replace a key of the same name.
Json tool(std::string kind, std::string id, std::optional<std::string> status,
          Json extra = Json::object()) {
    Json u{{"sessionUpdate", std::move(kind)}, {"toolCallId", std::move(id)}};
    if (status) u["status"] = *status;
    u.update(extra);
    return u;
}

// Old and new text are fixed, so tests tell diffs apart by path alone.
Json diff_content(std::string path) {
    return Json::array({Json{
        {"type", "diff"}, {"path", std::move(path)}, {"oldText", "a\n"}, {"newText", "b\n"}}});
}

// Runs updates through row_from_update with one state and one row store. Both must live across
// calls, since later updates find earlier rows through the state; googletest builds a new fixture
// for each test, so nothing carries over between tests.
class RowMapping : public ::testing::Test {
  protected:
    // By default there is no current time, as in a replay, so a row gets a timestamp only if the
    // update or the test supplies one.
    std::optional<UtcTime> apply(const Json& update, std::optional<UtcTime> now = std::nullopt,
                                 bool scheduled = false,
                                 std::optional<HookDetails> hook = std::nullopt) {
        return row_from_update(state, rows, update, now, scheduled, hook);
    }
    const std::vector<FeedRow>& all() const { return rows.rows(); }

    RowBuilderState state;
    runtime::MemoryRows rows;
};

TEST(ContentText, JoinsTextPartsWithLineFeeds) {
    const Json update{
        {"content",
         Json::array({Json{{"text", "a"}}, Json{{"content", {{"text", "b"}}}},
                      Json{{"type", "image"}}, Json{{"text", 3}}, Json{{"text", "c"}}})}};
    // The image and the numeric text add neither text nor an empty line, and the nested form of
    // "b" counts like the direct one.
    EXPECT_EQ(acp::content_text(update), "a\nb\nc");
    // A plain string as content is not read as text.
    EXPECT_EQ(acp::content_text(Json{{"content", "text"}}), "");
    // The agent's own form: one block.
    EXPECT_EQ(acp::content_text(Json{{"content", {{"type", "text"}, {"text", "hello"}}}}), "hello");
    EXPECT_EQ(acp::content_text(Json{{"content", {{"type", "image"}}}}), "");
    EXPECT_EQ(acp::content_text(Json::object()), "");
}

TEST_F(RowMapping, UserAndAgentMessages) {
    const UtcTime now = *tov::codec::parse_time("2026-12-16T10:00:00Z");
    const auto user_time = apply(
        Json{{"sessionUpdate", "user_message"},
             {"content", text_content("hi")},
             {"messageId", "m1"},
             {"systemInstruction", true},
             {"images", Json::array({Json{{"name", "a.png"}, {"id", "X"}, {"offset", 2}}, 7})}},
        now, true, HookDetails{"review", 2, 3});
    // The update has no timestamp of its own, so the given time is used and returned.
    EXPECT_EQ(user_time, now);
    const auto agent_time = apply(Json{{"sessionUpdate", "agent_message"},
                                       {"content", text_content("hello")},
                                       {"model", "m"},
                                       {"timestamp", "2026-12-16 11:00:00.5+01:00"}},
                                  now);
    // The update's own timestamp wins over the given time. 11:00:00.5 at +01:00 becomes 10:00:00.5
    // UTC, and a space instead of the T is accepted.
    EXPECT_EQ(agent_time, tov::codec::parse_time("2026-12-16T10:00:00.5Z"));

    ASSERT_EQ(all().size(), 2u);
    const FeedRow& user = all()[0];
    EXPECT_EQ(user.kind, "user");
    EXPECT_EQ(user.text, "hi");
    EXPECT_EQ(user.key, "m1");
    EXPECT_TRUE(user.scheduled);
    EXPECT_TRUE(user.system_instruction);
    // The stray 7 in the images array is dropped without losing the valid image beside it.
    EXPECT_THAT(*user.images, ElementsAre(FeedImage{"a.png", "X", 2}));
    EXPECT_EQ(user.hook_name, "review");
    EXPECT_EQ(user.hook_iteration, 2);
    EXPECT_EQ(user.hook_max_iterations, 3);
    const FeedRow& agent = all()[1];
    EXPECT_EQ(agent.kind, "agent");
    // The update carries no index; it comes from the row's position in the store.
    EXPECT_EQ(agent.index, 1);
    EXPECT_EQ(agent.model, "m");
    EXPECT_FALSE(agent.images.has_value());
    EXPECT_FALSE(agent.scheduled);
}

TEST_F(RowMapping, ReplayedRowsWithoutTimesAndThoughts) {
    // With neither an own timestamp nor a given time, the result is empty and the row stays
    // undated.
    EXPECT_FALSE(
        apply(Json{{"sessionUpdate", "user_message"}, {"content", text_content("q")}}).has_value());
    // A thought without any text makes no row, so the "hmm" thought below lands at position 1.
    apply(Json{{"sessionUpdate", "agent_thought"},
               {"content", Json::array({Json{{"type", "image"}}})}});
    apply(Json{
        {"sessionUpdate", "agent_thought"}, {"content", text_content("hmm")}, {"messageId", "t"}});
    // An unknown update kind and a missing one are both skipped without a row or an exception.
    apply(Json{{"sessionUpdate", "no_such_kind"}, {"content", text_content("x")}});
    apply(Json{{"content", text_content("x")}});
    ASSERT_EQ(all().size(), 2u);
    EXPECT_FALSE(all()[0].timestamp.has_value());
    ASSERT_TRUE(all()[0].images.has_value());
    // A user row without images holds an empty list, while the agent row in the previous test
    // holds none at all. Code that reads the field has to handle both.
    EXPECT_TRUE(all()[0].images->empty());
    EXPECT_EQ(all()[1].kind, "thinking");
    EXPECT_EQ(all()[1].text, "hmm");
    EXPECT_EQ(all()[1].key, "t");
}

TEST_F(RowMapping, PendingThenCompletedToolCallIsOneRow) {
    apply(
        tool("tool_call", "c1", "pending", {{"title", "Run"}, {"rawInput", {{"command", "ls"}}}}));
    ASSERT_EQ(all().size(), 1u);
    // The open entry is what lets the completing update find this row instead of adding a second
    // one.
    EXPECT_EQ(state.open_tool_rows.count("c1"), 1u);
    apply(tool("tool_call_update", "c1", "completed", {{"content", text_content("ls\nx\ny")}}));
    ASSERT_EQ(all().size(), 1u);
    const FeedRow& row = all()[0];
    EXPECT_EQ(row.kind, "tool");
    EXPECT_EQ(row.key, "c1");
    // The command from rawInput becomes the text in preference to the title "Run".
    EXPECT_EQ(row.text, "ls");
    // The output began with a line repeating the command; "ls\nx\ny" loses "ls" and its line feed.
    EXPECT_EQ(row.output, "x\ny");
    EXPECT_EQ(row.status, "completed");
    EXPECT_FALSE(row.timestamp.has_value());
    EXPECT_TRUE(state.open_tool_rows.empty());
    // Completion moves the id from the open rows to the completed calls, where it maps to row
    // position 0. Late diffs can then still reach the row.
    EXPECT_EQ(state.completed_tool_calls.at("c1"), 0);
}

TEST_F(RowMapping, OutputEchoOfTheCommand) {
    struct Case {
        std::string output;
        std::string expected;
    };
    // The echo is cut only if the command is the whole output or is followed by a line feed. "ls
    // -la more" shares the prefix but continues the line, so it stays whole. A pure echo leaves an
    // empty output, not an absent one.
    const Case cases[] = {{"ls -la", ""},
                          {"ls -la\nx\ny", "x\ny"},
                          {"ls -la more", "ls -la more"},
                          {"other", "other"}};
    int n = 0;
    for (const Case& c : cases) {
        // A new id each time makes a new row, so back() is the row of the current case.
        apply(tool("tool_call", "e" + std::to_string(n++), "completed",
                   {{"rawInput", {{"command", "ls -la"}}}, {"content", text_content(c.output)}}));
        EXPECT_EQ(all().back().output, c.expected) << c.output;
    }
}

TEST_F(RowMapping, UnknownCompletedCallGetsAnEmptyRow) {
    // Completion of a call that was never opened still gets a row, so the call is not lost.
    // Without content its output stays absent.
    apply(tool("tool_call_update", "z", "completed"));
    ASSERT_EQ(all().size(), 1u);
    EXPECT_EQ(all()[0].text, "");
    EXPECT_FALSE(all()[0].output.has_value());
    // Without an id the call cannot be matched to anything later, and no row is made.
    apply(Json{{"sessionUpdate", "tool_call"}, {"status", "completed"}});  // no id
    EXPECT_EQ(all().size(), 1u);
}

TEST_F(RowMapping, DiffUpdatesOfOpenAndCompletedCalls) {
    apply(tool("tool_call", "open", "in_progress", {{"title", "edit"}}));
    apply(tool("tool_call_update", "open", std::nullopt,
               {{"diffsOnly", true}, {"content", diff_content("o.txt")}}));
    ASSERT_TRUE(all()[0].changes.has_value());
    EXPECT_EQ(all()[0].changes->front().path, "o.txt");
    // The diff update carried no status, so the earlier one must survive it.
    EXPECT_FALSE(all()[0].status != "in_progress");

    // A later content array without diffs clears them.
    apply(tool("tool_call_update", "open", "completed", {{"content", text_content("done")}}));
    EXPECT_FALSE(all()[0].changes.has_value());

    // Together with "open" this makes 66 completed calls. Keeping 64 drops the two oldest, "open"
    // and c0, and leaves c1 to c64.
    for (int i = 0; i < 65; ++i) apply(tool("tool_call", "c" + std::to_string(i), "completed"));
    // "open" and c0 have left the 64 most recent completed calls; c1 has not.
    for (const std::string id : {"open", "c0", "c1"})
        apply(tool("tool_call_update", id, std::nullopt,
                   {{"diffsOnly", true}, {"content", diff_content(id)}}));
    // Late diffs for forgotten ids are ignored and do not create rows: "open" is row 0, c0 is row
    // 1 and c1 is row 2.
    EXPECT_EQ(all().size(), 66u);
    EXPECT_FALSE(all()[0].changes.has_value());
    EXPECT_FALSE(all()[1].changes.has_value());
    ASSERT_TRUE(all()[2].changes.has_value());
    EXPECT_EQ(all()[2].changes->front().path, "c1");
    EXPECT_EQ(state.completed_tool_calls.size(), 64u);
}

TEST_F(RowMapping, DiffOnlyUpdatesNeverMakeRows) {
    // Even a completed status makes no row here, unlike the same update without diffsOnly, because
    // a diff alone may only amend a row that exists.
    apply(tool("tool_call_update", "n", "completed",
               {{"diffsOnly", true}, {"content", diff_content("x")}}));
    apply(tool("tool_call_update", "n", std::nullopt,
               {{"diffsOnly", true}, {"content", text_content("x")}}));
    EXPECT_TRUE(all().empty());
}

TEST_F(RowMapping, RoundSummariesAttachToTheFinalAgentMessage) {
    // The final flag goes with the message id that later summaries name to find this row.
    apply(Json{{"sessionUpdate", "agent_message"},
               {"content", text_content("a")},
               {"messageId", "m1"},
               {"final", true}});
    // Of the three commands only "c" is kept: "d" has no diff in its content, and the last one has
    // no call id.
    const Json summary{
        {"sessionUpdate", "round_file_changes"},
        {"messageId", "m1"},
        {"net", diff_content("n.txt")},
        {"commands", Json::array({Json{{"toolCallId", "c"}, {"content", diff_content("c.txt")}},
                                  Json{{"toolCallId", "d"}, {"content", text_content("x")}},
                                  Json{{"content", diff_content("e")}}})}};
    // A summary for an unknown message changes nothing and must not use up the target m1.
    apply(Json{{"sessionUpdate", "round_file_changes"},
               {"messageId", "other"},
               {"net", diff_content("x")}});
    EXPECT_FALSE(all()[0].round_changes.has_value());
    apply(summary);
    ASSERT_TRUE(all()[0].round_changes.has_value());
    const RoundFileChanges& rc = *all()[0].round_changes;
    EXPECT_EQ(rc.net.front().path, "n.txt");
    ASSERT_EQ(rc.commands.size(), 1u);
    EXPECT_EQ(rc.commands[0].call_id, "c");
    // No tool row exists for "c", so the call id stands in as the command text.
    EXPECT_EQ(rc.commands[0].command, "c");
    EXPECT_FALSE(rc.incomplete);

    // The same summary again, without "pending": used up.
    rows.set_round_changes(0, std::nullopt);
    apply(summary);
    EXPECT_FALSE(all()[0].round_changes.has_value());
}

TEST_F(RowMapping, PendingSummariesAndClearing) {
    apply(Json{{"sessionUpdate", "agent_message"},
               {"content", text_content("a")},
               {"messageId", "m"},
               {"final", true}});
    apply(Json{{"sessionUpdate", "round_file_changes"},
               {"messageId", "m"},
               {"incomplete", true},
               {"pending", true}});
    // The summary lists no files, but the incomplete flag alone is enough to store it. The pending
    // flag keeps the target open for another summary.
    ASSERT_TRUE(all()[0].round_changes.has_value());
    EXPECT_TRUE(all()[0].round_changes->incomplete);
    // The next summary for the pending id finds its row; empty lists clear it.
    apply(
        Json{{"sessionUpdate", "round_file_changes"}, {"messageId", "m"}, {"net", Json::array()}});
    EXPECT_FALSE(all()[0].round_changes.has_value());
    // The second summary came without "pending", so the target is given up even though the summary
    // only cleared the row.
    EXPECT_TRUE(state.pending_round_targets.empty());
}

// Positions outside the store are ignored without growing it or throwing, so a late change cannot
// create a row.
TEST(MemoryRows, IgnoresPositionsItDoesNotHold) {
    runtime::MemoryRows rows;
    EXPECT_EQ(rows.append(FeedRow::make("user", "a")), 0);
    FeedRow late = FeedRow::make("agent", "b");
    late.index = 1;
    // Index 1 is one past the only row, the nearest position that must be refused.
    rows.replace(late);
    rows.set_changes(1, std::vector<FileChange>{FileChange{"x"}});
    rows.set_round_changes(5, RoundFileChanges{});
    ASSERT_EQ(rows.rows().size(), 1u);
    EXPECT_EQ(rows.rows()[0].text, "a");
    // The row's own index picks the position to replace; with 0 the same row now overwrites "a",
    // although its kind differs.
    late.index = 0;
    rows.replace(late);
    EXPECT_EQ(rows.rows()[0].text, "b");
}

// The sink takes whole session/update messages and passes on those whose sessionId matches. The
// collector is shared, so the test can read the rows the sink has built.
TEST(SubagentRows, CollectsTheUpdatesOfOneAgentSession) {
    auto collector = std::make_shared<runtime::RowCollector>();
    const auto sink = runtime::subagent_rows_sink("sub", collector);
    const auto update = [](std::string session, std::string text) {
        return Json{
            {"jsonrpc", "2.0"},
            {"method", "session/update"},
            {"params",
             {{"sessionId", session},
              {"update", {{"sessionUpdate", "agent_message"}, {"content", text_content(text)}}}}}};
    };
    sink(update("sub", "one"));
    sink(update("other", "two"));
    sink(update("sub", "three"));
    const auto rows = collector->rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].text, "three");
    // The index counts collected rows, not messages: "three" was the third message but is the
    // second row, since the one for "other" was dropped.
    EXPECT_EQ(rows[1].index, 1);
}

}  // namespace
}  // namespace brelk::sessions::feed_db
