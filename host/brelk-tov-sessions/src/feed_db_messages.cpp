#include "brelk/tov_sessions/feed_db_messages.hpp"

#include "brelk/tov_contracts/states.hpp"
#include "brelk/tov_sessions/feed_row.hpp"

namespace brelk::sessions::feed_db {
namespace {

constexpr std::string_view kCreateIndex =
    "CREATE INDEX IF NOT EXISTS rows_search_user ON rows_search(id) WHERE kind = 'user'";

constexpr std::string_view kUserRows =
    "SELECT rows.payload FROM rows_search JOIN rows ON rows.id = rows_search.id "
    "WHERE rows_search.kind = 'user' ORDER BY rows_search.id DESC";

}  // namespace

Status ensure_user_row_index(sqlite::Connection& connection) {
    return connection.exec(kCreateIndex);
}

Result<std::vector<std::string>> user_message_ids(sqlite::Connection& connection) {
    auto st = connection.prepare(kUserRows);
    if (!st) return std::unexpected(st.error());
    std::vector<std::string> ids;
    for (;;) {
        const auto more = st->step();
        if (!more) return std::unexpected(more.error());
        if (!*more) return ids;
        // The payload decides, read as every reader of the feed reads it.
        auto row = FeedRow::deserialize(st->text(0));
        if (row && row->kind == tov::row_kind::user && row->key)
            ids.push_back(std::move(*row->key));
    }
}

}  // namespace brelk::sessions::feed_db
