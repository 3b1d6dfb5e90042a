// Hooks, host diagnostics, saved sessions and slash commands as the desktop
// reads them, and the hook rules the hook editor and the session tab apply.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <string>
#include <vector>

#include "brelk/desktop/hook_rules.hpp"
#include "brelk/desktop/tov_web_json_context.hpp"
#include "brelk/tov_contracts/automation_records.hpp"
#include "brelk/tov_contracts/command_reply.hpp"
#include "brelk/tov_contracts/project_view.hpp"
#include "parity.hpp"
#include "record_reads.hpp"

namespace brelk::desktop::hook_records_test {
namespace {

using namespace tov;
using testing::expect_parity;
using testing::read_ok;
using testing::reads;

SessionHookView hook(std::string id, std::string project, std::string name) {
    SessionHookView h;
    h.id = std::move(id);
    h.project = std::move(project);
    h.name = std::move(name);
    return h;
}

TEST(DesktopHookRecords, AHookFromItsThreeKeys) {
    const std::string written = TovWebJsonContext::Write(hook("h1", "/p", "Review"));
    EXPECT_EQ(
        written,
        R"({"id":"h1","project":"/p","name":"Review","event":"after_round","modelFilter":"","targetKind":"agent",)"
        R"("model":null,"prompt":"","permissionMode":"read_only","flowPath":"","maxIterations":3,"enabled":true,)"
        R"("lastOutcome":null,"lastRunUtc":null,"lastError":null})");
    for (const auto rules : {codec::Rules::desktop_commands(), codec::Rules::desktop_events()}) {
        const auto read =
            read_ok<SessionHookView>(R"({"Id":"h1","project":"/p","NAME":"Review"})", rules);
        EXPECT_EQ(read, hook("h1", "/p", "Review"));
        EXPECT_EQ(read_ok<SessionHookView>(written, rules), read);
    }
    // Present keys replace the defaults whatever their value.
    const auto set = read_ok<SessionHookView>(
        R"({"maxIterations":0,"enabled":false,"event":null,"lastRunUtc":"2025-03-01T10:00:00+02:00"})");
    EXPECT_EQ(set.max_iterations, 0);
    EXPECT_FALSE(set.enabled);
    EXPECT_EQ(set.event, "");  // null for a text is the empty text here
    EXPECT_EQ(set.last_run_utc,
              codec::UtcTime{std::chrono::sys_days{std::chrono::March / 1 / 2025} +
                             std::chrono::hours{8}});
    EXPECT_EQ(read_ok<SessionHookView>(R"({"maxIterations":"7"})").max_iterations, 7);
    EXPECT_FALSE((reads<SessionHookView>(R"({"maxIterations":2147483648})")));
    EXPECT_FALSE((reads<SessionHookView>(R"({"enabled":null})")));
}

TEST(DesktopHookRecords, TheSameInstantWithTwoOffsetsIsOneHook) {
    const auto a =
        read_ok<SessionHookView>(R"({"id":"h","lastRunUtc":"2025-03-01T10:00:00+02:00"})");
    const auto b =
        read_ok<SessionHookView>(R"({"id":"h","lastRunUtc":"2025-03-01T03:00:00-05:00"})");
    EXPECT_EQ(a, b);
}

TEST(DesktopHookRecords, PermissionModes) {
    for (const char* mode : {"read_only", "ask", "auto", "never"})
        EXPECT_TRUE(HookPermissionModes::IsValid(mode)) << mode;
    for (const char* mode : {"READ_ONLY", " ask", "readonly", "", "Never", "auto "})
        EXPECT_FALSE(HookPermissionModes::IsValid(mode)) << mode;
    EXPECT_FALSE(HookPermissionModes::IsValid(std::nullopt));
    EXPECT_EQ(
        HookPermissionModes::All,
        (std::array<std::string_view, 4>{HookPermissionModes::ReadOnly, HookPermissionModes::Auto,
                                         HookPermissionModes::Ask, HookPermissionModes::Never}));
    EXPECT_EQ(HookPermissionModes::ReadOnly, "read_only");
}

struct FilterCase {
    std::optional<std::string_view> filter;
    std::optional<ModelChoice> choice;
    bool matches;
};

TEST(DesktopHookRecords, ModelFilterTable) {
    const ModelChoice work_gpt{"Work", "gpt-5"};
    const ModelChoice no_provider{"", "gpt-5"};
    const std::vector<FilterCase> cases = {
        {std::nullopt, std::nullopt, true},
        {"", std::nullopt, true},
        {"  \t", std::nullopt, true},
        {"", work_gpt, true},
        {"gpt", std::nullopt, false},
        {"deepseek", ModelChoice{"DS", "DeepSeek-V3"}, true},
        {"wor", ModelChoice{"Work", "anything"}, true},
        {"work/gpt", work_gpt, true},
        {"work/gpt", no_provider, false},
        {"gpt*", work_gpt, true},
        {"gpt*", ModelChoice{"Work", "my-gpt-5"}, false},
        {"*gpt*", work_gpt, true},
        {"*gpt*", ModelChoice{"Work", "my-gpt-5"}, true},
        {"gpt?", ModelChoice{"Work", "gpt5"}, true},
        {"gpt?", work_gpt, false},
        {"*", ModelChoice{"Work", ""}, true},
        {"gpt-5.*", ModelChoice{"Work", "gpt-5.1"}, true},
        {"gpt-5.*", ModelChoice{"Work", "gpt-5x1"}, false},
        {"gpt+", ModelChoice{"Work", "gpt+"}, true},
        {"claude, gpt", work_gpt, true},
        {"claude; llama", work_gpt, false},
        {"WORK/*", work_gpt, true},
        // A filter of separators alone holds back no model, as on the host.
        {", ;", work_gpt, true},
        {"МАКС*", ModelChoice{"Work", "макс-2"}, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ModelFilterMatcher::Matches(c.filter, c.choice), c.matches)
            << (c.filter ? std::string(*c.filter) : "<none>") << " / "
            << (c.choice ? c.choice->provider + "/" + c.choice->model : "<no choice>");
        EXPECT_EQ(ModelFilterMatcher::Matches(c.filter, c.choice),
                  hooks::model_filter_matches(c.filter, c.choice));
    }
}

TEST(DesktopHookRecords, DiagnosticsSavedSessionsAndSlashCommands) {
    const auto event = read_ok<HostDiagnosticEvent>(
        R"({"id":"12","source":"HostFailure","category":"sqlite","operation":null,"exceptionType":"HostError"})");
    EXPECT_EQ(event, (HostDiagnosticEvent{12, "HostFailure", "sqlite", std::nullopt, "HostError"}));
    EXPECT_EQ(
        TovWebJsonContext::Write(event),
        R"({"id":12,"source":"HostFailure","category":"sqlite","operation":null,"exceptionType":"HostError"})");
    const auto bare = read_ok<HostDiagnosticEvent>(R"({"source":"HostStartup"})");
    EXPECT_EQ(bare.id, 0);
    EXPECT_FALSE(bare.operation);

    const auto saved = read_ok<SavedSession>(R"({"id":"s","project":"/p","title":"T"})");
    EXPECT_EQ(saved.preview, "");
    EXPECT_FALSE(saved.preview_outcome);
    EXPECT_FALSE(saved.last_activity_utc);
    EXPECT_FALSE(saved.archived);
    EXPECT_EQ(saved.score, 0);
    EXPECT_FALSE(saved.read_only_reason);
    EXPECT_EQ(
        TovWebJsonContext::Write(saved),
        R"({"id":"s","project":"/p","title":"T","lastActivityUtc":null,"archived":false,"previewOutcome":null,)"
        R"("preview":"","score":0,"readOnlyReason":null})");
    EXPECT_EQ(
        read_ok<SavedSession>(R"({"id":"s","project":"/p","title":"T","readOnlyReason":"gone"})")
            .read_only_reason,
        "gone");

    EXPECT_EQ(read_ok<SlashCommand>(R"({"name":"review"})"), (SlashCommand{"review", ""}));
    const auto reply = read_ok<CommandReply>(R"({"slashCommands":[],"history":null})");
    ASSERT_TRUE(reply.slash_commands);
    EXPECT_TRUE(reply.slash_commands->empty());
    EXPECT_FALSE(reply.history);
}

TEST(DesktopHookRecords, Parity) {
    auto full = hook("h1", "/home/u/p", "Review \u00e9");
    full.model_filter = "gpt*, claude";
    full.target_kind = "flow";
    full.model = ModelChoice{"Work", "gpt-5", "c1", "high"};
    full.prompt = "Check\nthe round";
    full.permission_mode = "never";
    full.flow_path = "/home/u/p/flows/review.brelkflow";
    full.max_iterations = 20;
    full.enabled = false;
    full.last_outcome = "feedback";
    full.last_run_utc =
        codec::UtcTime{std::chrono::seconds{1740816000} + std::chrono::nanoseconds{1234500}};
    full.last_error = "boom";
    expect_parity(full);
    expect_parity(hook("", "", ""));
    expect_parity(HostDiagnosticEvent{-1, "HostStorageRecovery", "io", "open feed", "HostError"});

    SavedSession saved;
    saved.id = "0123456789abcdef0123456789abcdef";
    saved.project = "/p";
    saved.title = "Title";
    saved.last_activity_utc = codec::UtcTime{std::chrono::seconds{1740816000}};
    saved.archived = true;
    saved.preview_outcome = "answer";
    saved.preview = "Preview text";
    saved.score = -3;
    expect_parity(saved);
    expect_parity(SlashCommand{"review", "Review the round"});
}

}  // namespace
}  // namespace brelk::desktop::hook_records_test
