/*
 * Pins the JSON form of the reply record that carries the result of a command. A reply has four
 * leading fields followed by 37 nullable parts, and unset parts are written as null rather than
 * left out, so the key set stays the same whatever the reply holds. The tests go from an empty
 * reply, through single parts such as usage and command policy, to one with nearly everything
 * filled, comparing exact text and reading it back. Two finer rules are covered as well: an empty
 * list is not null, and raw rows keep their own text.
 */
#include "brelk/tov_contracts/command_reply.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "record_test_support.hpp"

namespace brelk::tov {
namespace {

using testing::expect_round_trip;
using testing::read_ok;
using testing::written;

// Takes whole seconds since the Unix epoch. 1740787200 is written as 2025-03-01T00:00:00Z, and
// 1740816000, which is 28800 seconds more, as 08:00:00Z on the same day.
codec::UtcTime command_reply_at(std::int64_t seconds) {
    return codec::UtcTime{std::chrono::seconds{seconds}};
}

// Holds the tail shared by replies with no part set: 37 null keys in written order plus the
// closing brace, so it must come last when expected text is joined. A new part in the reply needs
// its key here, in the right place, and a new total in the count of 41.
constexpr std::string_view kNullParts =
    R"("title":null,"storage":null,"subagents":null,"slashCommands":null,"history":null,"rows":null,"view":null,)"
    R"("connections":null,"catalog":null,"outcome":null,"flowRun":null,"flowRuns":null,"flowLogs":null,)"
    R"("nodeOutput":null,"validation":null,"flowText":null,"flowPath":null,"trigger":null,"hook":null,"hooks":null,)"
    R"("usage":null,"boardEntry":null,"boardEntries":null,"peerMessage":null,"peerMessages":null,"peers":null,)"
    R"("terminal":null,"terminals":null,"gitRepo":null,"gitDetail":null,"gitMergeResult":null,)"
    R"("gitActionResult":null,"gitScratchCleanResult":null,"gitCommitDraft":null,"roleSkills":null,)"
    R"("roleSkill":null,"commandPolicy":null})";

TEST(CommandReply, DefaultReplyWritesAll41Keys) {
    const std::string json = written(CommandReply{});
    EXPECT_EQ(json,
              std::string(R"({"requiresModel":false,"accepted":false,"id":null,"error":null,)") +
                  std::string(kNullParts));
    // Counting colons counts keys only because this reply has no nested objects and no string
    // values that could contain one.
    EXPECT_EQ(std::ranges::count(json, ':'), 41);
    expect_round_trip(CommandReply{});
}

// A failure sets the error text and leaves accepted false and id null; a success differs from the
// default reply in accepted alone, as far as the compared prefix goes.
TEST(CommandReply, ErrorOnlyAndSuccess) {
    EXPECT_EQ(written(CommandReply::failure("An absolute project path is required.")),
              std::string(R"({"requiresModel":false,"accepted":false,"id":null,)"
                          R"("error":"An absolute project path is required.",)") +
                  std::string(kNullParts));
    EXPECT_TRUE(
        written(CommandReply::success())
            .starts_with(R"({"requiresModel":false,"accepted":true,"id":null,"error":null,)"));
}

// A reader of the reply can tell "no list was asked for" from "the list has no entries": a set but
// empty vector gives [], an unset one gives null.
TEST(CommandReply, FilledEmptyListsStayLists) {
    CommandReply reply = CommandReply::success();
    reply.terminals = std::vector<TerminalSessionInfo>{};
    EXPECT_NE(written(reply).find(R"("terminal":null,"terminals":[],"gitRepo":null)"),
              std::string::npos);
}

// Costs are built from billionths of a dollar, so 125'000'000 becomes 0.125 and -2 becomes
// -0.000000002. They are written as plain JSON numbers, with neither quotes nor an exponent, and
// no digits are lost on the way.
TEST(CommandReply, UsageRowsWithExactCosts) {
    const auto dollars = [](std::int64_t nanos) { return codec::Decimal::from_nanos(nanos); };
    UsageReport report{.range = "7d", .bucket_granularity = "day"};
    // The lists are assigned in another order than they are written; the output follows the
    // record's own order of summary, timeline, models and sources.
    report.models = {ModelUsageRow{"openai", "gpt", 2, 1, 100, 40, 20, dollars(0), 0, 900,
                                   command_reply_at(1740816000)}};
    report.sources = {SourceUsageRow{"hook", 1, 0, 10, 0, 5, dollars(-2)}};
    report.summary = UsageSummary{2, 1, 100, 40, 20, dollars(125'000'000), 1, 900, 1, 1};
    report.timeline = {
        UsageBucket{command_reply_at(1740787200), 2, 1, 100, 40, 20, dollars(125'000'000), 900}};
    report.available_providers = {"openai"};
    report.available_models = {"gpt"};
    EXPECT_EQ(
        written(report),
        R"({"range":"7d","bucketGranularity":"day","summary":{"requests":2,"cacheHitRequests":1,"inputTokens":100,)"
        R"("cachedInputTokens":40,"outputTokens":20,"costUsd":0.125,"costedRequests":1,"totalElapsedMs":900,)"
        R"("distinctSessions":1,"distinctModels":1},"timeline":[{"startUtc":"2025-03-01T00:00:00Z","requests":2,)"
        R"("cacheHitRequests":1,"inputTokens":100,"cachedInputTokens":40,"outputTokens":20,"costUsd":0.125,)"
        R"("totalElapsedMs":900}],"models":[{"provider":"openai","model":"gpt","requests":2,"cacheHitRequests":1,)"
        R"("inputTokens":100,"cachedInputTokens":40,"outputTokens":20,"costUsd":0,"costedRequests":0,)"
        R"("totalElapsedMs":900,"lastUsedUtc":"2025-03-01T08:00:00Z"}],"sources":[{"source":"hook","requests":1,)"
        R"("cacheHitRequests":0,"inputTokens":10,"cachedInputTokens":0,"outputTokens":5,"costUsd":-0.000000002}],)"
        R"("availableProviders":["openai"],"availableModels":["gpt"]})");
}

// A missing project policy is written as null inside the snapshot, next to the full global and
// effective policies.
TEST(CommandReply, CommandPolicyWithoutAProjectDocument) {
    CommandReply reply = CommandReply::success();
    reply.command_policy = CommandPolicySnapshot{CommandPolicyConfig::built_in(), std::nullopt,
                                                 CommandPolicyConfig::built_in()};
    const std::string json = written(reply);
    // The expected text embeds what serialize puts into the string, so this test checks how the
    // policy is nested without repeating its contents. The platformEnforcement value comes from
    // the snapshot's default, as only three members are given above. The match at the very end
    // also requires commandPolicy to be the last key.
    std::string global;
    CommandPolicyConfig::built_in().serialize(global);
    EXPECT_TRUE(json.ends_with(R"("commandPolicy":{"global":)" + global +
                               R"(,"project":null,"effective":)" + global +
                               R"(,"platformEnforcement":"windows_guardrail"}})"))
        << json;
    expect_round_trip(reply);
}

// Sets all nullable parts except error, so the round trip passes through the reader and writer of
// each part. A newly added part should be filled here too, or it is only tested as null.
TEST(CommandReply, FullyFilledReply) {
    CommandReply reply = CommandReply::success();
    reply.id = "0123456789abcdef0123456789abcdef";
    reply.title = "T";
    reply.storage = StorageSummary{10, 4, 3, 2, 1};
    reply.subagents = std::vector<SubagentInfo>{{"a1", "Helper", true}};
    reply.slash_commands = std::vector<SlashCommand>{{"/compact", "Compact the context"}};
    reply.history = std::vector<SavedSession>{
        {"s", "/p", "T", command_reply_at(1740816000), false, "end_turn", "…", 3, "gone"}};
    // Raw rows are pieces of ready JSON. They go into the output unquoted, and one may be an
    // object while the next is an array.
    reply.rows = std::vector<codec::RawJson>{{R"({"row":0,"kind":"user"})"}, {"[1,2]"}};
    reply.view = ProjectView();
    reply.view->project = "/p";
    reply.connections = ProviderState{};
    // Filled by position, 14 members in written order. Four adjacent optionals are all empty, so a
    // swap among those would not be noticed here.
    reply.catalog = std::vector<ProviderKind>{
        {"openai", "openai", "https://api.example", false, std::nullopt, std::nullopt, std::nullopt,
         std::nullopt, "gpt", "OPENAI_API_KEY", "env", std::nullopt, std::nullopt, true}};
    reply.outcome = "ok";
    reply.flow_run =
        FlowRunView{.run_id = "r", .project = "/p", .flow_path = "f", .state = "running"};
    reply.flow_runs = std::vector<FlowRunView>{};
    reply.flow_logs =
        std::vector<FlowLogRow>{{1, command_reply_at(1740816000), "info", std::nullopt, "started"}};
    reply.node_output =
        FlowNodeOutputReply{"n", "out", "err", {{"n", "result", "42"}}, std::nullopt};
    reply.validation = std::vector<FlowValidationItem>{{"error", "E1", "n", std::nullopt, "bad"}};
    // Unlike a raw row, this is an ordinary string that happens to contain JSON, so it is written
    // in quotes as "{}".
    reply.flow_text = "{}";
    reply.flow_path = "/p/a.flow";
    // A default-built object still counts as set. These parts are written as objects with default
    // contents, not as null.
    reply.trigger = FlowTriggerView{};
    reply.hook = SessionHookView{};
    reply.hooks = std::vector<SessionHookView>{SessionHookView{}};
    reply.usage = UsageReport{};
    reply.board_entry = BoardEntry{};
    reply.board_entries = std::vector<BoardEntry>{};
    reply.peer_message = PeerMessage{};
    reply.peer_messages = std::vector<PeerMessage>{};
    reply.peers = std::vector<PeerSessionInfo>{{"s", "T", "idle", std::nullopt, "task"}};
    reply.terminal = TerminalSessionInfo{};
    reply.terminals = std::vector<TerminalSessionInfo>{};
    reply.git_repo = GitRepoSnapshot{};
    reply.git_detail = GitWorktreeDetail{};
    reply.git_merge_result = GitMergeResult{};
    reply.git_action_result = GitActionResult{};
    reply.git_scratch_clean_result = GitScratchCleanResult{};
    reply.git_commit_draft = GitCommitDraft{};
    reply.role_skills = std::vector<RoleSkillView>{};
    reply.role_skill = RoleSkillView{};
    reply.command_policy = CommandPolicySnapshot{};
    expect_round_trip(reply);

    const std::string json = written(reply);
    // Looks only at the value right before storage, which is the title.
    EXPECT_EQ(json.find(":null,\"storage\""), std::string::npos);
    EXPECT_NE(json.find(R"("rows":[{"row":0,"kind":"user"},[1,2]],"view":{"revision":0,)"),
              std::string::npos)
        << json;
    EXPECT_NE(
        json.find(
            R"("storage":{"totalBytes":10,"databasesBytes":4,"sessionsBytes":3,"tempBytes":2,)"
            R"("reclaimedBytes":1},"subagents":[{"id":"a1","title":"Helper","running":true}],)"
            R"("slashCommands":[{"name":"/compact","description":"Compact the context"}],)"
            R"("history":[{"id":"s","project":"/p","title":"T","lastActivityUtc":"2025-03-01T08:00:00Z",)"
            R"("archived":false,"previewOutcome":"end_turn","preview":"…","score":3,"readOnlyReason":"gone"}],)"),
        std::string::npos)
        << json;
    // Optionals inside these nested records are written as null, in contrast to policy rules,
    // where the key is left out.
    EXPECT_NE(
        json.find(
            R"("catalog":[{"preset":"openai","kind":"openai","address":"https://api.example",)"
            R"("parameterIsAddress":false,"alternateParameterVariable":null,"parameterDefault":null,)"
            R"("parameterLabel":null,"parameterVariable":null,"defaultModel":"gpt",)"
            R"("keyVariable":"OPENAI_API_KEY","found":"env","alternateKeyVariable":null,)"
            R"("environmentKey":null,"listsModels":true}],"outcome":"ok",)"),
        std::string::npos)
        << json;
    // Port values are text: 42 is stored as a string and stays quoted.
    EXPECT_NE(
        json.find(
            R"("flowLogs":[{"seq":1,"timestamp":"2025-03-01T08:00:00Z","level":"info","nodeId":null,)"
            R"("message":"started"}],"nodeOutput":{"nodeId":"n","stdout":"out","stderr":"err",)"
            R"("ports":[{"nodeId":"n","port":"result","value":"42"}],"error":null},)"
            R"("validation":[{"severity":"error","code":"E1","nodeId":"n","port":null,"message":"bad"}],)"
            R"("flowText":"{}","flowPath":"/p/a.flow",)"),
        std::string::npos)
        << json;
    EXPECT_NE(
        json.find(
            R"("peers":[{"id":"s","title":"T","state":"idle","role":null,"currentTask":"task"}],)"),
        std::string::npos)
        << json;
}

// Spacing inside a row survives, as in {"a" : [1, 2]}, while the blanks around the separating
// comma are dropped. A string row keeps its quotes, since the stored text must itself be valid
// JSON.
TEST(CommandReply, RawRowsKeepTheirText) {
    const auto reply = read_ok<CommandReply>(R"({"rows":[ {"a" : [1, 2]} , "x" ]})");
    ASSERT_TRUE(reply.rows);
    ASSERT_EQ(reply.rows->size(), 2u);
    EXPECT_EQ((*reply.rows)[0].json, R"({"a" : [1, 2]})");
    EXPECT_EQ((*reply.rows)[1].json, R"("x")");
}

}  // namespace
}  // namespace brelk::tov
