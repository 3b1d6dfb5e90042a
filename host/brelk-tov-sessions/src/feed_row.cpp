#include "brelk/tov_sessions/feed_row.hpp"

#include <array>

#include "brelk/common/text.hpp"
#include "brelk/tov_contracts/codec_fields.hpp"

namespace brelk::sessions {
namespace codec = tov::codec;
using codec::field;
using codec::omit_when_empty;
using codec::required;

namespace {

constexpr std::array<std::string_view, 6> kKindNames = {"added", "modified", "deleted", "renamed", "copied", "conflicted"};
constexpr std::string_view kKindExpected = "a FileChangeKind number (0 to 255) or name";

constexpr codec::Field kImageFields[] = {
    field<&FeedImage::name>("name", required),
    field<&FeedImage::id>("id", required),
    field<&FeedImage::offset>("offset"),
};
constexpr codec::RecordSpec kImageSpec{"FeedImage", kImageFields};

constexpr codec::Field kFileChangeFields[] = {
    field<&FileChange::path>("path", required),
    field<&FileChange::added>("added"),
    field<&FileChange::removed>("removed"),
    field<&FileChange::lines>("lines"),
    field<&FileChange::kind>("kind", omit_when_empty),
    field<&FileChange::counts_unavailable>("countsUnavailable"),
};
constexpr codec::RecordSpec kFileChangeSpec{"FileChange", kFileChangeFields};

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

constexpr codec::Field kRowFields[] = {
    field<&FeedRow::kind>("kind", required),
    field<&FeedRow::text>("text"),
    field<&FeedRow::model>("model"),
    field<&FeedRow::scheduled>("scheduled", omit_when_empty),
    field<&FeedRow::system_instruction>("systemInstruction"),
    field<&FeedRow::is_background_task_notice>("isBackgroundTaskNotice", omit_when_empty),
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
    field<&FeedRow::hook_name>("hookName", omit_when_empty),
    field<&FeedRow::hook_iteration>("hookIteration", omit_when_empty),
    field<&FeedRow::hook_max_iterations>("hookMaxIterations", omit_when_empty),
};
constexpr codec::RecordSpec kRowSpec{"FeedRow", kRowFields};

}  // namespace

bool read_json(codec::Reader& r, FileChangeKind& v) {
    const auto kind = r.peek();
    if (!kind) return false;
    if (*kind == codec::ValueKind::string) {
        std::string name;
        if (!r.read_text(name)) return false;
        const std::string lowered = common::text::ascii_lower(name);
        for (std::size_t i = 0; i < kKindNames.size(); ++i) {
            if (lowered == kKindNames[i]) {
                v = static_cast<FileChangeKind>(i);
                return true;
            }
        }
        return r.fail("unknown FileChangeKind '" + lowered + "'");
    }
    if (*kind == codec::ValueKind::number) {
        std::int64_t number = 0;
        if (!r.read_integer(number, 0, 255, kKindExpected)) return false;
        if (number >= static_cast<std::int64_t>(kKindNames.size()))
            return r.fail("unknown FileChangeKind " + std::to_string(number));
        v = static_cast<FileChangeKind>(number);
        return true;
    }
    return r.fail_invalid_type(kKindExpected);
}

void write_json(codec::Writer& w, FileChangeKind v) { w.integer(static_cast<std::int64_t>(v)); }

BRELK_TOV_CODEC_NESTED(FeedImage, kImageSpec)
BRELK_TOV_CODEC_NESTED(FileChange, kFileChangeSpec)
BRELK_TOV_CODEC_NESTED(CommandFileChanges, kCommandChangesSpec)
BRELK_TOV_CODEC_NESTED(RoundFileChanges, kRoundChangesSpec)
BRELK_TOV_CODEC_RECORD(FeedRow, kRowSpec)

FeedRow FeedRow::make(std::string kind, std::string text, std::optional<std::string> status) {
    FeedRow row;
    row.kind = std::move(kind);
    row.text = std::move(text);
    row.status = std::move(status);
    return row;
}

std::vector<codec::RawJson> raw_rows(const std::vector<FeedRow>& rows) {
    std::vector<codec::RawJson> out;
    out.reserve(rows.size());
    for (const FeedRow& row : rows) {
        codec::RawJson raw;
        row.serialize(raw.json);
        out.push_back(std::move(raw));
    }
    return out;
}

}  // namespace brelk::sessions
