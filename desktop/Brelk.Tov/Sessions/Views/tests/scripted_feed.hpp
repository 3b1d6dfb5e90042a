#pragma once

// A session's feed as the host would page it, for the session view's tests and test tools.
//
//     std::vector<tov::FeedRow> feed{FeedRowAt(0, "user", "Fix it"), FeedRowAt(1, "agent",
//     "Done.")}; done(PageReply(feed, command));   // the rows the "page" command asks for

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "brelk/tov_contracts/command_reply.hpp"
#include "brelk/tov_contracts/feed_row.hpp"
#include "brelk/tov_contracts/tov_command.hpp"

namespace brelk::desktop::testing {

inline tov::FeedRow FeedRowAt(std::int32_t index, std::string kind, std::string text,
                              std::optional<std::string> status = std::nullopt) {
    tov::FeedRow row = tov::FeedRow::make(std::move(kind), std::move(text), std::move(status));
    row.index = index;
    return row;
}

// The host's reply to "page": the rows from the command's offset, at most its limit.
inline tov::CommandReply PageReply(const std::vector<tov::FeedRow>& feed,
                                   const tov::TovCommand& command) {
    tov::CommandReply reply = tov::CommandReply::success();
    std::vector<tov::FeedRow> rows;
    for (const auto& r : feed)
        if (r.index >= command.offset && r.index < command.offset + command.limit)
            rows.push_back(r);
    reply.rows = tov::raw_rows(rows);
    return reply;
}

}  // namespace brelk::desktop::testing
