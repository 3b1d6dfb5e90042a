/*
 * Tests how a model's shell call becomes validated arguments, how the tool describes itself, and
 * how read-only calls are started while a reply is still streaming. Parsing is covered by one
 * table of calls with the expected error, display text and fields. The early start tests pass
 * calls to StreamedCalls, which launches eligible ones through the ShellTool and records them in a
 * shared EarlyCalls table. Entries leave that table through take or drain, and their tasks must
 * then be joined on the fixture's runtime.
 */
#include "brelk/session/shell_tool.hpp"

#include <gtest/gtest.h>

#include "brelk/common/json.hpp"
#include "runtime_support.hpp"
#include "temp_dir.hpp"

namespace brelk::session::shell_tool {
namespace {

using Json = nlohmann::json;

// Arguments are sent as a JSON string, the form the parser requires. Table rows that need
// malformed arguments, such as a bare object or "{oops", build the call by hand instead.
Json call_with(const Json& arguments, std::string name = "shell") {
    return Json{{"id", "call_1"},
                {"function", {{"name", name}, {"arguments", common::json::dump(arguments)}}}};
}

// Knows only "t1", so rows can show the display text both with a command found ("npm test") and
// with the bare id of an unknown task.
TaskLookup known_task() {
    return [](std::string_view id) -> std::optional<std::string> {
        if (id == "t1") return std::string("npm test");
        return std::nullopt;
    };
}

// The rows fill these fields by position, so reordering them or inserting one would silently shift
// the expectations. Trailing fields left out keep their defaults: no action, no task id and a wait
// of 0.
struct Expect {
    std::optional<std::string> error;
    std::string display;
    std::optional<std::uint32_t> timeout;
    bool background = false;
    bool independent = false;
    std::optional<std::string> action;
    std::optional<std::string> task_id;
    std::int32_t wait = 0;
};

struct Case {
    std::string name;
    Json call;
    Expect expect;
};

// Turns the string_view error constants into strings, so that they can initialise the optional
// error field.
std::string s(std::string_view v) { return std::string(v); }

TEST(ParseToolCall, RefusalsAndAcceptedCalls) {
    // Refused calls still carry a display text once a command or action has been read. Integers
    // are checked by type, so 30.0 is refused although it is whole, and 5000000000 gets the same
    // type error, not the range error that 2147484 gets. A wrong background type is reported
    // before a bad timeout. Timeout 0 is refused in the foreground, but with background it means
    // no reminder. A null waitSeconds counts as absent, while 0 counts as present, so cancel
    // accepts the first and refuses the second.
    const std::vector<Case> cases = {
        {"unknown tool name", call_with(Json{{"command", "ls"}}, "Shell"), {s(kUnknownTool), ""}},
        {"missing function", Json{{"id", "x"}}, {s(kUnknownTool), ""}},
        {"arguments as an object",
         Json{{"id", "x"}, {"function", {{"name", "shell"}, {"arguments", {{"command", "ls"}}}}}},
         {s(kExpectedObject), ""}},
        {"arguments holding an array",
         Json{{"id", "x"}, {"function", {{"name", "shell"}, {"arguments", "[1,2]"}}}},
         {s(kExpectedObject), ""}},
        {"unparsable arguments",
         Json{{"id", "x"}, {"function", {{"name", "shell"}, {"arguments", "{oops"}}}},
         {s(kExpectedObject), ""}},
        {"blank command", call_with(Json{{"command", "   "}}), {s(kEmptyCommand), ""}},
        {"no command", call_with(Json::object()), {s(kEmptyCommand), ""}},
        {"untrimmed command kept",
         call_with(Json{{"command", "  ls -la  "}}),
         {std::nullopt, "  ls -la  ", std::nullopt}},
        {"float timeout",
         call_with(Json{{"command", "ls"}, {"timeout", 30.0}}),
         {s(kExpectedInteger), "ls"}},
        {"string timeout",
         call_with(Json{{"command", "ls"}, {"timeout", "30"}}),
         {s(kExpectedInteger), "ls"}},
        {"huge timeout",
         call_with(Json{{"command", "ls"}, {"timeout", 5000000000LL}}),
         {s(kExpectedInteger), "ls"}},
        {"foreground timeout 0",
         call_with(Json{{"command", "ls"}, {"timeout", 0}}),
         {s(kBadTimeout), "ls"}},
        {"negative timeout",
         call_with(Json{{"command", "ls"}, {"timeout", -5}}),
         {s(kBadTimeout), "ls"}},
        {"timeout above the maximum",
         call_with(Json{{"command", "ls"}, {"timeout", 2147484}}),
         {s(kBadTimeout), "ls"}},
        {"maximum timeout",
         call_with(Json{{"command", "ls"}, {"timeout", 2147483}}),
         {std::nullopt, "ls", 2147483}},
        {"background with timeout 0",
         call_with(Json{{"command", "ls"}, {"background", true}, {"timeout", 0}}),
         {std::nullopt, "ls", std::nullopt, true}},
        {"background with reminder",
         call_with(Json{{"command", "ls"}, {"background", true}, {"timeout", 60}}),
         {std::nullopt, "ls", 60, true}},
        {"background without timeout",
         call_with(Json{{"command", "ls"}, {"background", true}}),
         {std::nullopt, "ls", std::nullopt, true}},
        {"background as a string beats a bad timeout",
         call_with(Json{{"command", "ls"}, {"background", "yes"}, {"timeout", 1.5}}),
         {s(kExpectedBoolean), "ls"}},
        {"only a taskId", call_with(Json{{"taskId", "t1"}}), {s(kMissingAction), ""}},
        {"command with waitSeconds",
         call_with(Json{{"command", "ls"}, {"waitSeconds", 5}}),
         {s(kMissingAction), "ls"}},
        {"command with null waitSeconds",
         call_with(Json{{"command", "ls"}, {"waitSeconds", nullptr}}),
         {std::nullopt, "ls", std::nullopt}},
        {"independent read",
         call_with(Json{{"command", "cat a"}, {"independentRead", true}}),
         {std::nullopt, "cat a", std::nullopt, false, true}},
        {"independent read never in background",
         call_with(Json{{"command", "cat a"}, {"independentRead", true}, {"background", true}}),
         {std::nullopt, "cat a", std::nullopt, true, false}},
        {"independentRead of the wrong type",
         call_with(Json{{"command", "cat a"}, {"independentRead", "yes"}}),
         {std::nullopt, "cat a", std::nullopt}},
        {"status alone",
         call_with(Json{{"action", "status"}}),
         {std::nullopt, "status background tasks", std::nullopt, false, false, "status"}},
        {"status waiting",
         call_with(Json{{"action", "status"}, {"waitSeconds", 30}}),
         {std::nullopt, "wait for background tasks (30s)", std::nullopt, false, false, "status",
          std::nullopt, 30}},
        {"status of a known task",
         call_with(Json{{"action", "status"}, {"taskId", "t1"}}),
         {std::nullopt, "status background task: npm test\nTask ID: t1", std::nullopt, false, false,
          "status", "t1"}},
        {"cancel of an unknown task",
         call_with(Json{{"action", "cancel"}, {"taskId", "zz"}}),
         {std::nullopt, "cancel background task zz", std::nullopt, false, false, "cancel", "zz"}},
        {"cancel without taskId",
         call_with(Json{{"action", "cancel"}}),
         {s(kInvalidAction), "status background tasks"}},
        {"cancel with waitSeconds",
         call_with(Json{{"action", "cancel"}, {"taskId", "t1"}, {"waitSeconds", 0}}),
         {s(kInvalidAction), "cancel background task t1"}},
        {"cancel with null waitSeconds",
         call_with(Json{{"action", "cancel"}, {"taskId", "t1"}, {"waitSeconds", nullptr}}),
         {std::nullopt, "cancel background task: npm test\nTask ID: t1", std::nullopt, false, false,
          "cancel", "t1"}},
        {"capitalised action",
         call_with(Json{{"action", "Status"}}),
         {s(kInvalidAction), "status background tasks"}},
        {"status with background false",
         call_with(Json{{"action", "status"}, {"background", false}}),
         {s(kInvalidAction), "status background tasks"}},
        {"status with an empty command",
         call_with(Json{{"action", "status"}, {"command", ""}}),
         {std::nullopt, "status background tasks", std::nullopt, false, false, "status"}},
        {"status with a command",
         call_with(Json{{"action", "status"}, {"command", "ls"}}),
         {s(kInvalidAction), "status background tasks"}},
        {"status with negative wait",
         call_with(Json{{"action", "status"}, {"waitSeconds", -1}}),
         {s(kInvalidAction), "status background tasks"}},
        {"status with the largest wait",
         call_with(Json{{"action", "status"}, {"waitSeconds", 2147483}}),
         {std::nullopt, "wait for background tasks (2147483s)", std::nullopt, false, false,
          "status", std::nullopt, 2147483}},
        {"status with wait past the maximum",
         call_with(Json{{"action", "status"}, {"waitSeconds", 2147484}}),
         {s(kInvalidAction), "wait for background tasks (2147484s)"}},
        {"invalid action does not ask the lookup",
         call_with(Json{{"action", "stop"}, {"taskId", "t1"}}),
         {s(kInvalidAction), "stop background task t1"}},
    };
    for (const auto& c : cases) {
        const auto args = parse_tool_call(c.call, 4, known_task());
        // The trace adds the row's name to each failure in this pass; without it a failed check
        // would not show which call was parsed.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(args.error, c.expect.error);
        EXPECT_EQ(args.view.display, c.expect.display);
        EXPECT_EQ(args.view.timeout, c.expect.timeout);
        EXPECT_EQ(args.background, c.expect.background);
        EXPECT_EQ(args.independent_read, c.expect.independent);
        // A plain "ls" must be sequential, while an independent read or an accepted action must
        // not be. A refused action such as "stop" has no args.action, so for those rows the
        // expectation is taken from view.action.
        EXPECT_EQ(args.view.sequential,
                  !c.expect.independent && !c.expect.action && !args.view.action);
        EXPECT_EQ(args.action, c.expect.action);
        EXPECT_EQ(args.task_id, c.expect.task_id);
        // A refused wait is not kept: with waitSeconds 2147484 the display shows the number, but
        // wait_seconds stays 0.
        EXPECT_EQ(args.wait_seconds, c.expect.wait);
        EXPECT_EQ(args.view.turn, 4u);
        // The view gets a 32-character id of its own, separate from the call id "call_1".
        EXPECT_EQ(args.view.id.size(), 32u);
    }
}

TEST(ParseToolCall, ViewRecordOfUnknownToolsAndCallIds) {
    // Tool names are case sensitive. The view still records the name that was asked for, but the
    // display stays empty because the command is not read for an unknown tool. No task lookup is
    // needed here, so nullptr is passed.
    const auto unknown = parse_tool_call(call_with(Json{{"command", "ls"}}, "Shell"), 3, nullptr);
    EXPECT_EQ(unknown.view.name, "Shell");
    EXPECT_EQ(unknown.view.display, "");
    EXPECT_EQ(unknown.call_id, "call_1");
    // An id that is not a string becomes an empty call_id instead of refusing the call.
    const auto numeric_id = parse_tool_call(
        Json{{"id", 7}, {"function", {{"name", "shell"}, {"arguments", "{\"command\":\"ls\"}"}}}},
        1, nullptr);
    EXPECT_EQ(numeric_id.call_id, "");
    EXPECT_EQ(numeric_id.view.name, "shell");
    // Two identical calls must get different view ids, or their records could not be told apart.
    const auto a = parse_tool_call(call_with(Json{{"command", "ls"}}), 1, nullptr);
    const auto b = parse_tool_call(call_with(Json{{"command", "ls"}}), 1, nullptr);
    EXPECT_NE(a.view.id, b.view.id);
}

TEST(ToolDefinition, ExactTextWithKeysInByteOrder) {
    // The whole definition is compared as text, so a changed word, limit or key order fails the
    // test. Keys come out in byte order, which is why "taskId" precedes "timeout" and
    // "waitSeconds" comes last.
    const std::string expected =
        R"({"function":{"description":"Run Bash commands in the working directory.","name":"shell","parameters":)"
        R"({"properties":{"action":{"description":"status or cancel background tasks; omit taskId on status to )"
        R"(wait/list all.","enum":["status","cancel"],"type":"string"},"background":{"description":"Start in )"
        R"(background and return taskId; optional timeout sets a reminder.","type":"boolean"},"command":)"
        R"({"type":"string"},"taskId":{"description":"Task ID (required for cancel; optional for status).",)"
        R"("type":"string"},"timeout":{"description":"Optional soft timeout in seconds: move a foreground )"
        R"(command to background (default 15s), or set a background reminder (default none).","maximum":)"
        R"(2147483,"minimum":1,"type":"integer"},"waitSeconds":{"description":"Seconds to wait during )"
        R"(action:status.","maximum":2147483,"minimum":0,"type":"integer"}},"type":"object"}},"type":"function"})";
    EXPECT_EQ(common::json::dump(tool_definition({false, true, false})), expected);

    // All three flags are the reverse of the first call's. The description switches to read-only
    // PowerShell, and the independentRead parameter, absent from the text above, appears.
    const auto parallel = tool_definition({true, false, true});
    EXPECT_EQ(parallel["function"]["description"],
              "Run read-only Windows PowerShell 5.1 commands in the working directory. Writes "
              "outside the session "
              "scratch directory are blocked.");
    const auto& independent = parallel["function"]["parameters"]["properties"]["independentRead"];
    EXPECT_EQ(independent["type"], "boolean");
    EXPECT_EQ(
        independent["description"],
        "For independent reads with known arguments, send multiple shell calls in one turn with "
        "independentRead=true. Never mark writes (including scratch/history edits) or calls that "
        "depend on "
        "another result.");
}

