// The command channel's reply reading and stop answers.
#include "brelk/desktop/tov_web_json_context.hpp"

#include <string>

#include "brelk/desktop/tov_text.hpp"
#include "brelk/tov_contracts/codec_fields.hpp"

namespace brelk::desktop {
namespace {

// The rows of a reply as feed rows: a second read of the body that skips
// every other part, so a failure names the row's place in the body.
struct ReplyRows {
    std::optional<std::vector<tov::FeedRow>> rows;
};

constexpr tov::codec::Field kReplyRowsFields[] = {tov::codec::field<&ReplyRows::rows>("rows")};
constexpr tov::codec::RecordSpec kReplyRowsSpec{"CommandReply", kReplyRowsFields};

Result<std::optional<std::vector<tov::FeedRow>>> read_rows(std::string_view body) {
    tov::codec::Reader r(body, TovWebJsonContext::kRules);
    ReplyRows read;
    if (!tov::codec::read_document(r, kReplyRowsSpec, &read))
        return fail(ErrorKind::Parse, r.message());
    return std::move(read.rows);
}

}  // namespace

Result<ReplyRead> TovWebJsonContext::ReadReply(std::string_view body) {
    auto reply = Read<tov::CommandReply>(body);
    if (!reply) return std::unexpected(std::move(reply.error()));
    if (!*reply) return fail(ErrorKind::Io, std::string(TovText::Get(tov_keys::EmptyHostResponse)));
    ReplyRead read{std::move(**reply), std::nullopt};
    if (read.reply.rows) {
        auto rows = read_rows(body);
        if (!rows) return std::unexpected(std::move(rows.error()));
        read.rows = std::move(*rows);
    }
    return read;
}

Result<std::vector<tov::FeedRow>> TovWebJsonContext::ReadRows(
    std::span<const tov::codec::RawJson> rows) {
    std::vector<tov::FeedRow> out;
    out.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        auto row = Read<tov::FeedRow>(rows[i].json);
        if (!row)
            return fail(ErrorKind::Parse,
                        "$.rows[" + std::to_string(i) + "]: " + row.error().message);
        if (!*row)
            return fail(ErrorKind::Parse,
                        "$.rows[" + std::to_string(i) + "]: a feed row is required.");
        out.push_back(std::move(**row));
    }
    return out;
}

Result<bool> TovWebJsonContext::StopStatus(int status, std::string_view reason) {
    if (status == 409) return false;
    if (status >= 200 && status <= 299) return true;
    std::string message =
        "Response status code does not indicate success: " + std::to_string(status);
    if (!reason.empty()) message += " (" + std::string(reason) + ")";
    return fail(ErrorKind::Io, message + ".");
}

}  // namespace brelk::desktop
