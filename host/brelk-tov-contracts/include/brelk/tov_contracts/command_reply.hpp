#pragma once

// The answer to every POST /command: one record of 41 parts of which a verb
// fills the few that concern it. Every key is written; a part left empty is
// null, a filled list is written even when empty. `requiresModel` and
// `accepted` are never null.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brelk/common/error.hpp"
#include "brelk/tov_contracts/automation_records.hpp"
#include "brelk/tov_contracts/codec.hpp"
#include "brelk/tov_contracts/command_policy.hpp"
#include "brelk/tov_contracts/git_records.hpp"
#include "brelk/tov_contracts/project_records.hpp"
#include "brelk/tov_contracts/project_view.hpp"
#include "brelk/tov_contracts/provider_records.hpp"
#include "brelk/tov_contracts/usage_records.hpp"

namespace brelk::tov {

struct StorageSummary {
    std::int64_t total_bytes = 0;
    std::int64_t databases_bytes = 0;
    std::int64_t sessions_bytes = 0;
    std::int64_t temp_bytes = 0;
    std::int64_t reclaimed_bytes = 0;
    friend bool operator==(const StorageSummary&, const StorageSummary&) = default;
};

struct SubagentInfo {
    std::string id;
    std::string title;
    bool running = false;
    friend bool operator==(const SubagentInfo&, const SubagentInfo&) = default;
};

struct SlashCommand {
    std::string name;
    std::string description;
    friend bool operator==(const SlashCommand&, const SlashCommand&) = default;
};

// One hit of the session history search.
struct SavedSession {
    std::string id;
    std::string project;
    std::string title;
    std::optional<codec::UtcTime> last_activity_utc;
    bool archived = false;
    std::optional<std::string> preview_outcome;
    std::string preview;
    std::int32_t score = 0;
    // Why an archived session opens read-only (its folder went with its worktree); none
    // when it can be restored.
    std::optional<std::string> read_only_reason;
    friend bool operator==(const SavedSession&, const SavedSession&) = default;
};

// One entry of the provider catalogue.
struct ProviderKind {
    std::string preset;
    std::string kind;
    std::optional<std::string> address;
    bool parameter_is_address = false;
    std::optional<std::string> alternate_parameter_variable;
    std::optional<std::string> parameter_default;
    std::optional<std::string> parameter_label;
    std::optional<std::string> parameter_variable;
    std::optional<std::string> default_model;
    std::optional<std::string> key_variable;
    std::optional<std::string> found;
    std::optional<std::string> alternate_key_variable;
    std::optional<std::string> environment_key;
    bool lists_models = false;  // the desktop reads an absent key as true
    friend bool operator==(const ProviderKind&, const ProviderKind&) = default;
};

struct FlowLogRow {
    std::int64_t seq = 0;
    codec::UtcTime timestamp{};
    std::string level;
    std::optional<std::string> node_id;
    std::string message;
    friend bool operator==(const FlowLogRow&, const FlowLogRow&) = default;
};

struct FlowPortSnapshot {
    std::string node_id;
    std::string port;
    std::string value;
    friend bool operator==(const FlowPortSnapshot&, const FlowPortSnapshot&) = default;
};

struct FlowNodeOutputReply {
    std::string node_id;
    std::string stdout_text;  // key "stdout"
    std::string stderr_text;  // key "stderr"
    std::vector<FlowPortSnapshot> ports;
    std::optional<std::string> error;
    friend bool operator==(const FlowNodeOutputReply&, const FlowNodeOutputReply&) = default;
};

struct FlowValidationItem {
    std::string severity;
    std::string code;
    std::optional<std::string> node_id;
    std::optional<std::string> port;
    std::string message;
    friend bool operator==(const FlowValidationItem&, const FlowValidationItem&) = default;
};

// A session that peer messages can reach.
struct PeerSessionInfo {
    std::string id;
    std::string title;
    std::string state;
    std::optional<std::string> role;
    std::optional<std::string> current_task;
    friend bool operator==(const PeerSessionInfo&, const PeerSessionInfo&) = default;
};

struct CommandPolicySnapshot {
    CommandPolicyConfig global;
    std::optional<CommandPolicyConfig> project;  // the project's own document, when it has one
    CommandPolicyConfig effective;
    // The word the desktop maps to this platform's way of enforcing the policy.
    std::string platform_enforcement = "windows_guardrail";
    friend bool operator==(const CommandPolicySnapshot&, const CommandPolicySnapshot&) = default;
};

struct CommandReply {
    bool requires_model = false;
    bool accepted = false;
    std::optional<std::string> id;
    std::optional<std::string> error;  // in the reply language
    std::optional<std::string> title;
    std::optional<StorageSummary> storage;
    std::optional<std::vector<SubagentInfo>> subagents;
    std::optional<std::vector<SlashCommand>> slash_commands;
    std::optional<std::vector<SavedSession>> history;
    // Feed rows as the feed's own writer wrote them.
    std::optional<std::vector<codec::RawJson>> rows;
    std::optional<ProjectView> view;
    std::optional<ProviderState> connections;
    std::optional<std::vector<ProviderKind>> catalog;
    std::optional<std::string> outcome;
    std::optional<FlowRunView> flow_run;
    std::optional<std::vector<FlowRunView>> flow_runs;
    std::optional<std::vector<FlowLogRow>> flow_logs;
    std::optional<FlowNodeOutputReply> node_output;
    std::optional<std::vector<FlowValidationItem>> validation;
    std::optional<std::string> flow_text;
    std::optional<std::string> flow_path;
    std::optional<FlowTriggerView> trigger;
    std::optional<SessionHookView> hook;
    std::optional<std::vector<SessionHookView>> hooks;
    std::optional<UsageReport> usage;
    std::optional<BoardEntry> board_entry;
    std::optional<std::vector<BoardEntry>> board_entries;
    std::optional<PeerMessage> peer_message;
    std::optional<std::vector<PeerMessage>> peer_messages;
    std::optional<std::vector<PeerSessionInfo>> peers;
    std::optional<TerminalSessionInfo> terminal;
    std::optional<std::vector<TerminalSessionInfo>> terminals;
    std::optional<GitRepoSnapshot> git_repo;
    std::optional<GitWorktreeDetail> git_detail;
    std::optional<GitMergeResult> git_merge_result;
    std::optional<GitActionResult> git_action_result;
    std::optional<GitScratchCleanResult> git_scratch_clean_result;
    std::optional<GitCommitDraft> git_commit_draft;
    std::optional<std::vector<RoleSkillView>> role_skills;
    std::optional<RoleSkillView> role_skill;
    std::optional<CommandPolicySnapshot> command_policy;
    // This reply as JSON, when a verb kept it written from an earlier request whose
    // reply was the same: the host sends it as it stands. No field of its own; read
    // replies leave it empty.
    std::shared_ptr<const std::string> written;
    // A refusal made on the client's side for want of the host (no connection, or a command
    // that got no answer in time): the kind of the link's error, which tells it apart from the
    // host's own refusals whatever language its text is in. No field of its own; none in a reply
    // the host wrote.
    std::optional<ErrorKind> failure_kind;