// ---- Early starts -----------------------------------------------------------------------------

class EarlyStarts : public ::testing::Test {
  protected:
    // Builds a tool that runs real Bash commands in the fixture's directory on the fixture's
    // executor. Parallel reads are switched on, and a fresh SessionEvents is used unless the test
    // passes one, for example to install a policy.
    std::shared_ptr<ShellTool> make_tool(std::shared_ptr<events::SessionEvents> events = nullptr) {
        ToolSession session;
        session.executor = rt.executor();
        shell::ShellRunnerOptions options;
        options.working_directory = dir.path().string();
        session.runner = shell::ShellRunner::create(
            options, std::make_shared<shell::PlainLauncher>(), shell::ShellKind::Bash);
        session.events = events ? events : std::make_shared<events::SessionEvents>();
        session.settings.parallel_reads = true;
        return ShellTool::create(std::move(session));
    }
    static Json read(std::string id, std::string command) {
        Json call = call_with(Json{{"command", command}, {"independentRead", true}});
        // call_with always uses the id "call_1". Each read needs its own, because the table looks
        // entries up by call id together with the command.
        call["id"] = std::move(id);
        return call;
    }
    // drain hands over the remaining entries and closes the table, so nothing new can start while
    // the old tasks are awaited. A failed ASSERT ends only this helper.
    void join_all(EarlyCalls& table) {
        for (auto& entry : table.drain()) {
            const auto ended = rt.run(entry.task.join());
            ASSERT_TRUE(ended.has_value());
        }
    }

