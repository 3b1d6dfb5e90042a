/*
 * Keeps a feed's rows as JSON payloads in a SQLite database, with a derived search entry per row
 * and a trigram full-text index over those entries. prepare_feed first tries a read-only look at a
 * current database and otherwise creates, upgrades or migrates it in one transaction. The writers
 * upsert the payload and then either index the row at once (write_row) or park its entry in a temp
 * table (stage_row, stage_new_row) that index_staged_rows later empties into rows_search. Triggers
 * in the schema do the rest: they count revisions and carry changes of rows_search into the index.
 * Transactions around the row writers are the caller's task.
 */
#include "brelk/tov_sessions/feed_db.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <string>
#include <system_error>

#include "brelk/platform/fd_io.hpp"
#include "brelk/platform/private_dir.hpp"

namespace brelk::sessions::feed_db {
namespace fs = std::filesystem;
namespace {

// The negative cache_size is in KiB, so a connection's page cache is held to about 256 KiB. With
// WAL, synchronous=NORMAL does not sync at each commit: a power cut can lose the latest commits
// but does not corrupt the database.
constexpr std::string_view kReadWritePragmas =
    "PRAGMA journal_mode=WAL; PRAGMA temp_store=MEMORY; PRAGMA cache_size=-256; "
    "PRAGMA synchronous=NORMAL; PRAGMA busy_timeout=5000;";
// Leaves out journal_mode, because switching the journal writes to the database, and synchronous,
// which matters to writers alone.
constexpr std::string_view kReadOnlyPragmas =
    "PRAGMA temp_store=MEMORY; PRAGMA cache_size=-256; PRAGMA busy_timeout=5000;";

// Runs inside the creation transaction, user_version included, so a failure half-way leaves no
// partly built schema. An upsert that meets an existing id fires the UPDATE trigger and not the
// INSERT one, so each write of a row moves the revision by exactly one. rows_fts keeps no text of
// its own (content='rows_search'), which is why its 'delete' commands must be given the old text
// and output: other values would leave stale terms in the index.
constexpr std::string_view kCreateSchema =
    "CREATE TABLE rows (id INTEGER PRIMARY KEY, payload TEXT NOT NULL);"
    "CREATE TABLE state (revision INTEGER NOT NULL);"
    "INSERT INTO state VALUES (0);"
    "CREATE TRIGGER appended AFTER INSERT ON rows BEGIN UPDATE state SET revision=revision+1; END;"
    "CREATE TRIGGER patched AFTER UPDATE ON rows BEGIN UPDATE state SET revision=revision+1; END;"
    "CREATE TABLE rows_search (id INTEGER PRIMARY KEY, text TEXT NOT NULL DEFAULT '', "
    "output TEXT NOT NULL DEFAULT '', kind TEXT NOT NULL DEFAULT '', status TEXT);"
    "CREATE VIRTUAL TABLE rows_fts USING fts5(text, output, content='rows_search', "
    "content_rowid='id', "
    "tokenize='trigram');"
    "CREATE TRIGGER search_inserted AFTER INSERT ON rows_search BEGIN "
    "INSERT INTO rows_fts(rowid, text, output) VALUES (new.id, new.text, new.output); END;"
    "CREATE TRIGGER search_updated AFTER UPDATE ON rows_search BEGIN "
    "INSERT INTO rows_fts(rows_fts, rowid, text, output) VALUES ('delete', old.id, old.text, "
    "old.output); "
    "INSERT INTO rows_fts(rowid, text, output) VALUES (new.id, new.text, new.output); END;"
    "CREATE TRIGGER search_deleted AFTER DELETE ON rows_search BEGIN "
    "INSERT INTO rows_fts(rows_fts, rowid, text, output) VALUES ('delete', old.id, old.text, "
    "old.output); END;"
    "PRAGMA user_version=2;";

// Fills rows_search from the stored payloads before the triggers are made, then lets 'rebuild'
// index it all in one go. Each value is looked up under both key spellings, capitalised first: a
// payload with just "text" gives NULL for $.Text and falls to $.text. The closing '' satisfies the
// NOT NULL columns; status has no such fallback and may stay NULL.
constexpr std::string_view kUpgradeSchema =
    "CREATE TABLE IF NOT EXISTS rows_search (id INTEGER PRIMARY KEY, text TEXT NOT NULL DEFAULT "
    "'', "
    "output TEXT NOT NULL DEFAULT '', kind TEXT NOT NULL DEFAULT '', status TEXT);"
    "DELETE FROM rows_search;"
    "INSERT INTO rows_search(id, text, output, kind, status) SELECT id, "
    "coalesce(json_extract(payload,'$.Text'), json_extract(payload,'$.text'), ''), "
    "coalesce(json_extract(payload,'$.Output'), json_extract(payload,'$.output'), ''), "
    "coalesce(json_extract(payload,'$.Kind'), json_extract(payload,'$.kind'), ''), "
    "coalesce(json_extract(payload,'$.Status'), json_extract(payload,'$.status')) FROM rows;"
    "CREATE VIRTUAL TABLE IF NOT EXISTS rows_fts USING fts5(text, output, content='rows_search', "
    "content_rowid='id', tokenize='trigram');"
    "INSERT INTO rows_fts(rows_fts) VALUES('rebuild');"
    "CREATE TRIGGER IF NOT EXISTS search_inserted AFTER INSERT ON rows_search BEGIN "
    "INSERT INTO rows_fts(rowid, text, output) VALUES (new.id, new.text, new.output); END;"
    "CREATE TRIGGER IF NOT EXISTS search_updated AFTER UPDATE ON rows_search BEGIN "
    "INSERT INTO rows_fts(rows_fts, rowid, text, output) VALUES ('delete', old.id, old.text, "
    "old.output); "
    "INSERT INTO rows_fts(rowid, text, output) VALUES (new.id, new.text, new.output); END;"
    "CREATE TRIGGER IF NOT EXISTS search_deleted AFTER DELETE ON rows_search BEGIN "
    "INSERT INTO rows_fts(rows_fts, rowid, text, output) VALUES ('delete', old.id, old.text, "
    "old.output); END;"
    "PRAGMA user_version=2;";

// Rows with ids 0 to 4 give a next index of 5, an empty rows table gives 0. The outer FROM state
// means that no row comes back at all when state is empty, which read_counters reports as an
// error.
constexpr std::string_view kCounters =
    "SELECT (SELECT coalesce(max(id)+1,0) FROM rows), revision FROM state";

constexpr std::string_view kUpsertRow =
    "INSERT INTO rows(id,payload) VALUES (?1,?2) ON CONFLICT(id) DO UPDATE SET "
    "payload=excluded.payload";
// DO UPDATE rather than REPLACE matters here: REPLACE drops the old row without firing delete
// triggers unless recursive triggers are on, so the old text would stay in rows_fts.
constexpr std::string_view kUpsertSearch =
    "INSERT INTO rows_search(id,text,output,kind,status) VALUES (?1,?2,?3,?4,?5)\n"
    "ON CONFLICT(id) DO UPDATE SET text=excluded.text, output=excluded.output, kind=excluded.kind, "
    "status=excluded.status";

// Search entries of rows written in a longer transaction wait in a table of
// the connection's own (in memory) and reach rows_search in one statement.
constexpr std::string_view kCreateStaged =
    "CREATE TEMP TABLE IF NOT EXISTS staged_search (id INTEGER PRIMARY KEY, text TEXT NOT NULL, "
    "output TEXT NOT NULL, kind TEXT NOT NULL, status TEXT)";
// A row changed several times in one transaction keeps just its last entry here, so the costly
// trigram index sees it once.
constexpr std::string_view kStageSearch =
    "INSERT INTO temp.staged_search(id,text,output,kind,status) VALUES (?1,?2,?3,?4,?5)\n"
    "ON CONFLICT(id) DO UPDATE SET text=excluded.text, output=excluded.output, kind=excluded.kind, "
    "status=excluded.status";
// "WHERE true" keeps the upsert clause from reading as a join constraint.
constexpr std::string_view kIndexStaged =
    "INSERT INTO rows_search(id,text,output,kind,status) "
    "SELECT id,text,output,kind,status FROM temp.staged_search WHERE true\n"
    "ON CONFLICT(id) DO UPDATE SET text=excluded.text, output=excluded.output, kind=excluded.kind, "
    "status=excluded.status";
// Temp tables take part in the transaction too, so a rollback brings these entries back to what
// they were at its start.
constexpr std::string_view kClearStaged = "DELETE FROM temp.staged_search";
constexpr std::string_view kUnstage = "DELETE FROM temp.staged_search WHERE id = ?1";

// rows_fts_config is the table in which FTS5 itself stores its settings, as key and value.
constexpr std::string_view kIndexSetting = "SELECT v FROM rows_fts_config WHERE k = ?1";
// FTS5 takes commands as inserts into the column named like the table; the value of a setting goes
// into rank.
constexpr std::string_view kSetIndexSetting =
    "INSERT INTO rows_fts(rows_fts, rank) VALUES (?1, ?2)";

// Kind, status and timestamp of a stored payload, in either key spelling.
#define FEED_KIND(p) "coalesce(json_extract(" p ",'$.Kind'),json_extract(" p ",'$.kind'))"
#define FEED_STATUS(p) "coalesce(json_extract(" p ",'$.Status'),json_extract(" p ",'$.status'))"
#define FEED_TIME(p) "coalesce(json_extract(" p ",'$.Timestamp'),json_extract(" p ",'$.timestamp'))"

// Walks the primary key from the end and stops at the first agent or user row that has a
// timestamp, so newer rows without one are passed over.
constexpr std::string_view kLastMessageTime =
    "SELECT " FEED_TIME("payload") " FROM rows WHERE " FEED_KIND("payload") " IN ('agent','user') AND " FEED_TIME(
        "payload") " IS NOT NULL ORDER BY id DESC LIMIT 1";

// Finds a feed that ends in a failed round. With 7 user, 8 agent, 9 end/error, 10 model, the tail
// is 9 (model and effort rows do not count) and the result is id 9 with the payload of row 7. With
// 7 user, 8 end/error, 9 end/error, the nearest earlier row is the end at 8, so nothing is found
// unless ?1 is 1, which skips failed ends and reaches 7. IS 'error' instead of = keeps an end row
// without a status in play: = would yield NULL and filter it out.
constexpr std::string_view kFailedRound =
    "WITH tail AS (SELECT id, payload FROM rows WHERE " FEED_KIND("payload") " NOT IN ('model','effort') "
    "ORDER BY id DESC LIMIT 1), "
    "preceding AS (SELECT id, payload FROM rows WHERE id < (SELECT id FROM tail) AND " FEED_KIND(
        "payload") " IN ('user','end') AND NOT (?1 = 1 AND " FEED_KIND("payload") " = 'end' AND " FEED_STATUS(
        "payload") " IS 'error') ORDER BY id DESC LIMIT 1) "
    "SELECT tail.id, preceding.payload FROM tail, preceding WHERE " FEED_KIND("tail.payload") " = 'end' AND " FEED_STATUS(
        "tail.payload") " = 'error' AND " FEED_KIND("preceding.payload") " = 'user'";

#undef FEED_KIND
#undef FEED_STATUS
#undef FEED_TIME

Error io_error(std::string text) { return Error::io(std::move(text)); }

// Rolls back on scope exit unless committed.
class Transaction {
  public:
    // DEFERRED takes no lock yet; the first statement that reads or writes does.
    static Result<Transaction> begin(sqlite::Connection& connection) {
        if (auto ok = connection.exec("BEGIN DEFERRED"); !ok) return std::unexpected(ok.error());
        return Transaction(connection);
    }
    // Empties the source, so that one object alone is left to roll back.
    Transaction(Transaction&& other) noexcept
        : connection_(std::exchange(other.connection_, nullptr)) {}
    Transaction& operator=(Transaction&&) = delete;
    ~Transaction() {
        if (connection_ != nullptr) (void)connection_->exec("ROLLBACK");
    }
    // Lets go of the connection before COMMIT runs, so the destructor sends no ROLLBACK whatever
    // the outcome. Call it once: a second call would go through a null pointer.
    Status commit() {
        auto ok = std::exchange(connection_, nullptr)->exec("COMMIT");
        return ok;
    }