    // Made, copied, moved, compared and destroyed in command_reply.cpp: done inline, a record
    // this size costs every source that passes one on seconds of compiling.
    CommandReply();
    CommandReply(const CommandReply&);
    CommandReply(CommandReply&&) noexcept;
    CommandReply& operator=(const CommandReply&);
    CommandReply& operator=(CommandReply&&) noexcept;
    ~CommandReply();

    // A refusal: `accepted` false and the text (and the kind, when the client made it).
    static CommandReply failure(std::string error, std::optional<ErrorKind> kind = std::nullopt);
    // A success: `accepted` true, `requiresModel` false, nothing else filled.
    static CommandReply success();

    void serialize(std::string& out) const;
    static Result<CommandReply> deserialize(std::string_view json);
    friend bool operator==(const CommandReply&, const CommandReply&);
};

bool read_json(codec::Reader& r, StorageSummary& v);
void write_json(codec::Writer& w, const StorageSummary& v);
bool read_json(codec::Reader& r, SubagentInfo& v);
void write_json(codec::Writer& w, const SubagentInfo& v);
bool read_json(codec::Reader& r, SlashCommand& v);
void write_json(codec::Writer& w, const SlashCommand& v);
bool read_json(codec::Reader& r, SavedSession& v);
void write_json(codec::Writer& w, const SavedSession& v);
bool read_json(codec::Reader& r, ProviderKind& v);
void write_json(codec::Writer& w, const ProviderKind& v);
bool read_json(codec::Reader& r, FlowLogRow& v);
void write_json(codec::Writer& w, const FlowLogRow& v);
bool read_json(codec::Reader& r, FlowPortSnapshot& v);
void write_json(codec::Writer& w, const FlowPortSnapshot& v);
bool read_json(codec::Reader& r, FlowNodeOutputReply& v);
void write_json(codec::Writer& w, const FlowNodeOutputReply& v);
bool read_json(codec::Reader& r, FlowValidationItem& v);
void write_json(codec::Writer& w, const FlowValidationItem& v);
bool read_json(codec::Reader& r, PeerSessionInfo& v);
void write_json(codec::Writer& w, const PeerSessionInfo& v);
bool read_json(codec::Reader& r, CommandPolicySnapshot& v);
void write_json(codec::Writer& w, const CommandPolicySnapshot& v);
bool read_json(codec::Reader& r, CommandReply& v);
void write_json(codec::Writer& w, const CommandReply& v);

}  // namespace brelk::tov