    // Members are destroyed in reverse order, so the directory goes before the runtime. A test
    // must join its commands before it ends, or they could lose their working directory while
    // running.
    testing::Runtime rt;
    testing::TempDir dir;
};

TEST_F(EarlyStarts, CapacityDuplicatesAndIneligibleCalls) {
    auto tool = make_tool();
    auto table = std::make_shared<EarlyCalls>();
    StreamedCalls handler(tool, table, 3, 1);
    handler.on_streamed_call(read("a", "echo a"));
    handler.on_streamed_call(read("a", "echo a"));  // the same call twice starts once
    EXPECT_EQ(table->size(), 1u);
    handler.on_streamed_call(read("b", "echo b"));
    handler.on_streamed_call(read("c", "echo c"));
    handler.on_streamed_call(read("d", "echo d"));  // beyond the capacity
    EXPECT_EQ(table->size(), 3u);
    // Taking an entry hands its task to the caller and frees its place in the table: three entries
    // become two.
    auto taken = table->take({"a", "echo a"});
    ASSERT_TRUE(taken);
    const auto outcome = rt.run(taken->task.join());
    ASSERT_TRUE(outcome.has_value());
    // There are two layers: the outer value says that the task itself ended normally, the inner
    // one that the command produced a result.
    ASSERT_TRUE(outcome->has_value());
    EXPECT_EQ((*outcome)->out.text(), "a\n");
    // Reaching the capacity only skips the call "d"; it does not count as having seen an
    // ineligible call.
    EXPECT_FALSE(table->ineligible_seen());
    // A write stops every further early start of the turn.
    handler.on_streamed_call(call_with(Json{{"command", "touch x"}}));
    EXPECT_TRUE(table->ineligible_seen());
    // Two of three places are in use, so "e" is held back by the flag and not by the capacity.
    handler.on_streamed_call(read("e", "echo e"));
    EXPECT_EQ(table->size(), 2u);
    join_all(*table);
    EXPECT_TRUE(table->closed());
}