  private:
    explicit Transaction(sqlite::Connection& connection) : connection_(&connection) {}
    // Null once moved from or committed. It is a plain address, so the connection must stay in
    // place while the transaction is open.
    sqlite::Connection* connection_;
};

// Snapshot of the feed's two numbers: the id the next appended row gets, and the count of row
// writes kept by the triggers.
struct Counters {
    std::int32_t next_index = 0;
    std::uint64_t revision = 0;
};

// SQLite reports 0 for a database that never had a version set, which is how a file just created
// reaches the creation branch.
Result<std::int64_t> user_version(sqlite::Connection& connection) {
    auto st = connection.prepare("PRAGMA user_version");
    if (!st) return std::unexpected(st.error());
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return 0;
    return st->int64(0);
}

Result<Counters> read_counters(sqlite::Connection& connection) {
    auto st = connection.prepare(kCounters);
    if (!st) return std::unexpected(st.error());
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return fail(ErrorKind::Parse, "feed db: the state table is empty");
    const std::int64_t next = st->int64(0);
    // The index must fit 32 bits: a highest id of 2147483646 still passes with next = 2147483647,
    // one more is refused.
    if (next < 0 || next > std::numeric_limits<std::int32_t>::max())
        return fail(ErrorKind::Parse, "feed db: row index out of range");
    return Counters{static_cast<std::int32_t>(next), static_cast<std::uint64_t>(st->int64(1))};
}

// Reads feed.jsonl line by line into the open creation transaction.
Status migrate_legacy(sqlite::Connection& connection, const fs::path& legacy) {
    // An error return from here on leaves the creation transaction uncommitted, so neither the
    // schema nor rows read so far are kept.
    platform::UniqueFd fd(::open(legacy.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return fail(ErrorKind::Io, platform::system_error_text(errno));

    std::int32_t count = 0;
    std::string line;
    // Handles one complete line. Count is the number of distinct indexes so far, and a row may
    // either extend the feed or replace an earlier row: indexes 0, 1, 0 give two rows, with the
    // second 0 winning, while index 3 at count 2 would leave a gap and fails the migration.
    const auto take_line = [&]() -> Status {
        if (line == "\n") return {};
        auto row = FeedRow::deserialize(line);
        if (!row) return fail(ErrorKind::Parse, "Invalid legacy feed row: " + row.error().message);
        if (row->index < 0 || row->index > count)
            return fail(ErrorKind::Parse, "Invalid legacy feed index.");
        if (auto ok = write_row(connection, *row); !ok) return ok;
        if (row->index == count) ++count;
        return {};
    };

    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(ErrorKind::Io, platform::system_error_text(errno));
        }
        if (n == 0) break;
        std::string_view chunk(buffer, static_cast<std::size_t>(n));
        // A chunk may hold several lines, or a piece of one. The unfinished rest stays in line and
        // is completed by the next read, so a line can be longer than the buffer.
        while (!chunk.empty()) {
            const auto end = chunk.find('\n');
            if (end == std::string_view::npos) {
                line.append(chunk);
                break;
            }
            line.append(chunk.substr(0, end + 1));
            chunk.remove_prefix(end + 1);
            if (auto ok = take_line(); !ok) return ok;
            line.clear();
        }
    }
    // The last line may lack its newline; it is still a row.
    if (!line.empty()) return take_line();
    return {};
}

// The error_code overload answers false for a missing or unreachable path instead of throwing.
bool is_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// The fast path: a current database read without a write. Gives the open
// read-only connection with the counters, or nothing to go the long way.
std::optional<std::pair<sqlite::Connection, Counters>> try_read_current(const fs::path& database) {
    if (!is_file(database)) return std::nullopt;
    auto connection = open_connection(database, true);
    if (!connection) return std::nullopt;
    const auto version = user_version(*connection);
    // Older and newer versions both leave the fast path here; create_or_upgrade then tells them
    // apart and either upgrades or reports the error.
    if (!version || *version != kSchemaVersion) return std::nullopt;
    auto counters = read_counters(*connection);
    if (!counters) return std::nullopt;
    return std::pair{std::move(*connection), *counters};
}

// A folder that already exists is left as it is, permissions included.
Status ensure_folder(const fs::path& folder) {
    std::error_code ec;
    if (fs::is_directory(folder, ec)) return {};
    return platform::ensure_private_dir(folder);
}

// The long way: create, upgrade or migrate inside one transaction.
Result<std::pair<sqlite::Connection, Counters>> create_or_upgrade(const fs::path& folder,
                                                                  const fs::path& database) {
    if (auto ok = ensure_folder(folder); !ok) return std::unexpected(ok.error());
    auto connection = open_connection(database, false);
    if (!connection) return std::unexpected(connection.error());
    // Declared after the connection, so on an early return the rollback runs while the connection
    // is still alive.
    auto transaction = Transaction::begin(*connection);
    if (!transaction) return std::unexpected(transaction.error());

    // Asked again inside the transaction, because the fast path may have failed for another reason
    // than the version, or another connection may have finished the schema since. In that case the
    // current-version branch changes nothing.
    const auto version = user_version(*connection);
    if (!version) return std::unexpected(version.error());
    switch (*version) {
        case 0: {
            if (auto ok = connection->exec(kCreateSchema); !ok) return std::unexpected(ok.error());
            // The legacy file is imported just when the schema is first created; a database at
            // version 1 or later does not look at it. It is read and left in place.
            const fs::path legacy = folder / kLegacyName;
            if (is_file(legacy)) {
                if (auto ok = migrate_legacy(*connection, legacy); !ok)
                    return std::unexpected(ok.error());
            }
            break;
        }
        case 1:
            if (auto ok = connection->exec(kUpgradeSchema); !ok) return std::unexpected(ok.error());
            break;
        case kSchemaVersion:
            break;
        default:
            // No schema is touched for an unknown version, and the open transaction rolls back.
            return fail(ErrorKind::Unsupported, "Unsupported TOV feed version.");
    }
    // Read before the commit, so the numbers include migrated rows and no other writer can have
    // slipped in between.
    auto counters = read_counters(*connection);
    if (!counters) return std::unexpected(counters.error());
    // Commit has to come before the move below: until then the transaction points at this
    // connection object.
    if (auto ok = transaction->commit(); !ok) return std::unexpected(ok.error());
    return std::pair{std::move(*connection), *counters};
}

// A given connection, or a read-only one held in `own`.
sqlite::Connection* reader_for(const fs::path& database, sqlite::Connection* given,
                               std::optional<sqlite::Connection>& own) {
    // The returned pointer may lead into `own`, so the caller has to keep `own` alive as long as
    // it uses the connection. Null means the database could not be opened.
    if (given != nullptr) return given;
    auto opened = open_connection(database, true);
    if (!opened) return nullptr;
    own.emplace(std::move(*opened));
    return &*own;
}

}  // namespace

// NOMUTEX switches off SQLite's own locking of the connection, so two threads must not use one at
// the same time; the callers have to see to that.
Result<sqlite::Connection> open_connection(const fs::path& database, bool read_only) {
    int flags = SQLITE_OPEN_NOMUTEX;
    if (read_only) {
        flags |= SQLITE_OPEN_READONLY;
    } else {
        // The file is created by hand first because SQLite would choose the mode itself. An
        // existing file keeps its mode, as O_CREAT applies 0600 to new files alone. The outcome is
        // not checked: if creation fails, the open below gives the error.
        flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
        // A new database file is private from its first byte; SQLite gives its
        // WAL and shared-memory files the same mode.
        platform::UniqueFd created(::open(database.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600));
    }
    auto connection = sqlite::Connection::open(database, flags);
    if (!connection)
        return std::unexpected(io_error("open feed db: " + connection.error().message));
    // Apart from the journal mode these settings belong to the connection and not to the file, so
    // they are applied at each open.
    if (auto ok = connection->exec(read_only ? kReadOnlyPragmas : kReadWritePragmas); !ok)
        return std::unexpected(io_error("feed db pragma: " + ok.error().message));
    return connection;
}

// An error means that the feed's counters could not be had. The two optional answers are weaker:
// if their queries fail, the fields simply stay empty.
Result<PreparedFeed> prepare_feed(const fs::path& folder, const fs::path& database,
                                  bool want_last_time, bool want_failed_round) {
    auto opened = try_read_current(database);
    if (!opened) {
        auto created = create_or_upgrade(folder, database);
        if (!created) return std::unexpected(created.error());
        opened.emplace(std::move(*created));
    }
    // References into `opened`; the same connection then serves both queries, which saves opening
    // the database again.
    auto& [connection, counters] = *opened;
    PreparedFeed feed{counters.next_index, counters.revision, std::nullopt, std::nullopt};
    if (want_last_time && feed.next_index > 0)
        feed.last_message_time = last_message_time(database, &connection);
    if (want_failed_round && feed.next_index > 0)
        feed.failed_round = query_failed_round(database, false, &connection);
    return feed;
}

// Empty stands for no such message as well as for a failed read or an unparsable time.
std::optional<UtcTime> last_message_time(const fs::path& database, sqlite::Connection* connection) {
    std::optional<sqlite::Connection> own;
    sqlite::Connection* db = reader_for(database, connection, own);
    if (db == nullptr) return std::nullopt;
    auto st = db->prepare(kLastMessageTime);
    if (!st) return std::nullopt;
    const auto row = st->step();
    if (!row || !*row) return std::nullopt;
    return tov::codec::parse_time(st->text(0));
}

std::optional<FailedRound> query_failed_round(const fs::path& database, bool skip_error_ends,
                                              sqlite::Connection* connection) {
    std::optional<sqlite::Connection> own;
    sqlite::Connection* db = reader_for(database, connection, own);
    if (db == nullptr) return std::nullopt;
    auto st = db->prepare(kFailedRound);
    // The flag becomes ?1 of the query: 1 lets the search for the user row pass over earlier
    // failed ends.
    if (!st || !st->bind(1, std::int64_t{skip_error_ends ? 1 : 0})) return std::nullopt;
    const auto row = st->step();
    if (!row || !*row) return std::nullopt;
    const std::int64_t end_row = st->int64(0);
    // Ids are 64-bit in SQLite, while FailedRound carries a 32-bit one; a value outside that range
    // counts as no result.
    if (end_row < 0 || end_row > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
    auto user_row = FeedRow::deserialize(st->text(1));
    if (!user_row) return std::nullopt;
    return FailedRound{static_cast<std::int32_t>(end_row), std::move(*user_row)};
}

namespace {

// The row's JSON is bound as it was written, without a copy; the statement
// is reset before the text goes.
Status upsert_payload(sqlite::Connection& connection, const FeedRow& row,
                      std::string_view payload) {
    auto upsert = connection.cached(kUpsertRow);
    if (!upsert) return std::unexpected(upsert.error());
    if (auto ok = upsert->bind(1, std::int64_t{row.index}); !ok) return ok;
    if (auto ok = upsert->bind_borrowed(2, payload); !ok) return ok;
    return upsert->run();
}

// Runs one of the two search-entry upserts (rows_search or the staging
// table); the row's texts are bound without copies and outlive the run.
Status upsert_search(sqlite::Statement& search, const FeedRow& row) {
    if (auto ok = search.bind(1, std::int64_t{row.index}); !ok) return ok;
    if (auto ok = search.bind_borrowed(2, row.text); !ok) return ok;
    if (auto ok = search.bind_borrowed(
            3, row.output ? std::string_view(*row.output) : std::string_view());
        !ok)
        return ok;
    if (auto ok = search.bind_borrowed(4, row.kind); !ok) return ok;
    if (auto ok = search.bind_borrowed_or_null(5, row.status); !ok) return ok;
    return search.run();
}

// The staging upsert, with the connection's staging table made on first use.
Result<sqlite::Statement> staging(sqlite::Connection& connection) {
    // Preparing the statement fails as long as the temp table is missing, so the failure itself
    // serves as the test, and later rows cost no extra CREATE.
    auto staged = connection.cached(kStageSearch);
    if (staged) return staged;
    // The first staged row of this connection makes its staging table.
    if (auto ok = connection.exec(kCreateStaged); !ok) return std::unexpected(ok.error());
    return connection.cached(kStageSearch);
}

}  // namespace

// The one place that turns a row into its stored text. Callers that need the text elsewhere too
// serialize once and hand it to the writers as payload.
std::string written_form(const FeedRow& row) {
    std::string payload;
    payload.reserve(128);
    row.serialize(payload);
    return payload;
}

Status write_row(sqlite::Connection& connection, const FeedRow& row) {
    return write_row(connection, row, written_form(row));
}

// Two upserts, the payload first and then the search entry, whose triggers update the full-text
// index at once. The caller must hold a transaction, or a failure of the second would leave a row
// that search does not know or knows by its old text.
Status write_row(sqlite::Connection& connection, const FeedRow& row, std::string_view payload) {
    if (auto ok = upsert_payload(connection, row, payload); !ok) return ok;
    auto search = connection.cached(kUpsertSearch);
    if (!search) return std::unexpected(search.error());
    return upsert_search(*search, row);
}

// Like write_row, but the search entry waits in the staging table. A failure after the payload was
// written is not undone here, so the caller sets a savepoint around it and must run
// index_staged_rows before committing.
Status stage_row(sqlite::Connection& connection, const FeedRow& row, std::string_view payload) {
    if (auto ok = upsert_payload(connection, row, payload); !ok) return ok;
    auto staged = staging(connection);
    if (!staged) return std::unexpected(staged.error());
    return upsert_search(*staged, row);
}

// Avoids a savepoint by order: the entry is staged first, the payload comes last. True means
// stored; false means nothing of the row remains and the transaction can go on; an error means the
// staged entry could not be removed, so the whole transaction has to be rolled back. Use it for an
// index that has nothing staged yet, because the undo deletes the entry and cannot bring back an
// earlier one.
Result<bool> stage_new_row(sqlite::Connection& connection, const FeedRow& row,
                           std::string_view payload) {
    {
        // A statement that fails changes nothing.
        auto staged = staging(connection);
        if (!staged || !upsert_search(*staged, row)) return false;
    }
    auto stored = upsert_payload(connection, row, payload);
    if (stored) return true;
    auto undo = connection.cached(kUnstage);
    const bool taken_back = undo && undo->bind(1, std::int64_t{row.index}) && undo->run();
    if (!taken_back) return std::unexpected(stored.error());
    return false;
}

// Must run in the transaction that staged the rows, before its commit. It can also run in the
// middle of one: the table is emptied afterwards, so the next call moves just what came later, and
// none at all if nothing did.
Status index_staged_rows(sqlite::Connection& connection) {
    auto index = connection.cached(kIndexStaged);
    if (!index) {
        // Nothing was staged on this connection yet: its table comes now.
        if (auto ok = connection.exec(kCreateStaged); !ok) return ok;
        index = connection.cached(kIndexStaged);
        if (!index) return std::unexpected(index.error());
    }
    // The copy comes before the clearing; each row it writes fires the triggers that feed
    // rows_fts.
    if (auto ok = index->run(); !ok) return ok;
    auto clear = connection.cached(kClearStaged);
    if (!clear) return std::unexpected(clear.error());
    return clear->run();
}

namespace {

// Writes one setting of the full-text index (kept in rows_fts_config) unless it holds the value.
Status set_index_setting(sqlite::Connection& connection, std::string_view key, std::int64_t value) {
    auto current = connection.prepare(kIndexSetting);
    if (!current) return std::unexpected(current.error());
    if (auto ok = current->bind(1, key); !ok) return ok;
    const auto found = current->step();
    if (!found) return std::unexpected(found.error());
    // A setting that already holds the value costs one read and no write. A missing or NULL value
    // counts as different.
    if (*found && !current->is_null(0) && current->int64(0) == value) return {};
    auto set = connection.prepare(kSetIndexSetting);
    if (!set) return std::unexpected(set.error());
    if (auto ok = set->bind(1, key); !ok) return ok;
    if (auto ok = set->bind(2, value); !ok) return ok;
    return set->run();
}

}  // namespace

// Both are FTS5 settings: automerge says how many index segments of a level may gather before
// merging starts, hashsize how many bytes of new index data wait in memory before they are written
// out. They are stored in the database, so later connections find them there.
Status set_index_merging(sqlite::Connection& connection) {
    if (auto ok = set_index_setting(connection, "automerge", kIndexMergeWidth); !ok) return ok;
    return set_index_setting(connection, "hashsize", kIndexPendingBytes);
}

// Acts on a real directory and not on a link to one. Failures are ignored throughout, so a file
// that is already gone does no harm, and a file of another name stays and keeps the folder from
// being removed.
void remove_feed_files(const fs::path& folder) {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    // O_NOFOLLOW covers a link swapped in after the lstat, and the files are then removed relative
    // to this descriptor, so a later change of the path does not redirect the unlinks.
    const platform::UniqueFd dir(
        ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir.valid()) return;
    for (const std::string_view name : kFeedFileNames)
        (void)::unlinkat(dir.get(), std::string(name).c_str(), 0);
    // Removes the folder only when it is empty; a link put in its place is not removed.
    (void)::rmdir(folder.c_str());
}

}  // namespace brelk::sessions::feed_db
