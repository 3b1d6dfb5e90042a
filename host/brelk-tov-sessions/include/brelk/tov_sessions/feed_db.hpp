#pragma once

// A session's feed database: feed.sqlite in the session folder, holding the
// rows as JSON (table `rows`), a revision counter that every row write raises
// (table `state`, kept by triggers), and a trigram full-text index over the
// rows' text and output (`rows_search` and `rows_fts`).
//
//     auto feed = feed_db::prepare_feed(folder, folder / feed_db::kDatabaseName, true, false);
//     if (!feed) report(feed.error().message);   // "Unsupported TOV feed version."
//
// prepare_feed creates a new database, upgrades an older one and migrates a
// legacy feed.jsonl, then reads the numbers the live handle needs; it keeps no
// connection. Every connection is used by one thread at a time.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "brelk/common/error.hpp"
#include "brelk/tov_sessions/feed_row.hpp"
#include "brelk/tov_sessions/sqlite.hpp"

namespace brelk::sessions::feed_db {

inline constexpr std::string_view kDatabaseName = "feed.sqlite";
inline constexpr std::string_view kLegacyName = "feed.jsonl";
inline constexpr int kSchemaVersion = 2;

// The last round that ended in error: the id of its end row and its user message.
struct FailedRound {
    std::int32_t end_row = 0;
    FeedRow user_row;

    friend bool operator==(const FailedRound&, const FailedRound&) = default;
};

struct PreparedFeed {
    std::int32_t next_index = 0;
    std::uint64_t revision = 0;
    std::optional<UtcTime> last_message_time;  // only when asked for and the feed has rows
    std::optional<FailedRound> failed_round;   // only when asked for and the feed has rows
};

// A connection to the feed database with its settings: read-write (created
// when missing, WAL) or read-only. Errors: "open feed db: <cause>" and
// "feed db pragma: <cause>".
Result<sqlite::Connection> open_connection(const std::filesystem::path& database, bool read_only);

// Opens, creates or upgrades the database and reads next index and revision,
// plus the extras asked for. Errors are the texts of the file system and of
// SQLite, "Unsupported TOV feed version.", "Invalid legacy feed row: <reason>"
// and "Invalid legacy feed index."; a failure leaves the database as it was.
Result<PreparedFeed> prepare_feed(const std::filesystem::path& folder,
                                  const std::filesystem::path& database, bool want_last_time,
                                  bool want_failed_round);

// The time of the newest agent or user row that has one, in UTC. Uses the
// given connection, else a read-only one of its own; every failure gives none.
std::optional<UtcTime> last_message_time(const std::filesystem::path& database,
                                         sqlite::Connection* connection);

// The last round when it ended in error (see FailedRound); with
// skip_error_ends, earlier error ends are passed over while looking for the
// round's user row. Every failure gives none.
std::optional<FailedRound> query_failed_round(const std::filesystem::path& database,
                                              bool skip_error_ends, sqlite::Connection* connection);

// Stores the row under its index in `rows` and `rows_search` through the
// connection's statement cache. The caller's transaction decides what stays.
// Each of the writes below also takes the row's payload as its caller wrote
// it (FeedRow::serialize), so that one written form serves twice.
Status write_row(sqlite::Connection& connection, const FeedRow& row);
Status write_row(sqlite::Connection& connection, const FeedRow& row, std::string_view payload);
// The row's payload as the writes store it.
std::string written_form(const FeedRow& row);

// The same row write for a transaction that takes many rows: the row goes to
// `rows` at once, its search entry waits on the connection until
// index_staged_rows moves every waiting entry into `rows_search` in one
// statement, so the full-text index takes the rows as one batch instead of
// one index update per row. Index the staged rows before the transaction
// commits; a rollback drops them with the rows.
Status stage_row(sqlite::Connection& connection, const FeedRow& row, std::string_view payload);
Status index_staged_rows(sqlite::Connection& connection);

// stage_row for a row whose index has no entry staged on the connection (an
// append): the search entry waits first, then the payload is stored, and a
// payload that cannot be stored takes its entry back, so a failed row leaves
// the transaction as it was without a savepoint of its own. True when the row
// was stored, false when it failed and was taken back; an error when the
// entry could not be taken back either (the transaction then holds an entry
// without its row and must be rolled back).
Result<bool> stage_new_row(sqlite::Connection& connection, const FeedRow& row,
                           std::string_view payload);

// How many segments of the full-text index are merged at once: every commit
// adds a segment, and each merge rewrites the entries of the rows it takes, so
// a wider merge rewrites each row fewer times while a search looks through a
// few more segments.
inline constexpr int kIndexMergeWidth = 16;
// How many bytes of new index entries a transaction holds in memory before
// writing them out as a segment: enough for a full group of the live handle
// (FeedDb::kMaxGroupRows rows of tool output), so a group makes one segment.
inline constexpr std::int64_t kIndexPendingBytes = 16 * 1024 * 1024;

// Sets the index of this database to merge kIndexMergeWidth segments at once
// and to hold kIndexPendingBytes of new entries (settings kept in the file),
// unless it already does. Run it inside a write transaction on a connection
// that writes many rows.
Status set_index_merging(sqlite::Connection& connection);

// The names of feed files in a folder: the database with its companions and
// the legacy feed files.
inline constexpr std::string_view kFeedFileNames[] = {
    "feed.jsonl",          "rows.idx",        "indexed",        "feed.sqlite",
    "feed.sqlite-journal", "feed.sqlite-wal", "feed.sqlite-shm"};

// Deletes the feed files (kFeedFileNames) directly in the folder, then the
// folder when nothing else is left in it. A missing folder, a link or anything
// but a directory is left alone; every file-system error is ignored.
void remove_feed_files(const std::filesystem::path& folder);

}  // namespace brelk::sessions::feed_db