// Covers the ways in which nothing may start: no capacity, no handler, or a closed table. It also
// shows that a started command stays owned by the table until it has been awaited.
TEST_F(EarlyStarts, ZeroCapacityAndRetiredEntries) {
    auto tool = make_tool();
    auto table = std::make_shared<EarlyCalls>();
    StreamedCalls none(tool, table, 0, 1);
    // With capacity 0 the call is not even examined, so a write leaves the ineligible flag unset.
    none.on_streamed_call(call_with(Json{{"command", "touch x"}}));
    EXPECT_FALSE(table->ineligible_seen());
    EXPECT_EQ(table->size(), 0u);

    StreamedCalls handler(tool, table, 2, 1);
    int activity = 0;
    // The hook reports activity for each streamed call, even when there is no handler to start it.
    // Two calls give an activity count of 2 but a single table entry.
    streamed_call_hook([&] { ++activity; }, &handler, read("a", "echo a"));
    streamed_call_hook([&] { ++activity; }, nullptr, read("b", "echo b"));
    EXPECT_EQ(activity, 2);
    EXPECT_EQ(table->size(), 1u);
    // Retired entries no longer count in size and can't be taken, so a later call can't pick up
    // their results. The table keeps their tasks, though, and drain still returns them.
    table->retire_all();
    EXPECT_EQ(table->size(), 0u);
    EXPECT_FALSE(table->take({"a", "echo a"}));
    // After close a perfectly eligible read is ignored, although both places are free.
    table->close();
    handler.on_streamed_call(read("c", "echo c"));
    EXPECT_EQ(table->size(), 0u);
    const auto left = table->drain();
    ASSERT_EQ(left.size(), 1u);  // the retired entry is still awaited
    ASSERT_TRUE(rt.run(left[0].task.join()).has_value());
}

