#pragma once

// The messages a feed holds the rows of, read from the stored rows themselves: a message
// taken long ago is found as surely as the last one.
//
//     (void)feed_db::ensure_user_row_index(connection);   // once per database
//     auto ids = feed_db::user_message_ids(connection);    // the keys of its "user" rows
//
// The user rows are reached through an index of their own (rows_search_user), so reading
// them costs the feed's user rows, not all its rows. A database without that index (one
// opened read-only, say) is read all the same, only slower.

#include <string>
#include <vector>

#include "brelk/common/error.hpp"
#include "brelk/tov_sessions/sqlite.hpp"

namespace brelk::sessions::feed_db {

// Gives the database the index of its user rows unless it has it.
Status ensure_user_row_index(sqlite::Connection& connection);

// The keys of the stored rows of kind "user" (each the id of the message the row shows), in
// the connection's view: its own open transaction counts once the search entries it staged
// are indexed (index_staged_rows). Rows without a key, or whose payload does not read, are
// left out. Errors are SQLite's.
Result<std::vector<std::string>> user_message_ids(sqlite::Connection& connection);

}  // namespace brelk::sessions::feed_db
