// Host write -> desktop read and desktop write -> host read give the same
// record: every record from its defaults, and fully set samples.
#include <gtest/gtest.h>

#include <chrono>

#include "brelk/tov_contracts/command_reply.hpp"
#include "brelk/tov_contracts/git_requests.hpp"
#include "brelk/tov_contracts/project_view.hpp"
#include "brelk/tov_contracts/requests.hpp"
#include "brelk/tov_contracts/tov_command.hpp"
#include "parity.hpp"

namespace brelk::desktop {
namespace {

using namespace tov;
using testing::expect_parity;
using testing::Parity;

// A time with a fraction in whole 100 ns.
codec::UtcTime at(long long seconds, long long ticks = 0) {
    return codec::UtcTime{std::chrono::seconds{seconds} + std::chrono::nanoseconds{ticks * 100}};
}

template <class... T>
void expect_default_parity() {
    (expect_parity(T{}), ...);
}

TEST(DesktopJsonParity, EveryRecordFromItsDefaults) {
    expect_default_parity<
        Attention, BoardEntry, BoardQuery, BoardWriteRequest, CommandFileChanges,
        CommandPolicyConfig, CommandPolicySnapshot, CommandReply, DraftAttachment, FileChange,
        FlowLogRow, FlowNodeOutputReply, FlowNodeSnapshot, FlowPortSnapshot, FlowRunView,
        FlowTriggerView, FlowValidationItem, GitActionRequest, GitActionResult,
        GitCleanArtifactsRequest, GitCommitDraft, GitCommitDraftRequest, GitCommitGroup,
        GitCommitItem, GitDiskEntry, GitDiskSummary, GitFileStatus, GitMergeRequest, GitMergeResult,
        GitProjectSummary, GitRemoveWorktreeRequest, GitRepoSnapshot, GitScratchCleanRequest,
        GitScratchCleanResult, GitSleepingBranch, GitWorktreeCreateRequest, GitWorktreeDetail,
        GitWorktreeOverlap, GitWorktreeOwner, GitWorktreeView, HostDiagnosticEvent, ModelChoice,
        ModelUsageRow, PeerMessage, PeerMessageQuery, PeerMessageRequest, PeerSessionInfo,
        PendingMessage, Permission, ProjectView, ProviderAccess, ProviderConnection, ProviderKind,
        ProviderModel, ProviderQuota, ProviderState, QueuedAttachment, QuotaLimit,
        RoleSkillResetRequest, RoleSkillView, RoleSkillWriteRequest, RoundFileChanges, SavedSession,
        ScratchSessionDiskUsage, SessionHookView, SessionTask, SessionView, SlashCommand,
        SourceUsageRow, StorageSummary, SubagentInfo, TerminalCreateRequest, TerminalSessionInfo,
        UsageBucket, UsageQuery, UsageReport, UsageSummary>();
    // The host only reads commands: its writer shows a secret as a flag.
    expect_parity(TovCommand{}, Parity::DesktopToHost);
}

SessionView full_session(const std::string& id) {
    SessionView v;
    v.id = id;
    v.project = "/home/u/p \"quoted\"";
    v.background_tasks = {{"t1", "make -j4"}, {"t2", "npm test"}};
    v.current_task = "do it";
    v.live_phase = "thinking";
    v.live_text = "l\u00e9t\U0001F600";
    v.live_reply = "<b>&'+`";
    v.live_chars = 12;
    v.last_activity_utc = at(1740816000, 1234567);
    v.last_step_utc = at(-86400LL * 365 * 200, 1);
    v.last_message_utc = at(1740816001);
    v.agent_id = "a";
    v.working_directory = "/home/u/p/w";
    v.flow_path = "f.flow";
    v.role = "routine";
    v.archive_transfer_pending = true;
    v.archived = true;
    v.has_history = true;
    v.needs_replay = true;
    v.unknown_cost = true;
    v.estimated_cost = true;
    v.title = "T\n\t";
    v.choice = ModelChoice{"openai", "gpt", "c1", "high"};
    v.next = ModelChoice{"anthropic", "claude", std::nullopt, std::nullopt};
    v.state = "running";
    v.error = "boom";
    v.failed_connection = "c1";
    v.failed_version = 9007199254740993;
    v.retry_message = PendingMessage{.key = "k",
                                     .text = "again",
                                     .attachments = {{"a.png", "h"}},
                                     .hook_id = "h",
                                     .hook_name = "lint",
                                     .hook_iteration = 2,
                                     .hook_max_iterations = 3,
                                     .hook_chain_id = "chain"};
    v.failed_row = 3;
    v.allow_always = true;
    v.count = 7;
    v.feed_revision = 42;
    v.context_used = 1000;
    v.observed_input_estimate = 5000000000;
    v.context_size = 200000;
    v.usage_input_tokens = 1;
    v.usage_cached_input_tokens = 2;
    v.usage_output_tokens = 3;
    v.usage_turns = 4;
    v.usage_cache_hit_turns = 5;
    v.cost = codec::Decimal::parse("0.1230");
    v.question = Permission{"q", "rm -r x", "/tmp", "remove", 4, "rule", false};
    v.finished = Attention{"/p", "s", 5, "end_turn", "T", "f.flow", "n"};
    v.pending = {PendingMessage{.key = "k2",
                                .text = "hi",
                                .system_instruction = true,
                                .scheduled = true,
                                .is_continuation = true,
                                .source_message_id = "m",
                                .already_in_feed = true}};
    v.hook_id = "h";
    v.active_hook_name = "lint";
    v.active_hook_iteration = 1;
    v.active_hook_max_iterations = 3;
    return v;
}

ProjectView full_project() {
    ProjectView p;
    p.revision = 77;
    p.sessions = {full_session("s1"), full_session("s2")};
    p.waiting = {Attention{"/p", "s1", 2, "permission", "T", std::nullopt, std::nullopt}};
    p.running = 1;
    p.asking = 1;
    ProviderState providers;
    providers.revision = 3;
    providers.context_cap = std::nullopt;
    ProviderConnection connection;
    connection.id = "c1";
    connection.access = ProviderAccess{"openai", "OpenAI", "https://api.example", "p", true, true};
    connection.models = {ProviderModel{"gpt", true, false, true, 128000, {"low", "high"}, "GPT"}};
    connection.quota = ProviderQuota{QuotaLimit{1, 2}, std::nullopt};
    connection.listed_count = 9;
    connection.status = "ok";
    connection.key_slot = "slot";
    connection.access_version = 4;
    providers.connections = {connection};
    providers.default_choice = ModelChoice{"openai", "gpt", "c1", std::nullopt};
    providers.plain_key_storage = true;
    p.providers = providers;
    p.project = "/p";
    p.project_trusted = true;
    p.host_version = "1.2.3";
    p.agent_version = "4.5.6";
    p.diagnostics = {HostDiagnosticEvent{1, "HostFailure", "io", "write", "HostError"}};
    p.active_rounds = {"s1", "s2"};
    FlowRunView run;
    run.run_id = "r";
    run.project = "/p";
    run.flow_path = "f.flow";
    run.state = "paused";
    run.flow_name = "F";
    run.trigger_id = "t";
    run.triggered_by_session = "s1";
    run.started_at = at(1740816000, 5);
    run.finished_at = at(1740816010);
    run.elapsed_ms = 10000;
    run.error = "e";
    run.failed_node_id = "n1";
    run.paused_node_id = "n2";
    run.paused_inputs = codec::TextMap{{"In", "1"}, {"a", "x"}};
    run.has_result = true;
    run.result_json = "{\"a\":1}";
    run.nodes = {FlowNodeSnapshot{"n1", "done", 5, std::nullopt},
                 FlowNodeSnapshot{"n2", "paused", std::nullopt, "x"}};
    run.breakpoints = {"n2"};
    run.log_count = 3;
    run.output_revision = 2;
    run.finished = Attention{"/p", "", 0, "flow_paused", std::nullopt, "f.flow", "n2"};
    p.flows = {run};
    FlowTriggerView trigger;
    trigger.id = "t";
    trigger.project = "/p";
    trigger.flow_path = "f.flow";
    trigger.kind = "timer";
    trigger.spec = "every 5m";
    trigger.next_run_utc = at(1740816300);
    trigger.last_error = "late";
    p.triggers = {trigger};
    SessionHookView hook;
    hook.id = "h";
    hook.project = "/p";
    hook.name = "lint";
    hook.model = ModelChoice{"openai", "gpt", std::nullopt, "low"};
    hook.last_run_utc = at(1740816000);
    p.hooks = {hook};
    p.automation_paused = true;
    p.usage_revision = 1;
    p.board_revision = 2;
    p.messages_revision = 3;
    p.git_revision = 4;
    p.git =
        GitProjectSummary{true, true, "main", "/p", 1, 2, 3, 4, 5, 6, 7, true, "apt install git"};
    p.git_commit_drafts = {GitCommitDraft{}};
    TerminalSessionInfo terminal;
    terminal.id = "term";
    terminal.project = "/p";
    terminal.working_directory = "/p";
    terminal.title = "bash";
    terminal.shell = "/bin/bash";
    terminal.pid = 99;
    terminal.cols = 120;
    terminal.rows = 32;
    terminal.running = true;
    terminal.exit_code = 0;
    terminal.created_utc = at(1740816000);
    p.terminals = {terminal};
    return p;
}

TEST(DesktopJsonParity, FullySetSessionAndProject) {
    expect_parity(full_session("s"));
    expect_parity(full_project());
}

TEST(DesktopJsonParity, FullySetCommand) {
    TovCommand c;
    c.project = "/p";
    c.action = "provider-save";
    c.attachments = {DraftAttachment{"a.txt", {'a', 'b', 'c', 0, 255}},
                     DraftAttachment{"empty", {}}};
    c.ancestry = {"s1", "s2"};
    c.log_level = "debug";
    c.session = "s1";
    c.text = "hello\u2028";
    c.key = "k";
    c.choice = ModelChoice{"openai", "gpt", "c1", "high"};
    c.access = ProviderAccess{"openai", "OpenAI", std::nullopt, std::nullopt, false, true};
    c.secret = SecretText("sk-\"secret\"");
    c.connection = "c1";
    c.all_projects = true;
    c.marked = true;
    c.context = 0;
    c.access_version = 5;
    c.offset = 10;
    c.limit = 20;
    c.flow_path = "f.flow";
    c.run_id = "r";
    c.node_id = "n";
    c.inputs = codec::TextMap{{"In", "1"}};
    c.variables = codec::TextMap{};
    c.breakpoints = std::vector<std::string>{"n"};
    c.trigger_source = "manual";
    c.trigger_id = "t";
    c.trigger = FlowTriggerView{};
    c.hook = SessionHookView{};
    c.hook_id = "h";
    c.enabled = false;
    c.wait = true;
    c.title = "T";
    c.usage_query = UsageQuery{};
    c.board_write = BoardWriteRequest{};
    c.board_query = BoardQuery{};
    c.entry_id = 12;
    c.peer_message = PeerMessageRequest{};
    c.peer_message_query = PeerMessageQuery{};
    c.wake_if_idle = true;
    c.working_directory = "/p/w";
    c.base_branch = "main";
    c.terminal_create = TerminalCreateRequest{};
    c.git_create_worktree = GitWorktreeCreateRequest{};
    c.git_merge = GitMergeRequest{};
    c.git_remove_worktree = GitRemoveWorktreeRequest{};
    c.git_clean_artifacts = GitCleanArtifactsRequest{};
    c.git_scratch_clean = GitScratchCleanRequest{};
    c.git_action = GitActionRequest{};
    c.git_commit_draft = GitCommitDraftRequest{};
    c.role_skill_write = RoleSkillWriteRequest{};
    c.role_skill_reset = RoleSkillResetRequest{};
    c.command_policy = CommandPolicyConfig::built_in();
    expect_parity(c, Parity::DesktopToHost);
}

TEST(DesktopJsonParity, FullySetReply) {
    CommandReply reply = CommandReply::success();
    reply.requires_model = true;
    reply.id = "0123456789abcdef0123456789abcdef";
    reply.error = "e";
    reply.title = "T";
    reply.storage = StorageSummary{10, 4, 3, 2, 1};
    reply.subagents = std::vector<SubagentInfo>{{"a1", "Helper", true}};
    reply.slash_commands = std::vector<SlashCommand>{{"/compact", "Compact the context"}};
    reply.history = std::vector<SavedSession>{
        {"s", "/p", "T", at(1740816000, 3), true, "end_turn", "\u2026", 3}};
    reply.rows = std::vector<codec::RawJson>{{R"({"row":0,"kind":"user"})"}, {"[1,2]"}};
    reply.view = full_project();
    reply.connections = full_project().providers;
    reply.catalog =
        std::vector<ProviderKind>{{"openai", "openai", "https://api.example", true, "ALT", "d", "L",
                                   "V", "gpt", "OPENAI_API_KEY", "env", "ALT_KEY", "E", true}};
    reply.outcome = "ok";
    reply.flow_run = full_project().flows[0];
    reply.flow_runs = full_project().flows;
    reply.flow_logs = std::vector<FlowLogRow>{{1, at(1740816000, 9999999), "info", "n", "started"}};
    reply.node_output = FlowNodeOutputReply{"n", "out", "err", {{"n", "result", "42"}}, "e"};
    reply.validation = std::vector<FlowValidationItem>{{"error", "E1", "n", "p", "bad"}};
    reply.flow_text = "{}";
    reply.flow_path = "/p/a.flow";
    reply.trigger = full_project().triggers[0];
    reply.hook = full_project().hooks[0];
    reply.hooks = full_project().hooks;
    UsageReport usage{.range = "30d", .bucket_granularity = "week"};
    usage.summary =
        UsageSummary{2, 1, 100, 40, 20, codec::Decimal::from_nanos(125'000'000), 1, 900, 1, 1};
    usage.timeline = {
        UsageBucket{at(1740787200), 2, 1, 100, 40, 20, codec::Decimal::from_nanos(1), 900}};
    usage.models = {ModelUsageRow{"openai", "gpt", 2, 1, 100, 40, 20,
                                  *codec::Decimal::parse("1.50"), 0, 900, at(1740816000)}};
    usage.sources = {SourceUsageRow{"hook", 1, 0, 10, 0, 5, codec::Decimal::from_nanos(-2)}};
    usage.available_providers = {"openai"};
    usage.available_models = {"gpt"};
    reply.usage = usage;
    reply.board_entry = BoardEntry{};
    reply.board_entries = std::vector<BoardEntry>{BoardEntry{}};
    reply.peer_message = PeerMessage{};
    reply.peer_messages = std::vector<PeerMessage>{};
    reply.peers = std::vector<PeerSessionInfo>{{"s", "T", "idle", "git", "task"}};
    reply.terminal = full_project().terminals[0];
    reply.terminals = full_project().terminals;
    reply.git_repo = GitRepoSnapshot{};
    reply.git_detail = GitWorktreeDetail{};
    reply.git_merge_result = GitMergeResult{};
    reply.git_action_result = GitActionResult{};
    reply.git_scratch_clean_result = GitScratchCleanResult{};
    reply.git_commit_draft = GitCommitDraft{};
    reply.role_skills = std::vector<RoleSkillView>{RoleSkillView{}};
    reply.role_skill = RoleSkillView{};
    reply.command_policy = CommandPolicySnapshot{
        CommandPolicyConfig::built_in(), CommandPolicyConfig{}, CommandPolicyConfig::built_in()};
    expect_parity(reply);
}

}  // namespace
}  // namespace brelk::desktop