// A policy that allows only commands starting with "cat".
class CatOnly final : public policy::evaluator::CommandPolicy {
  public:
    policy::evaluator::PolicyDecision evaluate(std::string_view command) const noexcept override {
        policy::evaluator::PolicyDecision d;
        // Only the prefix is compared, so "catalog" would be allowed as well. Other commands get
        // "ask", which is not a refusal but is still not enough for an early start.
        d.action = command.starts_with("cat") ? "allow" : "ask";
        return d;
    }
    std::optional<std::string> summary() const override { return std::nullopt; }
    bool hides_env(std::string_view) const override { return false; }
};

TEST_F(EarlyStarts, OnlyCommandsThePolicyAllowsStartEarly) {
    auto events = std::make_shared<events::SessionEvents>();
    // The policy is installed in the same SessionEvents object that make_tool passes to the
    // session, which is how the early start check comes to see it.
    events->policy.set(std::make_shared<CatOnly>());
    auto tool = make_tool(events);
    auto table = std::make_shared<EarlyCalls>();
    StreamedCalls handler(tool, table, 4, 1);
    handler.on_streamed_call(read("a", "cat /dev/null"));
    EXPECT_EQ(table->size(), 1u);
    // "echo b" is marked as an independent read and three places are still free, so only the
    // policy can hold it back. It sets the ineligible flag just as a write does, while the "cat"
    // already started stays in the table and is joined below.
    handler.on_streamed_call(read("b", "echo b"));
    EXPECT_TRUE(table->ineligible_seen());
    EXPECT_EQ(table->size(), 1u);
    join_all(*table);
}

}  // namespace
}  // namespace brelk::session::shell_tool
