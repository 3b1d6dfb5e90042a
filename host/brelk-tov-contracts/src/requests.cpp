// Field tables of the board, peer-message, usage, terminal and host-stop requests.
#include "brelk/tov_contracts/requests.hpp"

#include "brelk/common/text.hpp"
#include "brelk/tov_contracts/codec_fields.hpp"
#include "brelk/tov_contracts/states.hpp"
#include "brelk/tov_contracts/vocabulary.hpp"

namespace brelk::tov {
namespace {

using codec::field;

// No row is marked required. An unknown kind or an empty summary is refused by normalized(), not
// by this table.
constexpr codec::Field kBoardWrite[] = {
    field<&BoardWriteRequest::kind>("kind"),
    field<&BoardWriteRequest::summary>("summary"),
    field<&BoardWriteRequest::detail>("detail"),
    field<&BoardWriteRequest::session_id>("sessionId"),
    field<&BoardWriteRequest::author_title>("authorTitle"),
    field<&BoardWriteRequest::author_model>("authorModel"),
};
constexpr codec::RecordSpec kBoardWriteSpec{"BoardWriteRequest", kBoardWrite};

constexpr codec::Field kBoardQuery[] = {
    field<&BoardQuery::kind>("kind"),
    field<&BoardQuery::pattern>("pattern"),
    field<&BoardQuery::after_id>("afterId"),
    field<&BoardQuery::limit>("limit"),
    field<&BoardQuery::include_detail>("includeDetail"),
    field<&BoardQuery::include_archive>("includeArchive"),
    field<&BoardQuery::include_retracted>("includeRetracted"),
    field<&BoardQuery::include_expired_claims>("includeExpiredClaims"),
};
constexpr codec::RecordSpec kBoardQuerySpec{"BoardQuery", kBoardQuery};

// Compared with the PeerMessage record, this has no id, project or createdUtc, so a sender cannot
// state them in the request.
constexpr codec::Field kPeerMessageRequest[] = {
    field<&PeerMessageRequest::body>("body"),
    field<&PeerMessageRequest::from_session_id>("fromSessionId"),
    field<&PeerMessageRequest::from_title>("fromTitle"),
    field<&PeerMessageRequest::to_session_id>("toSessionId"),
    field<&PeerMessageRequest::to_title>("toTitle"),
    field<&PeerMessageRequest::wake_if_idle>("wakeIfIdle"),
};
constexpr codec::RecordSpec kPeerMessageRequestSpec{"PeerMessageRequest", kPeerMessageRequest};

constexpr codec::Field kPeerMessageQuery[] = {
    field<&PeerMessageQuery::session_id>("sessionId"),
    field<&PeerMessageQuery::after_id>("afterId"),
    field<&PeerMessageQuery::direct_only>("directOnly"),
    field<&PeerMessageQuery::limit>("limit"),
};
constexpr codec::RecordSpec kPeerMessageQuerySpec{"PeerMessageQuery", kPeerMessageQuery};

// The time zone is given as an offset in minutes, so no daylight saving rules come with it.
constexpr codec::Field kUsageQuery[] = {
    field<&UsageQuery::range>("range"),
    field<&UsageQuery::project>("project"),
    field<&UsageQuery::provider>("provider"),
    field<&UsageQuery::model>("model"),
    field<&UsageQuery::source>("source"),
    field<&UsageQuery::time_zone_offset_minutes>("timeZoneOffsetMinutes"),
};
constexpr codec::RecordSpec kUsageQuerySpec{"UsageQuery", kUsageQuery};

constexpr codec::Field kTerminalCreate[] = {
    field<&TerminalCreateRequest::working_directory>("workingDirectory"),
    field<&TerminalCreateRequest::title>("title"),
    field<&TerminalCreateRequest::shell>("shell"),
    field<&TerminalCreateRequest::cols>("cols"),
    field<&TerminalCreateRequest::rows>("rows"),
};
constexpr codec::RecordSpec kTerminalCreateSpec{"TerminalCreateRequest", kTerminalCreate};

// Holds the new size alone; which terminal it applies to is not part of the record.
constexpr codec::Field kTerminalResize[] = {
    field<&TerminalResizeRequest::cols>("cols"),
    field<&TerminalResizeRequest::rows>("rows"),
};
constexpr codec::RecordSpec kTerminalResizeSpec{"TerminalResizeRequest", kTerminalResize};

constexpr codec::Field kStopHost[] = {
    field<&StopHostRequest::project>("project"),
    field<&StopHostRequest::only_idle>("onlyIdle"),
};
constexpr codec::RecordSpec kStopHostSpec{"StopHostRequest", kStopHost};

// Trimmed; none when blank.
std::optional<std::string> trimmed(const std::optional<std::string>& text) {
    // Absent and blank end up the same, so later code has one case to test: "  a " becomes "a",
    // and "   " becomes none.
    if (!text) return std::nullopt;
    const std::string_view t = common::text::trim(*text);
    if (t.empty()) return std::nullopt;
    // The trimmed view points into the argument, so it is copied into a string of its own.
    return std::string(t);
}

// Built from local::board_kinds on each call, so the error text follows the list when a kind is
// added. Kinds a, b and c read as "a, b, c".
std::string joined_board_kinds() {
    std::string out;
    for (const std::string_view kind : local::board_kinds) {
        if (!out.empty()) out += ", ";
        out += kind;
    }
    return out;
}

}  // namespace

// Returns a cleaned copy and leaves this request unchanged. The checks run in the order kind,
// empty summary, summary length, and the first failure is the only one reported.
Result<BoardWriteRequest> BoardWriteRequest::normalized() const {
    // The canonical spelling replaces the caller's, and the comparison with patch_summary below
    // depends on that.
    const auto canonical = local::parse_board_kind(kind);
    if (!canonical)
        return fail(ErrorKind::Input, "Invalid board entry kind '" + kind +
                                          "'. Valid kinds: " + joined_board_kinds() + ".");
    BoardWriteRequest out;
    out.kind = std::string(*canonical);
    // Trimming comes before both summary checks, so a summary of blanks counts as empty and
    // surrounding blanks do not use up the limit.
    out.summary = std::string(common::text::trim(summary));
    if (out.summary.empty()) return fail(ErrorKind::Input, "Board summary cannot be empty.");
    // A patch summary may be three times as long as the others. A summary of 101 characters passes
    // for that kind and is refused for the rest, where exactly 100 is still accepted.
    const std::size_t limit = out.kind == board_kind::patch_summary ? 300 : 100;
    // Counts characters and not bytes, so text outside ASCII is not penalised for its longer UTF-8
    // encoding.
    const std::size_t length = common::text::scalar_count(out.summary);
    if (length > limit)
        return fail(ErrorKind::Input, out.kind + " summary exceeds " + std::to_string(limit) +
                                          " characters (" + std::to_string(length) +
                                          "). Move long text into detail.");
    // The optional texts cannot fail the request: blank ones are dropped, and detail has no length
    // limit here, which is why the message above points to it.
    out.detail = trimmed(detail);
    out.session_id = trimmed(session_id);
    out.author_title = trimmed(author_title);
    out.author_model = trimmed(author_model);
    return out;
}

BRELK_TOV_CODEC_RECORD(BoardWriteRequest, kBoardWriteSpec)
BRELK_TOV_CODEC_RECORD(BoardQuery, kBoardQuerySpec)
BRELK_TOV_CODEC_RECORD(PeerMessageRequest, kPeerMessageRequestSpec)
BRELK_TOV_CODEC_RECORD(PeerMessageQuery, kPeerMessageQuerySpec)
BRELK_TOV_CODEC_RECORD(UsageQuery, kUsageQuerySpec)
BRELK_TOV_CODEC_RECORD(TerminalCreateRequest, kTerminalCreateSpec)
BRELK_TOV_CODEC_RECORD(TerminalResizeRequest, kTerminalResizeSpec)
BRELK_TOV_CODEC_RECORD(StopHostRequest, kStopHostSpec)

}  // namespace brelk::tov
