/*
 * Wraps SQLite connections, cached statements and transactions, and builds on them a store that
 * can recover from a damaged database. open_store creates the folder, opens the database through
 * SqliteStore and runs the schema steps in one transaction; on corruption it renames the files
 * away and tries once more with fresh ones. Statements belong to their connection's cache and are
 * reset, not destroyed, when a Statement ends. SqliteStore guards its one long-lived connection
 * with a mutex, and a checkpoint can run beside it on a connection of its own. StoreChanges counts
 * changes and calls a listener.
 */
#include "brelk/tov_host/base/sqlite_store.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <vector>

#include "brelk/platform/private_dir.hpp"
#include "brelk/platform/random.hpp"
#include "brelk/tov_host/base/host_log.hpp"

namespace brelk::host::base {

namespace fs = std::filesystem;

namespace sqlite_store {

namespace {

DbError error_of(sqlite3* db, int code) {
    // Keeps the extended code in DbError but shows the primary code in the message, which is the
    // low byte: 266 prints as "SQLite Error 10". Without a handle, the text comes from the code
    // alone.
    const int extended = db != nullptr ? sqlite3_extended_errcode(db) : code;
    const char* text = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code);
    return DbError{extended != 0 ? extended : code, "SQLite Error " + std::to_string(code & 0xff) +
                                                        ": '" + (text != nullptr ? text : "") +
                                                        "'."};
}

// Creates the database file private before SQLite sees it; its journals take its mode.
void create_private_file(const fs::path& path) {
    // O_EXCL leaves an existing file as it is. A failure is not reported here, because opening the
    // same path through SQLite then gives the error.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) ::close(fd);
}

}  // namespace

// Hands the statement back to the cache: the reset ends its read, and clearing the bindings lets
// go of bound values. Two live Statements with the same SQL on one connection share one
// sqlite3_stmt, so they must not overlap.
Statement::~Statement() {
    if (stmt_ != nullptr) {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }
}

// SQLITE_TRANSIENT makes SQLite copy the text during the call, so the caller's buffer may go away
// afterwards. Parameter indexes start at 1.
Statement& Statement::bind(int index, std::string_view text) {
    sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    return *this;
}

// SQLITE_STATIC makes no copy: the text must stay unchanged in memory until the statement is done
// or the parameter is bound again. This spares a copy of large values.
Statement& Statement::bind_borrowed(int index, std::string_view text) {
    sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
    return *this;
}

Statement& Statement::bind(int index, std::int64_t value) {
    sqlite3_bind_int64(stmt_, index, value);
    return *this;
}

Statement& Statement::bind_null(int index) {
    sqlite3_bind_null(stmt_, index);
    return *this;
}

DbResult<bool> Statement::step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return std::unexpected(error_of(db_, rc));
}

// Steps to the end, discards any rows and returns the number of changed rows. SQLite keeps that
// number from the last INSERT, UPDATE or DELETE, so it means nothing after a statement that
// changes no rows by itself.
DbResult<std::int64_t> Statement::run() {
    for (;;) {
        auto row = step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
    }
    return static_cast<std::int64_t>(sqlite3_changes64(db_));
}

bool Statement::is_null(int column) const {
    return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}
bool Statement::is_text(int column) const {
    return sqlite3_column_type(stmt_, column) == SQLITE_TEXT;
}
std::int64_t Statement::int64(int column) const { return sqlite3_column_int64(stmt_, column); }

std::string Statement::text(int column) const {
    // The text is fetched before its length, because fetching may convert the value and so change
    // its byte count. Using the length keeps zero bytes inside the text; NULL becomes an empty
    // string, which optional_text tells apart.
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    if (data == nullptr) return {};
    return std::string(data, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}

std::optional<std::string> Statement::optional_text(int column) const {
    if (is_null(column)) return std::nullopt;
    return text(column);
}

std::optional<std::int64_t> Statement::optional_int64(int column) const {
    if (is_null(column)) return std::nullopt;
    return int64(column);
}

Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), cache_(std::move(other.cache_)) {
    // A moved-from map may still hold entries, and the other destructor would then finalize the
    // same statements a second time.
    other.cache_.clear();
}

Connection::~Connection() {
    // Statements go before the handle: sqlite3_close_v2 keeps a connection alive in the background
    // while statements on it remain.
    for (auto& [sql, stmt] : cache_) sqlite3_finalize(stmt);
    if (db_ != nullptr) sqlite3_close_v2(db_);
}

