/*
 * Pins the JSON form of SessionView: which keys are written and in what order, what the reader
 * fills in for absent keys, which bodies it refuses and with what message, and what the session
 * file clears. full_view builds one value with each field moved off its default, and the
 * round-trip and session-file tests start from it. keys_of turns written JSON back into a key list
 * to compare with kSessionViewKeys, so a key that is added, renamed or moved must change both in
 * that list and in the literal text of the default view.
 */
#include "brelk/tov_contracts/session_view.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "brelk/tov_contracts/tov_text.hpp"
#include "record_test_support.hpp"

namespace brelk::tov {
namespace {

using namespace std::chrono;
using testing::expect_round_trip;
using testing::read_error;
using testing::read_ok;
using testing::written;

// The order counts as much as the names, since the tests compare whole vectors. The same list
// holds for a nearly empty view, the full view and the session file, so a key must be written even
// when its value is null, zero, false or an empty list.
const std::vector<std::string> kSessionViewKeys = {"id",
                                                   "project",
                                                   "backgroundTasks",
                                                   "currentTask",
                                                   "livePhase",
                                                   "liveText",
                                                   "liveReply",
                                                   "liveChars",
                                                   "lastActivityUtc",
                                                   "lastStepUtc",
                                                   "lastMessageUtc",
                                                   "agentId",
                                                   "workingDirectory",
                                                   "flowPath",
                                                   "role",
                                                   "archiveTransferPending",
                                                   "archived",
                                                   "hasHistory",
                                                   "needsReplay",
                                                   "unknownCost",
                                                   "estimatedCost",
                                                   "title",
                                                   "choice",
                                                   "next",
                                                   "state",
                                                   "error",
                                                   "failedConnection",
                                                   "failedVersion",
                                                   "retryMessage",
                                                   "failedRow",
                                                   "allowAlways",
                                                   "count",
                                                   "feedRevision",
                                                   "contextUsed",
                                                   "observedInputEstimate",
                                                   "contextSize",
                                                   "usageInputTokens",
                                                   "usageCachedInputTokens",
                                                   "usageOutputTokens",
                                                   "usageTurns",
                                                   "usageCacheHitTurns",
                                                   "cost",
                                                   "question",
                                                   "finished",
                                                   "pending",
                                                   "hookId",
                                                   "activeHookName",
                                                   "activeHookIteration",
                                                   "activeHookMaxIterations"};

// Takes the top-level keys in the order they stand in the text. This relies on ordered_json, which
// keeps insertion order; plain nlohmann::json would sort the keys by name and hide a change of
// order. Keys inside nested records such as choice are not collected.
std::vector<std::string> keys_of(const std::string& json) {
    std::vector<std::string> keys;
    const auto parsed = nlohmann::ordered_json::parse(json);
    for (const auto& [key, value] : parsed.items()) keys.push_back(key);
    return keys;
}

// Each field gets a value that differs from its default, so one that the writer or the reader
// drops comes back changed and the comparison fails. A field added to SessionView needs a line
// here too; otherwise the round trip passes with the default on both sides.
SessionView full_view() {
    const auto at = sys_days{year{2025} / 3 / 1} + 8h;
    SessionView v;
    v.id = "0123456789abcdef0123456789abcdef";
    v.project = "/home/u/proj";
    v.background_tasks = {{"t1", "npm run dev"}, {"t2", "t2"}};
    v.current_task = "fix the build";
    v.live_phase = "thinking";
    v.live_text = "Reading files";
    v.live_reply = "So far";
    v.live_chars = 120;
    // The three times differ in precision: a whole second, then 250 milliseconds more, then one
    // microsecond more. Cutting to seconds would spoil the last two, and cutting to milliseconds
    // would still spoil last_message_utc.
    v.last_activity_utc = at;
    v.last_step_utc = at + 250ms;
    v.last_message_utc = at + 1us;
    v.agent_id = "agent-1";
    v.working_directory = "/home/u/proj-wt";
    v.flow_path = "flows/a.flow";
    v.role = "routine";
    v.archive_transfer_pending = true;
    v.archived = true;
    v.has_history = true;
    v.needs_replay = true;
    v.unknown_cost = true;
    v.estimated_cost = true;
    v.title = "Fix the build";
    v.choice = ModelChoice{"openai", "gpt-5", "c1", "high"};
    v.next = ModelChoice{"anthropic", "m", std::nullopt, std::nullopt};
    v.state = "requires_action";
    v.error = "Provider failed";
    v.failed_connection = "c1";
    // This is 2^53 + 1, the first whole number a double cannot hold. A reader that went through a
    // double would give back 9007199254740992.
    v.failed_version = 9007199254740993;
    v.retry_message = PendingMessage{.key = "r", .text = "again", .hook_id = "h"};
    v.failed_row = 7;
    v.allow_always = true;
    v.count = 40;
    v.feed_revision = 1234567890123;
    v.context_used = 5000;
    v.observed_input_estimate = 90000;
    v.context_size = 200000;
    v.usage_input_tokens = 1000;
    v.usage_cached_input_tokens = 200;
    v.usage_output_tokens = 300;
    v.usage_turns = 4;
    v.usage_cache_hit_turns = 1;
    v.cost = codec::Decimal::parse("0.125");
    v.question =
        Permission{"p", "git push", "/home/u/proj", "push", 39, "Matches default.git-push", true};
    // Copies v.id, so the id must be assigned before this point.
    v.finished =
        Attention{"/home/u/proj", v.id, 38, "end_turn", std::nullopt, std::nullopt, std::nullopt};
    v.pending = {PendingMessage{.key = "a"}, PendingMessage{.key = "b", .scheduled = true}};
    v.hook_id = "h";
    v.active_hook_name = "Review";
    v.active_hook_iteration = 1;
    v.active_hook_max_iterations = 3;
    return v;
}

TEST(SessionView, RoundTripFromDefaultAndFromFull) {
    // The untouched view covers the null, zero and empty-list forms, which full_view has nowhere
    // at the top level.
    expect_round_trip(SessionView{});
    expect_round_trip(full_view());
    EXPECT_EQ(keys_of(written(full_view())), kSessionViewKeys);
}

// These two keys are the required ones, so the rest must come from defaults. The result is checked
// as a value against a view built in code, and then as text, which also fixes that unset fields
// are written out and not skipped.
TEST(SessionView, OnlyIdAndProject) {
    const auto v = read_ok<SessionView>(R"({"id":"s","project":"/p"})");
    SessionView expected;
    expected.id = "s";
    expected.project = "/p";
    EXPECT_EQ(v, expected);
    EXPECT_EQ(v.state, "idle");
    EXPECT_EQ(v.title, "Session");
    const std::string json = written(v);
    EXPECT_EQ(keys_of(json), kSessionViewKeys);
    EXPECT_EQ(
        json,
        R"({"id":"s","project":"/p","backgroundTasks":[],"currentTask":null,"livePhase":null,"liveText":null,)"
        R"("liveReply":null,"liveChars":0,"lastActivityUtc":null,"lastStepUtc":null,"lastMessageUtc":null,)"
        R"("agentId":null,"workingDirectory":null,"flowPath":null,"role":null,"archiveTransferPending":false,)"
        R"("archived":false,"hasHistory":false,"needsReplay":false,"unknownCost":false,"estimatedCost":false,)"
        R"("title":"Session","choice":null,"next":null,"state":"idle","error":null,"failedConnection":null,)"
        R"("failedVersion":0,"retryMessage":null,"failedRow":null,"allowAlways":false,"count":0,)"
        R"("feedRevision":0,"contextUsed":0,"observedInputEstimate":0,"contextSize":0,"usageInputTokens":0,)"
        R"("usageCachedInputTokens":0,"usageOutputTokens":0,"usageTurns":0,"usageCacheHitTurns":0,"cost":null,)"
        R"("question":null,"finished":null,"pending":[],"hookId":null,"activeHookName":null,)"
        R"("activeHookIteration":0,"activeHookMaxIterations":0})");
}

// The language belongs to the request whose executor runs the code, and it decides the title given
// to a body without one. Under "de" that is "Sitzung", while a similar body read outside a request
// gives "Session" in the test above.
TEST(SessionView, DefaultTitleIsInTheRequestLanguage) {
    boost::asio::io_context io;
    std::string title;
    boost::asio::co_spawn(
        tov_text::request_executor(io.get_executor(), "de"),
        [&]() -> boost::asio::awaitable<void> {
            // The read sits inside the coroutine because the coroutine is what runs on the request
            // executor. Moved out of it, the read would no longer happen under "de".
            title = read_ok<SessionView>(R"({"id":"s","project":"p"})").title;
            // The body has no co_await, so this statement is what makes the lambda a coroutine.
            co_return;
        },
        boost::asio::detached);
    // Runs the queued coroutine and returns when no work is left, so title, captured by reference,
    // is set before the comparison. The detached token drops an exception from the coroutine;
    // title would then still be empty and the comparison would fail.
    io.run();
    EXPECT_EQ(title, "Sitzung");
}

// A missing key is reported at the closing brace, once no more keys can follow: {"id":"s"} has 10
// characters, hence column 10. When both keys are absent, as in the second body, id is the one
// named.
TEST(SessionView, RequiredKeysInOrder) {
    EXPECT_EQ(read_error<SessionView>(R"({"id":"s"})"),
              "missing field `project` at line 1 column 10");
    EXPECT_EQ(read_error<SessionView>(R"({"title":"t"})"),
              "missing field `id` at line 1 column 13");
}

// Null stands for "not set" only where a field can be unset, as with cost, choice and question. A
// list, or a text with a default such as title, refuses null; such a key has to be left out
// instead.
TEST(SessionView, ListsNullsAndNumbers) {
    // A wrong value is reported where it ends. The text up to the colon takes 42 characters and
    // null takes four more, which gives column 46.
    EXPECT_EQ(read_error<SessionView>(R"({"id":"s","project":"p","backgroundTasks":null})"),
              "invalid type: null, expected a sequence at line 1 column 46");
    EXPECT_TRUE(read_ok<SessionView>(R"({"id":"s","project":"p","backgroundTasks":[]})")
                    .background_tasks.empty());
    const auto v = read_ok<SessionView>(
        R"({"id":"s","project":"p","cost":null,"failedVersion":9007199254740993,"choice":null,"question":null})");
    EXPECT_FALSE(v.cost.has_value());
    EXPECT_FALSE(v.choice.has_value());
    EXPECT_EQ(v.failed_version, 9007199254740993);
    // A fraction is refused outright and not cut down to 1.
    EXPECT_EQ(read_error<SessionView>(R"({"id":"s","project":"p","failedRow":1.5})"),
              "invalid type: floating point `1.5`, expected i32 at line 1 column 39");
    EXPECT_EQ(read_error<SessionView>(R"({"id":"s","project":"p","title":null})"),
              "invalid type: null, expected a string at line 1 column 36");
}

// Keys may also start with a capital, and this reaches into nested records: Choice holds Model
// here. Comparing the two whole views shows that the spelling leaves no trace in the result.
TEST(SessionView, PascalCaseKeys) {
    const auto camel =
        read_ok<SessionView>(R"({"id":"s","project":"p","feedRevision":5,"choice":{"model":"m"}})");
    const auto pascal =
        read_ok<SessionView>(R"({"Id":"s","Project":"p","FeedRevision":5,"Choice":{"Model":"m"}})");
    EXPECT_EQ(camel, pascal);
    EXPECT_EQ(pascal.feed_revision, 5);
    EXPECT_EQ(pascal.choice->model, "m");
}

// serialize_for_file writes the same keys but puts seven fields back to null or 0: the four live
// ones and the three activeHook ones. With full_view, liveChars goes from 120 to 0 while hookId
// stays "h".
TEST(SessionView, SessionFileClearsLiveProgress) {
    const SessionView v = full_view();
    std::string json;
    v.serialize_for_file(json);
    EXPECT_EQ(keys_of(json), kSessionViewKeys);
    const auto saved = read_ok<SessionView>(json);
    // Starts as a copy of the full view, so a field that is not reset below must come back as it
    // was. Clearing one field too many fails this test just as clearing one too few does.
    SessionView expected = v;
    expected.live_phase.reset();
    expected.live_text.reset();
    expected.live_reply.reset();
    expected.live_chars = 0;
    expected.active_hook_name.reset();
    expected.active_hook_iteration = 0;
    expected.active_hook_max_iterations = 0;
    EXPECT_EQ(saved, expected);
    EXPECT_NE(json.find(R"("livePhase":null,"liveText":null,"liveReply":null,"liveChars":0,)"),
              std::string::npos);
    // The match includes the closing brace, so it also holds activeHookMaxIterations in place as
    // the last key.
    EXPECT_TRUE(json.ends_with(
        R"("activeHookName":null,"activeHookIteration":0,"activeHookMaxIterations":0})"));
    // The live view itself is unchanged.
    EXPECT_EQ(v.live_phase, "thinking");
}

}  // namespace
}  // namespace brelk::tov
