// Field tables of the command reply and of the records only replies carry.
#include "brelk/tov_contracts/command_reply.hpp"

#include "brelk/tov_contracts/codec_fields.hpp"

namespace brelk::tov {
namespace {

using codec::field;

// Describes the command reply, and the smaller records it can carry, as tables that tie members to
// JSON keys, and builds the two basic replies, failure and success. The inner records are bound to
// their specs by the NESTED macro and the reply itself by the RECORD macro, after all tables are
// defined. No field in these tables carries a flag, so none is marked as required or as left out
// when empty. Two records also attach a defaults function to their spec, for values that an absent
// key should leave behind.
constexpr codec::Field kStorageSummary[] = {
    field<&StorageSummary::total_bytes>("totalBytes"),
    field<&StorageSummary::databases_bytes>("databasesBytes"),
    field<&StorageSummary::sessions_bytes>("sessionsBytes"),
    field<&StorageSummary::temp_bytes>("tempBytes"),
    field<&StorageSummary::reclaimed_bytes>("reclaimedBytes"),
};
constexpr codec::RecordSpec kStorageSummarySpec{"StorageSummary", kStorageSummary};

constexpr codec::Field kSubagentInfo[] = {
    field<&SubagentInfo::id>("id"),
    field<&SubagentInfo::title>("title"),
    field<&SubagentInfo::running>("running"),
};
constexpr codec::RecordSpec kSubagentInfoSpec{"SubagentInfo", kSubagentInfo};

// The key strings are the contract with the other side and are independent of the C++ names:
// renaming a member leaves the JSON alone, while editing a string changes what is read and
// written.
constexpr codec::Field kSlashCommand[] = {
    field<&SlashCommand::name>("name"),
    field<&SlashCommand::description>("description"),
};
constexpr codec::RecordSpec kSlashCommandSpec{"SlashCommand", kSlashCommand};

constexpr codec::Field kSavedSession[] = {
    field<&SavedSession::id>("id"),
    field<&SavedSession::project>("project"),
    field<&SavedSession::title>("title"),
    field<&SavedSession::last_activity_utc>("lastActivityUtc"),
    field<&SavedSession::archived>("archived"),
    field<&SavedSession::preview_outcome>("previewOutcome"),
    field<&SavedSession::preview>("preview"),
    field<&SavedSession::score>("score"),
    field<&SavedSession::read_only_reason>("readOnlyReason"),
};
constexpr codec::RecordSpec kSavedSessionSpec{"SavedSession", kSavedSession};

using K = ProviderKind;
// A catalogue entry that does not say otherwise lists its models.
void desktop_defaults(ProviderKind& k) { k.lists_models = true; }
// Keys and members are paired by hand, and several members here have similar names. Swapping
// parameter_variable with alternate_parameter_variable, for instance, would still compile if their
// types match, so check each pair when editing.
constexpr codec::Field kProviderKind[] = {
    field<&K::preset>("preset"),
    field<&K::kind>("kind"),
    field<&K::address>("address"),
    field<&K::parameter_is_address>("parameterIsAddress"),
    field<&K::alternate_parameter_variable>("alternateParameterVariable"),
    field<&K::parameter_default>("parameterDefault"),
    field<&K::parameter_label>("parameterLabel"),
    field<&K::parameter_variable>("parameterVariable"),
    field<&K::default_model>("defaultModel"),
    field<&K::key_variable>("keyVariable"),
    field<&K::found>("found"),
    field<&K::alternate_key_variable>("alternateKeyVariable"),
    field<&K::environment_key>("environmentKey"),
    field<&K::lists_models>("listsModels"),
};
// The defaults function gives lists_models the value true for an entry whose JSON lacks
// listsModels. An explicit false in the JSON has to win over it, so the default belongs before the
// keys are read, not after.
constexpr codec::RecordSpec kProviderKindSpec{"ProviderKind", kProviderKind,
                                              codec::defaults<ProviderKind, &desktop_defaults>};

constexpr codec::Field kFlowLogRow[] = {
    field<&FlowLogRow::seq>("seq"),         field<&FlowLogRow::timestamp>("timestamp"),
    field<&FlowLogRow::level>("level"),     field<&FlowLogRow::node_id>("nodeId"),
    field<&FlowLogRow::message>("message"),
};
constexpr codec::RecordSpec kFlowLogRowSpec{"FlowLogRow", kFlowLogRow};

constexpr codec::Field kFlowPortSnapshot[] = {
    field<&FlowPortSnapshot::node_id>("nodeId"),
    field<&FlowPortSnapshot::port>("port"),
    field<&FlowPortSnapshot::value>("value"),
};
constexpr codec::RecordSpec kFlowPortSnapshotSpec{"FlowPortSnapshot", kFlowPortSnapshot};

// stdout and stderr are macros in the C standard library, so members with those bare names could
// be rewritten by the preprocessor. The JSON keys are string literals and are not affected by
// this.
constexpr codec::Field kFlowNodeOutputReply[] = {
    field<&FlowNodeOutputReply::node_id>("nodeId"),
    field<&FlowNodeOutputReply::stdout_text>("stdout"),
    field<&FlowNodeOutputReply::stderr_text>("stderr"),
    field<&FlowNodeOutputReply::ports>("ports"),
    field<&FlowNodeOutputReply::error>("error"),
};
constexpr codec::RecordSpec kFlowNodeOutputReplySpec{"FlowNodeOutputReply", kFlowNodeOutputReply};

constexpr codec::Field kFlowValidationItem[] = {
    field<&FlowValidationItem::severity>("severity"), field<&FlowValidationItem::code>("code"),
    field<&FlowValidationItem::node_id>("nodeId"),    field<&FlowValidationItem::port>("port"),
    field<&FlowValidationItem::message>("message"),
};
constexpr codec::RecordSpec kFlowValidationItemSpec{"FlowValidationItem", kFlowValidationItem};

constexpr codec::Field kPeerSessionInfo[] = {
    field<&PeerSessionInfo::id>("id"),
    field<&PeerSessionInfo::title>("title"),
    field<&PeerSessionInfo::state>("state"),
    field<&PeerSessionInfo::role>("role"),
    field<&PeerSessionInfo::current_task>("currentTask"),
};
constexpr codec::RecordSpec kPeerSessionInfoSpec{"PeerSessionInfo", kPeerSessionInfo};

// The desktop reads a snapshot without a platform word as having none.
void desktop_defaults(CommandPolicySnapshot& v) { v.platform_enforcement.clear(); }

constexpr codec::Field kCommandPolicySnapshot[] = {
    field<&CommandPolicySnapshot::global>("global"),
    field<&CommandPolicySnapshot::project>("project"),
    field<&CommandPolicySnapshot::effective>("effective"),
    field<&CommandPolicySnapshot::platform_enforcement>("platformEnforcement"),
};
// Two functions named desktop_defaults are visible by now. The record type given as the first
// argument selects the overload, so it must match the record this spec describes. The chosen one
// empties platform_enforcement, whatever value the member starts with.
constexpr codec::RecordSpec kCommandPolicySnapshotSpec{
    "CommandPolicySnapshot", kCommandPolicySnapshot,
    codec::defaults<CommandPolicySnapshot, &desktop_defaults>};

using R = CommandReply;
// One flat table serves the replies to all commands, with a key for each kind of result. Singular
// and plural keys, such as hook and hooks or flowRun and flowRuns, are separate members and not
// two spellings of one, so a new entry must point at the right one of the pair.
constexpr codec::Field kCommandReply[] = {
    field<&R::requires_model>("requiresModel"),
    field<&R::accepted>("accepted"),
    field<&R::id>("id"),
    field<&R::error>("error"),
    field<&R::title>("title"),
    field<&R::storage>("storage"),
    field<&R::subagents>("subagents"),
    field<&R::slash_commands>("slashCommands"),
    field<&R::history>("history"),
    field<&R::rows>("rows"),
    field<&R::view>("view"),
    field<&R::connections>("connections"),
    field<&R::catalog>("catalog"),
    field<&R::outcome>("outcome"),
    field<&R::flow_run>("flowRun"),
    field<&R::flow_runs>("flowRuns"),
    field<&R::flow_logs>("flowLogs"),
    field<&R::node_output>("nodeOutput"),
    field<&R::validation>("validation"),
    field<&R::flow_text>("flowText"),
    field<&R::flow_path>("flowPath"),
    field<&R::trigger>("trigger"),
    field<&R::hook>("hook"),
    field<&R::hooks>("hooks"),
    field<&R::usage>("usage"),
    field<&R::board_entry>("boardEntry"),
    field<&R::board_entries>("boardEntries"),
    field<&R::peer_message>("peerMessage"),
    field<&R::peer_messages>("peerMessages"),
    field<&R::peers>("peers"),
    field<&R::terminal>("terminal"),
    field<&R::terminals>("terminals"),
    field<&R::git_repo>("gitRepo"),
    field<&R::git_detail>("gitDetail"),
    field<&R::git_merge_result>("gitMergeResult"),
    field<&R::git_action_result>("gitActionResult"),
    field<&R::git_scratch_clean_result>("gitScratchCleanResult"),
    field<&R::git_commit_draft>("gitCommitDraft"),
    field<&R::role_skills>("roleSkills"),
    field<&R::role_skill>("roleSkill"),
    field<&R::command_policy>("commandPolicy"),
};
constexpr codec::RecordSpec kCommandReplySpec{"CommandReply", kCommandReply};
// Stops the build when a row is added or lost without this count being changed too. It counts
// table rows, not class members: a member added to CommandReply without a row still compiles and
// simply stays out of the JSON, as failure_kind does.
static_assert(std::size(kCommandReply) == 41);

}  // namespace

// The special members are defaulted here and not in the class body, so they are generated once, in
// this file, where the types of all members must be complete.
CommandReply::CommandReply() = default;
CommandReply::CommandReply(const CommandReply&) = default;
// The noexcept matters to containers: std::vector moves its elements when it grows only if the
// move cannot throw, and otherwise copies them where a copy exists. With this many members, such
// copies would be costly.
CommandReply::CommandReply(CommandReply&&) noexcept = default;
CommandReply& CommandReply::operator=(const CommandReply&) = default;
CommandReply& CommandReply::operator=(CommandReply&&) noexcept = default;
CommandReply::~CommandReply() = default;
// Compares every member, including failure_kind, which the field table leaves out. Two replies
// that produce the same JSON can therefore still compare unequal.
bool operator==(const CommandReply&, const CommandReply&) = default;

BRELK_TOV_CODEC_NESTED(StorageSummary, kStorageSummarySpec)
BRELK_TOV_CODEC_NESTED(SubagentInfo, kSubagentInfoSpec)
BRELK_TOV_CODEC_NESTED(SlashCommand, kSlashCommandSpec)
BRELK_TOV_CODEC_NESTED(SavedSession, kSavedSessionSpec)
BRELK_TOV_CODEC_NESTED(ProviderKind, kProviderKindSpec)
BRELK_TOV_CODEC_NESTED(FlowLogRow, kFlowLogRowSpec)
BRELK_TOV_CODEC_NESTED(FlowPortSnapshot, kFlowPortSnapshotSpec)
BRELK_TOV_CODEC_NESTED(FlowNodeOutputReply, kFlowNodeOutputReplySpec)
BRELK_TOV_CODEC_NESTED(FlowValidationItem, kFlowValidationItemSpec)
BRELK_TOV_CODEC_NESTED(PeerSessionInfo, kPeerSessionInfoSpec)
BRELK_TOV_CODEC_NESTED(CommandPolicySnapshot, kCommandPolicySnapshotSpec)
BRELK_TOV_CODEC_RECORD(CommandReply, kCommandReplySpec)

CommandReply CommandReply::failure(std::string error, std::optional<ErrorKind> kind) {
    // Leaves accepted at its initial value; of the two factories only success sets it.
    CommandReply reply;
    // error is taken by value and moved on, so a caller passing a temporary pays for no copy of
    // the text.
    reply.error = std::move(error);
    // The kind stays in the process: it has no row in kCommandReply, so a reply that is written
    // and read back keeps the error text but not this value. An empty optional means that the
    // failure has no known kind.
    reply.failure_kind = kind;
    return reply;
}

CommandReply CommandReply::success() {
    CommandReply reply;
    // A plain acknowledgement. Callers with a result to return can fill in the matching member on
    // the returned object.
    reply.accepted = true;
    return reply;
}

}  // namespace brelk::tov
