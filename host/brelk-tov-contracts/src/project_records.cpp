// Field tables of the board, peer-message, terminal, role-skill and commit-draft records.
#include "brelk/tov_contracts/project_records.hpp"

#include "brelk/common/text.hpp"
#include "brelk/tov_contracts/codec_fields.hpp"

namespace brelk::tov {
namespace {

using codec::field;

// The key is spelled out next to the member pointer, so renaming a member leaves the stored name
// alone, while editing the string changes the format. hasDetail is an ordinary stored field, not
// computed from detail, so nothing in this table ties the two together.
constexpr codec::Field kBoardEntry[] = {
    field<&BoardEntry::id>("id"),
    field<&BoardEntry::project>("project"),
    field<&BoardEntry::kind>("kind"),
    field<&BoardEntry::summary>("summary"),
    field<&BoardEntry::detail>("detail"),
    field<&BoardEntry::has_detail>("hasDetail"),
    field<&BoardEntry::session_id>("sessionId"),
    field<&BoardEntry::author_title>("authorTitle"),
    field<&BoardEntry::author_model>("authorModel"),
    field<&BoardEntry::freshness>("freshness"),
    field<&BoardEntry::retracted>("retracted"),
    field<&BoardEntry::retracted_by>("retractedBy"),
    field<&BoardEntry::retract_reason>("retractReason"),
    field<&BoardEntry::retracted_utc>("retractedUtc"),
    field<&BoardEntry::created_utc>("createdUtc"),
};
// Changes just the instance it is handed. A BoardEntry built elsewhere in C++ keeps the initial
// value its own type gives it.
void desktop_defaults(BoardEntry& v) { v.freshness = "active"; }
constexpr codec::RecordSpec kBoardEntrySpec{"BoardEntry", kBoardEntry,
                                            codec::defaults<BoardEntry, &desktop_defaults>};

// isDirect is backed by the member function is_direct() and not by a data member, so no stored
// flag can disagree with toSessionId.
constexpr codec::Field kPeerMessage[] = {
    field<&PeerMessage::id>("id"),
    field<&PeerMessage::project>("project"),
    field<&PeerMessage::from_session_id>("fromSessionId"),
    field<&PeerMessage::body>("body"),
    field<&PeerMessage::from_title>("fromTitle"),
    field<&PeerMessage::to_session_id>("toSessionId"),
    field<&PeerMessage::to_title>("toTitle"),
    codec::computed<&PeerMessage::is_direct>("isDirect", codec::desktop_only),
    field<&PeerMessage::created_utc>("createdUtc"),
};
constexpr codec::RecordSpec kPeerMessageSpec{"PeerMessage", kPeerMessage};

constexpr codec::Field kTerminalSessionInfo[] = {
    field<&TerminalSessionInfo::id>("id"),
    field<&TerminalSessionInfo::project>("project"),
    field<&TerminalSessionInfo::working_directory>("workingDirectory"),
    field<&TerminalSessionInfo::title>("title"),
    field<&TerminalSessionInfo::shell>("shell"),
    field<&TerminalSessionInfo::pid>("pid"),
    field<&TerminalSessionInfo::cols>("cols"),
    field<&TerminalSessionInfo::rows>("rows"),
    field<&TerminalSessionInfo::running>("running"),
    field<&TerminalSessionInfo::exit_code>("exitCode"),
    field<&TerminalSessionInfo::created_utc>("createdUtc"),
};
// Another overload of the same name. The record type given to codec::defaults selects which one
// its address refers to, so each overload has to be declared before the spec that uses it.
void desktop_defaults(TerminalSessionInfo& v) {
    v.cols = 120;
    v.rows = 32;
}
constexpr codec::RecordSpec kTerminalSessionInfoSpec{
    "TerminalSessionInfo", kTerminalSessionInfo,
    codec::defaults<TerminalSessionInfo, &desktop_defaults>};

// content and defaultContent are carried side by side, so a reader can compare the two without
// fetching anything else.
constexpr codec::Field kRoleSkillView[] = {
    field<&RoleSkillView::role>("role"),
    field<&RoleSkillView::name>("name"),
    field<&RoleSkillView::description>("description"),
    field<&RoleSkillView::source>("source"),
    field<&RoleSkillView::relative_path>("relativePath"),
    field<&RoleSkillView::full_path>("fullPath"),
    field<&RoleSkillView::content>("content"),
    field<&RoleSkillView::default_content>("defaultContent"),
};
constexpr codec::RecordSpec kRoleSkillViewSpec{"RoleSkillView", kRoleSkillView};

constexpr codec::Field kGitCommitDraft[] = {
    field<&GitCommitDraft::worktree_path>("worktreePath"),
    field<&GitCommitDraft::title>("title"),
    field<&GitCommitDraft::description>("description"),
    field<&GitCommitDraft::revision>("revision"),
};
constexpr codec::RecordSpec kGitCommitDraftSpec{"GitCommitDraft", kGitCommitDraft};

}  // namespace

// An absent, empty or blank to_session_id counts as not direct, and to_title has no say. The
// presence test must come first, because dereferencing an empty optional is undefined.
bool PeerMessage::is_direct() const {
    return to_session_id && !common::text::is_blank(*to_session_id);
}

// A new record needs three pieces that agree: its field table, a spec naming that table, and a
// line here. These lines stand after the anonymous namespace because they use the specs defined in
// it.
BRELK_TOV_CODEC_RECORD(BoardEntry, kBoardEntrySpec)
BRELK_TOV_CODEC_RECORD(PeerMessage, kPeerMessageSpec)
BRELK_TOV_CODEC_RECORD(TerminalSessionInfo, kTerminalSessionInfoSpec)
BRELK_TOV_CODEC_RECORD(RoleSkillView, kRoleSkillViewSpec)
BRELK_TOV_CODEC_RECORD(GitCommitDraft, kGitCommitDraftSpec)

}  // namespace brelk::tov