// Compiles a text once per connection and reuses it by exact match. Values should therefore be
// bound rather than written into the SQL, or each new value adds another entry that stays until
// the connection closes.
DbResult<Statement> Connection::prepare(const std::string& sql) {
    if (const auto found = cache_.find(sql); found != cache_.end())
        return Statement(db_, found->second);
    sqlite3_stmt* stmt = nullptr;
    // The length counts the closing zero byte, which spares SQLite a copy of the text. The
    // persistent flag tells it that the statement will be kept for long.
    const int rc = sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size() + 1),
                                      SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
    if (rc != SQLITE_OK) {
        auto error = error_of(db_, rc);
        sqlite3_finalize(stmt);
        return std::unexpected(std::move(error));
    }
    cache_.emplace(sql, stmt);
    return Statement(db_, stmt);
}

DbStatus Connection::exec(const char* sql) {
    const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return std::unexpected(error_of(db_, rc));
    return {};
}

// Returns the first column of the first row, and 0 when there is no row, so a caller cannot tell
// an empty result from a stored 0.
DbResult<std::int64_t> Connection::scalar(const std::string& sql) {
    auto st = prepare(sql);
    if (!st) return std::unexpected(st.error());
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    return *row ? st->int64(0) : 0;
}

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

DbError Connection::last_error() const { return error_of(db_, sqlite3_errcode(db_)); }

DbResult<Transaction> Transaction::begin(Connection& connection) {
    if (auto ok = connection.exec("BEGIN"); !ok) return std::unexpected(ok.error());
    return Transaction(connection);
}

Transaction::~Transaction() {
    if (connection_ != nullptr) static_cast<void>(connection_->exec("ROLLBACK"));
}

// The connection is let go just on success. When COMMIT fails, for example because the database is
// busy, the destructor still sends ROLLBACK and no transaction stays open on the connection.
DbStatus Transaction::commit() {
    auto ok = connection_->exec("COMMIT");
    if (ok) connection_ = nullptr;
    return ok;
}

