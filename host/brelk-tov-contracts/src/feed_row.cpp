// Field tables of the feed rows and the changed-file records.
#include "brelk/tov_contracts/feed_row.hpp"

#include <array>

#include "brelk/common/text.hpp"
#include "brelk/tov_contracts/codec_fields.hpp"
#include "brelk/tov_contracts/tov_keys.hpp"
#include "brelk/tov_contracts/tov_text.hpp"

namespace brelk::tov {
namespace {

using codec::desktop_omit_when_empty;
using codec::field;
using codec::omit_when_empty;
using codec::required;

// Written only when set, on both sides.
constexpr unsigned kOmitted = omit_when_empty | desktop_omit_when_empty;

// Maps feed rows and changed-file records to JSON through field tables, with a hand-written reader
// for the one field whose accepted forms depend on the reader's rules. A file change's kind is
// held as an optional number; under host rules it may arrive as a name or a number from 0 to 5,
// under desktop rules as any 32-bit integer. FileChangeKindText::Label turns that number into
// display text and has to cope with values outside the known kinds. raw_rows serializes whole rows
// into separate JSON fragments.
constexpr std::array<std::string_view, 6> kKindNames = {"added",   "modified", "deleted",
                                                        "renamed", "copied",   "conflicted"};
// Runs parallel to kKindNames: the position in both arrays is the kind number, so 3 is "renamed"
// and DiffFileRenamed. A new kind goes at the same position in both, and reordering would change
// the meaning of numbers already written.
constexpr std::array<tov_keys::Key<0>, 6> kKindKeys = {
    tov_keys::DiffFileAdded,   tov_keys::DiffFileModified, tov_keys::DiffFileDeleted,
    tov_keys::DiffFileRenamed, tov_keys::DiffFileCopied,   tov_keys::DiffFileConflicted};
constexpr std::string_view kKindExpected = "a FileChangeKind number (0 to 255) or name";

// The host's form: a number 0 to 5 or a kind's name.
bool read_host_kind(codec::Reader& r, std::int32_t& out) {
    const auto next = r.peek();
    if (!next) return false;
    if (*next == codec::ValueKind::string) {
        std::string name;
        if (!r.read_text(name)) return false;
        // Names match without regard to ASCII case, so "Renamed" also gives 3. The entries in
        // kKindNames must stay lower case or they could not match.
        const std::string lowered = common::text::ascii_lower(name);
        for (std::size_t i = 0; i < kKindNames.size(); ++i) {
            if (lowered == kKindNames[i]) {
                out = static_cast<std::int32_t>(i);
                return true;
            }
        }
        return r.fail("unknown FileChangeKind '" + lowered + "'");
    }
    if (*next == codec::ValueKind::number) {
        std::int64_t number = 0;
        // Two checks give two messages: 300 fails here against the expected form, while 6 passes
        // and is then refused as an unknown kind.
        if (!r.read_integer(number, 0, 255, kKindExpected)) return false;
        if (number >= static_cast<std::int64_t>(kKindNames.size()))
            return r.fail("unknown FileChangeKind " + std::to_string(number));
        out = static_cast<std::int32_t>(number);
        return true;
    }
    return r.fail_invalid_type(kKindExpected);
}

// "kind": null for none; the desktop takes any 32-bit integer (never from a string).
bool read_kind(codec::Reader& r, void* record) {
    // The record arrives untyped, so this reader is valid only in a table whose record is
    // FileChange.
    auto& kind = static_cast<FileChange*>(record)->kind;
    if (r.take_null()) {
        kind.reset();
        return true;
    }
    // take_null also returns false when the reader has failed, so the two cases must be told apart
    // before reading on.
    if (r.failed()) return false;
    std::int32_t value = 0;
    if (!(r.rules().desktop ? r.read_int32(value) : read_host_kind(r, value))) return false;
    // Assigned only after a successful read, so a failure leaves the earlier kind in place.
    kind = value;
    return true;
}

// Starts from the ordinary field entry and replaces only its read function; the key, the flags and
// the rest stay as field built them. Being consteval, it runs during compilation and can feed the
// constexpr table.
consteval codec::Field kind_field() {
    codec::Field f = field<&FileChange::kind>("kind", kOmitted | codec::enum_number);
    f.read = &read_kind;
    return f;
}

constexpr codec::Field kFileChangeFields[] = {
    field<&FileChange::path>("path", required),
    field<&FileChange::added>("added"),
    field<&FileChange::removed>("removed"),
    field<&FileChange::lines>("lines"),
    kind_field(),
    field<&FileChange::counts_unavailable>("countsUnavailable"),
};
constexpr codec::RecordSpec kFileChangeSpec{"FileChange", kFileChangeFields};

// Name and id are marked required, while offset is not.
constexpr codec::Field kImageFields[] = {
    field<&FeedImage::name>("name", required),
    field<&FeedImage::id>("id", required),
    field<&FeedImage::offset>("offset"),
};
constexpr codec::RecordSpec kImageSpec{"FeedImage", kImageFields};

constexpr codec::Field kCommandChangesFields[] = {
    field<&CommandFileChanges::call_id>("callId", required),
    field<&CommandFileChanges::command>("command", required),
    field<&CommandFileChanges::files>("files"),
};
constexpr codec::RecordSpec kCommandChangesSpec{"CommandFileChanges", kCommandChangesFields};

constexpr codec::Field kRoundChangesFields[] = {
    field<&RoundFileChanges::net>("net"),
    field<&RoundFileChanges::commands>("commands"),
    field<&RoundFileChanges::incomplete>("incomplete"),
};
constexpr codec::RecordSpec kRoundChangesSpec{"RoundFileChanges", kRoundChangesFields};

// Only kind is required, and here it is text, unlike the number in FileChange. The entries marked
// kOmitted are left out when unset under both rule sets; the other optional data has no such flag.
constexpr codec::Field kRowFields[] = {
    field<&FeedRow::kind>("kind", required),
    field<&FeedRow::text>("text"),
    field<&FeedRow::model>("model"),
    field<&FeedRow::scheduled>("scheduled", kOmitted),
    field<&FeedRow::system_instruction>("systemInstruction"),
    field<&FeedRow::is_background_task_notice>("isBackgroundTaskNotice", kOmitted),
    field<&FeedRow::timestamp>("timestamp"),
    field<&FeedRow::index>("index"),
    field<&FeedRow::key>("key"),
    field<&FeedRow::status>("status"),
    field<&FeedRow::output>("output"),
    field<&FeedRow::images>("images"),
    field<&FeedRow::changes>("changes"),
    field<&FeedRow::round_changes>("roundChanges"),
    field<&FeedRow::failed_connection>("failedConnection"),
    field<&FeedRow::failed_provider>("failedProvider"),
    field<&FeedRow::hook_name>("hookName", kOmitted),
    field<&FeedRow::hook_iteration>("hookIteration", kOmitted),
    field<&FeedRow::hook_max_iterations>("hookMaxIterations", kOmitted),
};
constexpr codec::RecordSpec kRowSpec{"FeedRow", kRowFields};

}  // namespace

std::optional<std::string> FileChangeKindText::Label(std::optional<std::int32_t> kind) {
    // The range check is needed because desktop rules let any 32-bit number through. A kind of -1
    // or 42 gives no label instead of indexing past the array.
    if (!kind || *kind < 0 || *kind >= static_cast<std::int32_t>(kKindKeys.size()))
        return std::nullopt;
    return tov_text::text(kKindKeys[static_cast<std::size_t>(*kind)].name);
}

BRELK_TOV_CODEC_RECORD(FileChange, kFileChangeSpec)
BRELK_TOV_CODEC_NESTED(FeedImage, kImageSpec)
BRELK_TOV_CODEC_NESTED(CommandFileChanges, kCommandChangesSpec)
BRELK_TOV_CODEC_NESTED(RoundFileChanges, kRoundChangesSpec)
BRELK_TOV_CODEC_RECORD(FeedRow, kRowSpec)

FeedRow FeedRow::make(std::string_view kind, std::string text, std::optional<std::string> status) {
    // Sets just the three given members and leaves the others at their defaults. kind is copied
    // into the row, so the caller's view need not outlive the call.
    FeedRow row;
    row.kind = std::string(kind);
    row.text = std::move(text);
    row.status = std::move(status);
    return row;
}

std::vector<codec::RawJson> raw_rows(const std::vector<FeedRow>& rows) {
    std::vector<codec::RawJson> out;
    out.reserve(rows.size());
    for (const FeedRow& row : rows) {
        // A fresh fragment for each row keeps their JSON apart. The output has one entry per row
        // in the same order, and no rows give an empty vector.
        codec::RawJson raw;
        row.serialize(raw.json);
        out.push_back(std::move(raw));
    }
    return out;
}

}  // namespace brelk::tov
