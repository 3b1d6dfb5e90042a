// The records by name.
#include "record_table.hpp"

#include <algorithm>
#include <array>

#include "brelk/desktop/tov_web_json_context.hpp"
#include "brelk/tov_contracts/automation_records.hpp"
#include "brelk/tov_contracts/command_policy.hpp"
#include "brelk/tov_contracts/command_reply.hpp"
#include "brelk/tov_contracts/feed_row.hpp"
#include "brelk/tov_contracts/git_records.hpp"
#include "brelk/tov_contracts/git_requests.hpp"
#include "brelk/tov_contracts/project_records.hpp"
#include "brelk/tov_contracts/project_view.hpp"
#include "brelk/tov_contracts/provider_records.hpp"
#include "brelk/tov_contracts/requests.hpp"
#include "brelk/tov_contracts/session_records.hpp"
#include "brelk/tov_contracts/session_view.hpp"
#include "brelk/tov_contracts/tov_command.hpp"
#include "brelk/tov_contracts/usage_records.hpp"

namespace brelk::desktop::probe {
namespace {

// Turns a record's name into a function that parses a text as that record and writes it back. One
// template does the work for every type, and kRecords holds an instance of it per record under a
// common function pointer type, so callers need only the name or the whole list. The table is
// constant and built at compile time, and both lookups at the end hand out views into it, never
// copies.
template <class T>
Result<std::string> read_and_write(std::string_view text, tov::codec::Rules rules) {
    // The given rules steer the reading alone; the writer below takes none, so the same value
    // comes out alike whichever rules read it.
    auto value = read_document<T>(text, rules);
    if (!value) return std::unexpected(value.error());
    // A `null` document is a successful read with no record inside, so it must be caught before
    // the double dereference.
    if (!*value) return std::string("null");
    return TovWebJsonContext::Write(**value);
}

// Makes the name and the type from one token, so they cannot drift apart: FeedRow becomes the name
// "FeedRow" with read_and_write<tov::FeedRow>. The argument must therefore be a bare type name
// from tov, without a qualifier, and its header must be included above.
#define BRELK_PROBE_RECORD(Type) \
    RecordCodec { #Type, &read_and_write < tov::Type> }

// The array takes its size from the list, so adding a record is one more line. Callers of
// records() see this order. It is not alphabetical throughout, as CommandFileChanges comes after
// UsageSummary, so a binary search by name would miss entries.
constexpr std::array kRecords = {
    BRELK_PROBE_RECORD(Attention),
    BRELK_PROBE_RECORD(BoardEntry),
    BRELK_PROBE_RECORD(BoardQuery),
    BRELK_PROBE_RECORD(BoardWriteRequest),
    BRELK_PROBE_RECORD(CommandPolicyConfig),
    BRELK_PROBE_RECORD(CommandPolicySnapshot),
    BRELK_PROBE_RECORD(CommandReply),
    BRELK_PROBE_RECORD(CommandRule),
    BRELK_PROBE_RECORD(DraftAttachment),
    BRELK_PROBE_RECORD(FileChange),
    BRELK_PROBE_RECORD(FlowLogRow),
    BRELK_PROBE_RECORD(FlowNodeOutputReply),
    BRELK_PROBE_RECORD(FlowNodeSnapshot),
    BRELK_PROBE_RECORD(FlowPortSnapshot),
    BRELK_PROBE_RECORD(FlowRunView),
    BRELK_PROBE_RECORD(FlowTriggerView),
    BRELK_PROBE_RECORD(FlowValidationItem),
    BRELK_PROBE_RECORD(GitActionRequest),
    BRELK_PROBE_RECORD(GitActionResult),
    BRELK_PROBE_RECORD(GitCleanArtifactsRequest),
    BRELK_PROBE_RECORD(GitCommitDraft),
    BRELK_PROBE_RECORD(GitCommitDraftRequest),
    BRELK_PROBE_RECORD(GitCommitGroup),
    BRELK_PROBE_RECORD(GitCommitItem),
    BRELK_PROBE_RECORD(GitDiskEntry),
    BRELK_PROBE_RECORD(GitDiskSummary),
    BRELK_PROBE_RECORD(GitFileStatus),
    BRELK_PROBE_RECORD(GitMergeRequest),
    BRELK_PROBE_RECORD(GitMergeResult),
    BRELK_PROBE_RECORD(GitProjectSummary),
    BRELK_PROBE_RECORD(GitRemoveWorktreeRequest),
    BRELK_PROBE_RECORD(GitRepoSnapshot),
    BRELK_PROBE_RECORD(GitScratchCleanRequest),
    BRELK_PROBE_RECORD(GitScratchCleanResult),
    BRELK_PROBE_RECORD(GitSleepingBranch),
    BRELK_PROBE_RECORD(GitWorktreeCreateRequest),
    BRELK_PROBE_RECORD(GitWorktreeDetail),
    BRELK_PROBE_RECORD(GitWorktreeOverlap),
    BRELK_PROBE_RECORD(GitWorktreeOwner),
    BRELK_PROBE_RECORD(GitWorktreeView),
    BRELK_PROBE_RECORD(HostDiagnosticEvent),
    BRELK_PROBE_RECORD(ModelChoice),
    BRELK_PROBE_RECORD(ModelUsageRow),
    BRELK_PROBE_RECORD(PathRule),
    BRELK_PROBE_RECORD(PeerMessage),
    BRELK_PROBE_RECORD(PeerMessageQuery),
    BRELK_PROBE_RECORD(PeerMessageRequest),
    BRELK_PROBE_RECORD(PeerSessionInfo),
    BRELK_PROBE_RECORD(PendingMessage),
    BRELK_PROBE_RECORD(Permission),
    BRELK_PROBE_RECORD(ProjectView),
    BRELK_PROBE_RECORD(ProviderAccess),
    BRELK_PROBE_RECORD(ProviderConnection),
    BRELK_PROBE_RECORD(ProviderKind),
    BRELK_PROBE_RECORD(ProviderModel),
    BRELK_PROBE_RECORD(ProviderQuota),
    BRELK_PROBE_RECORD(ProviderState),
    BRELK_PROBE_RECORD(QueuedAttachment),
    BRELK_PROBE_RECORD(QuotaLimit),
    BRELK_PROBE_RECORD(RoleSkillResetRequest),
    BRELK_PROBE_RECORD(RoleSkillView),
    BRELK_PROBE_RECORD(RoleSkillWriteRequest),
    BRELK_PROBE_RECORD(SavedSession),
    BRELK_PROBE_RECORD(ScratchSessionDiskUsage),
    BRELK_PROBE_RECORD(SessionHookView),
    BRELK_PROBE_RECORD(SessionTask),
    BRELK_PROBE_RECORD(SessionView),
    BRELK_PROBE_RECORD(SlashCommand),
    BRELK_PROBE_RECORD(SourceUsageRow),
    BRELK_PROBE_RECORD(StopHostRequest),
    BRELK_PROBE_RECORD(StorageSummary),
    BRELK_PROBE_RECORD(SubagentInfo),
    BRELK_PROBE_RECORD(TerminalCreateRequest),
    BRELK_PROBE_RECORD(TerminalResizeRequest),
    BRELK_PROBE_RECORD(TerminalSessionInfo),
    BRELK_PROBE_RECORD(TovCommand),
    BRELK_PROBE_RECORD(UsageBucket),
    BRELK_PROBE_RECORD(UsageQuery),
    BRELK_PROBE_RECORD(UsageReport),
    BRELK_PROBE_RECORD(UsageSummary),
    BRELK_PROBE_RECORD(CommandFileChanges),
    BRELK_PROBE_RECORD(FeedImage),
    BRELK_PROBE_RECORD(FeedRow),
    BRELK_PROBE_RECORD(RoundFileChanges),
};

#undef BRELK_PROBE_RECORD

}  // namespace

// The span points at static storage and stays valid for the whole run.
std::span<const RecordCodec> records() { return kRecords; }

// The name must match exactly, case included. An unknown name gives nullptr, which the caller has
// to check before use.
const RecordCodec* find_record(std::string_view name) {
    const auto it = std::ranges::find(kRecords, name, &RecordCodec::name);
    // Turns the iterator into a plain pointer to the table's own element, which nobody has to
    // free.
    return it == kRecords.end() ? nullptr : &*it;
}

}  // namespace brelk::desktop::probe
