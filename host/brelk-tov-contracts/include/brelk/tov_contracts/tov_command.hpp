#pragma once

// The command envelope: the body of every POST /command, one flat set of
// optional arguments that the dispatcher picks from by `action`. Larger
// arguments are nested request records. Member initialisers are the defaults
// of a read that leaves the key out; no key is required.
//
//     auto command = TovCommand::deserialize(body);   // a failure is the reader's message
//     if (!command) return bad_request(command.error().message);
//     host_log::info("command " + command->action);    // never the whole record with its secret

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "brelk/common/error.hpp"
#include "brelk/tov_contracts/automation_records.hpp"
#include "brelk/tov_contracts/codec.hpp"
#include "brelk/tov_contracts/command_policy.hpp"
#include "brelk/tov_contracts/git_requests.hpp"
#include "brelk/tov_contracts/provider_records.hpp"
#include "brelk/tov_contracts/requests.hpp"
#include "brelk/tov_contracts/session_records.hpp"
#include "brelk/tov_contracts/verbs.hpp"

namespace brelk::tov {

// A secret carried by a command (a provider key). Its text is reached only
// through reveal(); every text form (stream output, the codec's writer, the
// command's debug text) shows only whether one is set.
class SecretText {
  public:
    SecretText() = default;
    explicit SecretText(std::string value) : value_(std::move(value)) {}

    bool has_value() const noexcept { return value_.has_value(); }
    // The secret itself; call only when has_value().
    const std::string& reveal() const { return *value_; }
    void reset() noexcept { value_.reset(); }

    friend bool operator==(const SecretText&, const SecretText&) = default;
    // "<set>" or "<none>".
    friend std::ostream& operator<<(std::ostream& out, const SecretText& secret);

  private:
    std::optional<std::string> value_;
};

// A text or null.
bool read_json(codec::Reader& r, SecretText& v);
// Only whether it is set, as a flag; the desktop's writer writes the text
// itself (or null), for the request body alone.
void write_json(codec::Writer& w, const SecretText& v);

struct TovCommand {
    std::string project;  // an absolute folder; the dispatcher refuses any other
    std::string action;   // the verb
    std::vector<DraftAttachment> attachments;
    std::vector<std::string> ancestry;  // session ids down to a subagent
    std::optional<std::string> log_level;
    std::optional<std::string> session;
    std::optional<std::string> text;
    std::optional<std::string> key;
    std::optional<ModelChoice> choice;
    std::optional<ProviderAccess> access;
    SecretText secret;
    std::optional<std::string> connection;
    bool all_projects = false;
    bool marked = false;
    std::optional<std::int32_t> context;
    std::optional<std::int64_t> access_version;
    std::int32_t offset = 0;
    std::int32_t limit = 50;
    std::optional<std::string> flow_path;
    std::optional<std::string> run_id;
    std::optional<std::string> node_id;
    std::optional<codec::TextMap> inputs;
    std::optional<codec::TextMap> variables;
    std::optional<std::vector<std::string>> breakpoints;
    std::optional<std::string> trigger_source;
    std::optional<std::string> trigger_id;
    std::optional<FlowTriggerView> trigger;
    std::optional<SessionHookView> hook;
    std::optional<std::string> hook_id;
    std::optional<bool> enabled;
    bool wait = false;
    // Set only by the host's own callers: a command read from a body never has it.
    bool system_instruction = false;
    std::optional<std::string> title;
    std::optional<UsageQuery> usage_query;
    std::optional<BoardWriteRequest> board_write;
    std::optional<BoardQuery> board_query;
    std::optional<std::int64_t> entry_id;
    std::optional<PeerMessageRequest> peer_message;
    std::optional<PeerMessageQuery> peer_message_query;
    bool wake_if_idle = false;
    std::optional<std::string> working_directory;
    std::optional<std::string> base_branch;
    std::optional<TerminalCreateRequest> terminal_create;
    std::optional<GitWorktreeCreateRequest> git_create_worktree;
    std::optional<GitMergeRequest> git_merge;
    std::optional<GitRemoveWorktreeRequest> git_remove_worktree;
    std::optional<GitCleanArtifactsRequest> git_clean_artifacts;
    std::optional<GitScratchCleanRequest> git_scratch_clean;
    std::optional<GitActionRequest> git_action;
    std::optional<GitCommitDraftRequest> git_commit_draft;
    std::optional<RoleSkillWriteRequest> role_skill_write;
    std::optional<RoleSkillResetRequest> role_skill_reset;
    std::optional<CommandPolicyConfig> command_policy;

    // Made, copied, moved, compared and destroyed in tov_command.cpp: done inline, a record this
    // size costs every source that passes one on seconds of compiling.
    TovCommand();
    TovCommand(const TovCommand&);
    TovCommand(TovCommand&&) noexcept;
    TovCommand& operator=(const TovCommand&);
    TovCommand& operator=(TovCommand&&) noexcept;
    ~TovCommand();

    // A command with nothing set (empty project and action, offset 0, limit
    // 50), for the host's own callers to fill in.
    static TovCommand empty() { return TovCommand{}; }
    // The desktop's command: a project folder (empty for the verbs of global
    // provider connections and of usage) and a verb, every other part at its
    // default. The verb's parts are set on the copy the caller makes.
    static TovCommand For(std::string project, std::string_view action) {
        TovCommand command;
        command.project = std::move(project);
        command.action = std::string(action);
        return command;
    }

    // Reads a request body; a "systemInstruction" key is skipped like any unknown one.
    static Result<TovCommand> deserialize(std::string_view body);

    // The record for logs and test output: its keys in order, the secret only
    // as whether it is set, attachments as names and sizes.
    std::string debug_text() const;
    friend std::ostream& operator<<(std::ostream& out, const TovCommand& command);

    friend bool operator==(const TovCommand&, const TovCommand&);
};

bool read_json(codec::Reader& r, TovCommand& v);
// Every key in table order (the desktop's request body); "systemInstruction" never.
void write_json(codec::Writer& w, const TovCommand& v);

}  // namespace brelk::tov
