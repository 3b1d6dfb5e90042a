#pragma once

// The desktop's codec of the command channel (POST /command and the small
// request bodies): every record of the host's contracts, read and written
// under codec::Rules::desktop_commands(): keys in any letter case on read and
// camelCase in table order on write, integers and decimals also from JSON
// strings, nulls written, the desktop's escapes and date-time form, secrets
// written as their text (the body is for the transport only: never log it).
//
//     const std::string body = TovWebJsonContext::Write(tov::TovCommand::For(folder, "history"));
//     auto read = TovWebJsonContext::ReadReply(answer_body);
//     if (!read) fail(read.error().message);         // nothing of the reply is kept
//     else show(read->reply, read->rows);

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brelk/common/error.hpp"
#include "brelk/desktop/json_document.hpp"
#include "brelk/tov_contracts/codec.hpp"
#include "brelk/tov_contracts/command_reply.hpp"
#include "brelk/tov_contracts/feed_row.hpp"

namespace brelk::desktop {

// The answer to one command as the desktop reads it.
struct ReplyRead {
    tov::CommandReply reply;  // `rows` kept as the host wrote them
    // The reply's rows read as feed rows; none when the reply has no rows.
    std::optional<std::vector<tov::FeedRow>> rows;
};

class TovWebJsonContext {
  public:
    static constexpr tov::codec::Rules kRules = tov::codec::Rules::desktop_commands();

    // The text as one T: none for `null`, or the reader's failure; never a
    // partly filled record.
    template <class T>
    static Result<std::optional<T>> Read(std::string_view text) {
        return read_document<T>(text, kRules);
    }

    // The record as one compact JSON object.
    template <class T>
    static std::string Write(const T& value) {
        return write_document(value, kRules);
    }

    // The body of an answer to POST /command. A `null` body fails (Io) with
    // the interface text "EmptyHostResponse"; any part that fails to read,
    // one feed row included, fails the whole reply (Parse), and so does a
    // body over 64 MiB.
    static Result<ReplyRead> ReadReply(std::string_view body);

    // The rows of a reply (kept as the host wrote them) read as feed rows by the same rules
    // as the reply itself; the first row that fails to read fails them all (Parse), and a
    // null row is refused too.
    static Result<std::vector<tov::FeedRow>> ReadRows(std::span<const tov::codec::RawJson> rows);

    // What the status of an answer to POST /stop says: true when the host
    // stops (any 2xx), false when it is busy and stays up (409), otherwise a
    // failure naming the status (and the reason phrase, when given).
    static Result<bool> StopStatus(int status, std::string_view reason = {});
};

}  // namespace brelk::desktop