DbResult<Connection> open_connection(const fs::path& path, bool wal) {
    if (path.has_parent_path()) static_cast<void>(platform::make_private_dirs(path.parent_path()));
    create_private_file(path);
    sqlite3* db = nullptr;
    // NOMUTEX turns off SQLite's own locking of the connection, so its users must make sure that
    // one thread at a time works with it.
    const int rc =
        sqlite3_open_v2(path.c_str(), &db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    // Takes ownership before the result is tested, since SQLite usually returns a handle even when
    // opening fails, and that handle has to be closed too.
    Connection connection(db);
    if (rc != SQLITE_OK) return std::unexpected(error_of(db, rc));
    sqlite3_extended_result_codes(db, 1);
    // A negative cache_size counts KiB, so the page cache is held to about 512 KiB; busy_timeout
    // is in milliseconds, so a locked database is waited for up to five seconds.
    const char* pragmas =
        wal ? "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA busy_timeout=5000; "
              "PRAGMA temp_store=MEMORY; PRAGMA cache_size=-512;"
            : "PRAGMA busy_timeout=5000; PRAGMA temp_store=MEMORY; PRAGMA cache_size=-512;";
    if (auto ok = connection.exec(pragmas); !ok) return std::unexpected(ok.error());
    return connection;
}

// Says yes from 16 free pages on, or when at least a quarter of the file is free: 3 of 12 pages
// passes (12 >= 12), 3 of 13 does not (12 < 13), and 16 of 10000 passes on the count alone.
bool should_vacuum(std::int64_t pages, std::int64_t free) {
    return free > 0 && (free >= 16 || (pages > 0 && 4 * free >= pages));
}

bool is_corruption(const DbError& error) {
    // The low byte is the primary code, so extended variants count as well: 267 & 0xff is 11,
    // SQLITE_CORRUPT.
    const int primary = error.code & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_FORMAT || primary == SQLITE_NOTADB;
}

std::string stored_time(tov::codec::UtcTime time) { return host_log::timestamp(time); }

std::optional<tov::codec::UtcTime> parse_stored_time(std::string_view text) {
    return tov::codec::parse_time(text);
}

std::int64_t unix_ms(tov::codec::UtcTime time) {
    return std::chrono::floor<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

// Fills the millisecond column from the text time where it is still 0. Rows whose time cannot be
// parsed are skipped and keep 0. The table name goes into the SQL as it is, so it must be an
// identifier chosen in code.
DbStatus fill_created_unix_ms(Connection& connection, std::string_view table) {
    const std::string name(table);
    // Collected first and written afterwards, so that the table does not change under the SELECT
    // that is walking through it.
    std::vector<std::pair<std::int64_t, std::int64_t>> updates;
    auto select =
        connection.prepare("SELECT id, created_utc FROM " + name + " WHERE created_unix_ms = 0");
    if (!select) return std::unexpected(select.error());
    if (auto ok = select->each_row([&](Statement& row) {
            if (auto time = parse_stored_time(row.text(1)))
                updates.emplace_back(row.int64(0), unix_ms(*time));
        });
        !ok)
        return ok;
    for (const auto& [id, ms] : updates) {
        auto update =
            connection.prepare("UPDATE " + name + " SET created_unix_ms = ?1 WHERE id = ?2");
        if (!update) return std::unexpected(update.error());
        update->bind(1, ms).bind(2, id);
        if (auto ok = update->run(); !ok) return std::unexpected(ok.error());
    }
    return {};
}

// Runs the version check and the steps in one transaction, so a failing step undoes the earlier
// ones. Nothing here writes user_version; the steps receive the version found and have to store
// the new one themselves.
DbStatus apply_schema(Connection& connection, std::string_view name, std::int64_t newest,
                      const SchemaSteps& steps) {
    auto transaction = Transaction::begin(connection);
    if (!transaction) return std::unexpected(transaction.error());
    // A plain BEGIN does not read the database yet. This query does, which fixes the state that
    // the version is then read from and brings up an unreadable file before any step runs.
    if (auto ok = connection.exec("SELECT count(*) FROM sqlite_master"); !ok) return ok;
    auto version = connection.scalar("PRAGMA user_version");
    if (!version) return std::unexpected(version.error());
    // Code 0 is not among the codes of is_corruption, so open_store returns this error and leaves
    // the newer database in place instead of setting it aside.
    if (*version > newest) {
        return std::unexpected(
            DbError{0, "Unsupported SQLite schema version " + std::to_string(*version) + " in " +
                           std::string(name) + " (max " + std::to_string(newest) + ")."});
    }
    if (auto ok = steps(connection, *version); !ok) return ok;
    return transaction->commit();
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Tries the schema, and after corruption tries once more on new files. Other errors, such as a
// busy database or a schema that is too new, are returned at once with the files untouched.
Result<std::shared_ptr<SqliteStore>> open_store(const fs::path& data_folder,
                                                std::string_view file_name,
                                                const SchemaSteps& steps, std::int64_t newest,
                                                const FailureReporter& report) {
    if (auto ok = platform::make_private_dirs(data_folder); !ok) return std::unexpected(ok.error());
    auto store = std::make_shared<SqliteStore>(data_folder / file_name);
    const auto schema = [&](Connection& connection) {
        return apply_schema(connection, file_name, newest, steps);
    };
    auto first = store->with_connection(schema);
    if (first) return store;
    if (!is_corruption(first.error())) return std::unexpected(first.error().to_error());
    store->quarantine_files();
    // Reported as soon as the damaged files are out of the way, so the recovery is known even if
    // the second attempt fails. HostLog lists "db-recover" and gives it a source of its own.
    if (report) report("db-recover", first.error().message);
    auto second = store->with_connection(schema);
    if (!second) return std::unexpected(second.error().to_error());
    return store;
}

Result<std::int64_t> delete_created_until(SqliteStore& store, std::string_view table,
                                          tov::codec::UtcTime cutoff) {
    // The cutoff itself is included. Rows still at 0 count as made in 1970, so an ordinary cutoff
    // takes them too.
    const std::string sql = "DELETE FROM " + std::string(table) + " WHERE created_unix_ms <= ?1";
    auto deleted = store.with_connection([&](Connection& c) -> DbResult<std::int64_t> {
        auto st = c.prepare(sql);
        if (!st) return std::unexpected(st.error());
        st->bind(1, unix_ms(cutoff));
        return st->run();
    });
    if (!deleted) return std::unexpected(deleted.error().to_error());
    return *deleted;
}

}  // namespace sqlite_store

void SqliteStore::set_enabled(bool enabled) {
    const std::lock_guard lock(mutex_);
    enabled_ = enabled;
    // Disabling closes the connection at once, which also finalizes its cached statements.
    if (!enabled) connection_.reset();
}

bool SqliteStore::enabled() const {
    const std::lock_guard lock(mutex_);
    return enabled_;
}

bool SqliteStore::has_connection() const {
    const std::lock_guard lock(mutex_);
    return connection_.has_value();
}

void SqliteStore::shrink_memory() {
    const std::lock_guard lock(mutex_);
    if (connection_) static_cast<void>(connection_->exec("PRAGMA shrink_memory;"));
}

// Works on a connection of its own and takes no mutex_, so it does not wait for work on the shared
// connection. A passive checkpoint copies what it can without waiting for readers or writers. A
// disabled store counts as success.
sqlite_store::DbStatus SqliteStore::checkpoint_beside() {
    if (!enabled_.load()) return {};
    auto own = sqlite_store::open_connection(path_, true);
    if (!own) return std::unexpected(own.error());
    return own->exec("PRAGMA wal_checkpoint(PASSIVE);");
}

// Empties the write-ahead log, rebuilds the file if enough of it is free, then gives memory back.
// Errors are dropped, as this is upkeep: a failed page count reads as 0 free pages, for which
// should_vacuum says no.
void SqliteStore::compact() {
    static_cast<void>(with_connection([](sqlite_store::Connection& c) -> sqlite_store::DbStatus {
        if (auto ok = c.exec("PRAGMA wal_checkpoint(TRUNCATE); PRAGMA optimize;"); !ok) return ok;
        const std::int64_t pages = c.scalar("PRAGMA page_count").value_or(0);
        const std::int64_t free = c.scalar("PRAGMA freelist_count").value_or(0);
        if (sqlite_store::should_vacuum(pages, free)) {
            // In WAL mode VACUUM writes the rebuilt database into the log, so a second checkpoint
            // is needed before the main file shrinks.
            if (auto ok = c.exec("VACUUM; PRAGMA wal_checkpoint(TRUNCATE);"); !ok) return ok;
        }
        static_cast<void>(c.exec("PRAGMA shrink_memory;"));
        return {};
    }));
}

// Renames the database and its two companion files so that the next connection starts with an
// empty database.
void SqliteStore::quarantine_files() {
    {
        // The connection is closed before its files are renamed, or SQLite would go on using them
        // under their new names. The inner block frees the mutex before the file work.
        const std::lock_guard lock(mutex_);
        connection_.reset();
    }
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm tm{};
    ::gmtime_r(&now, &tm);
    char stamp[32] = {};
    const std::size_t n = std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &tm);
    // One suffix serves all three files, so they can be matched later, for example
    // x.db.corrupt-20300102030405-1a2b3c4d-wal for x.db. The random part separates two runs within
    // the same second.
    const std::string suffix = std::string(stamp, n) + "-" + platform::new_uuid_hex().substr(0, 8);
    for (const char* ending : {"", "-wal", "-shm"}) {
        const fs::path source = path_.string() + ending;
        std::error_code ec;
        if (!fs::exists(fs::symlink_status(source, ec))) continue;
        fs::rename(source, path_.string() + ".corrupt-" + suffix + ending, ec);
        // If the rename fails, the file is deleted instead: an old -wal left in place could
        // otherwise be taken as belonging to the new database.
        if (ec) fs::remove(source, ec);
    }
}

void StoreChanges::notify_changed() {
    // Raised before the callback runs, so a listener that reads the revision sees the new value.
    // The count rises even when no callback is set.
    revision_.fetch_add(1);
    const std::lock_guard lock(callback_mutex_);
    if (callback_) callback_();
}

// Calls the listener without raising the revision. As in notify_changed, callback_mutex_ is held
// during the call, so the callback must not call methods that lock it again.
void StoreChanges::call_back() {
    const std::lock_guard lock(callback_mutex_);
    if (callback_) callback_();
}

// Waits for a callback running on another thread, so the old one is no longer running once this
// returns, and what it used can then be destroyed. An empty function removes the listener.
void StoreChanges::set_callback(std::function<void()> callback) {
    const std::lock_guard lock(callback_mutex_);
    callback_ = std::move(callback);
}

}  // namespace brelk::host::base
