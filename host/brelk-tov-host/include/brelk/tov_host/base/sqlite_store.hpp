#pragma once

// One host database: its file, one lock held for a whole operation, an optional
// long-lived connection and the enabled flag.
//
//     auto store = sqlite_store::open_store(data, "board.sqlite", stores::board_db::open_schema, 3,
//     report); auto rows = (*store)->with_connection([&](sqlite_store::Connection& c) ->
//     DbResult<int> {
//         auto st = c.prepare("SELECT count(*) FROM board_entries WHERE kind=?1");
//         if (!st) return std::unexpected(st.error());
//         st->bind(1, kind);
//         ...
//     });
//
// Every value reaches SQL as a bound parameter; fixed statements are compiled once
// per connection and reused. Operations block: run them on the blocking pool, never
// while holding a lock across an await. A disabled store runs each operation on a
// temporary connection; an enabled one keeps a WAL connection open.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "brelk/common/error.hpp"
#include "brelk/tov_contracts/codec.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace brelk::host::base {

namespace sqlite_store {

// A database failure: the SQLite extended result code (0 when the failure is not
// SQLite's own) and its text.
struct DbError {
    int code = 0;
    std::string message;

    Error to_error() const { return Error::io(message); }
    friend bool operator==(const DbError&, const DbError&) = default;
};

template <class T>
using DbResult = std::expected<T, DbError>;
using DbStatus = DbResult<void>;

// One compiled statement borrowed from its connection's cache; its bindings and
// cursor are reset when it goes, so the next use starts clean.
class Statement {
  public:
    Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
    Statement(Statement&& other) noexcept
        : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr)) {}
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    Statement& operator=(Statement&&) = delete;
    ~Statement();

    Statement& bind(int index, std::string_view text);
    Statement& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
    Statement& bind(int index, const std::string& text) {
        return bind(index, std::string_view(text));
    }
    // Binds the text without a copy of it: it must stay as it is until the statement
    // is gone (for large values, such as a run's snapshot).
    Statement& bind_borrowed(int index, std::string_view text);
    Statement& bind(int index, std::int64_t value);
    Statement& bind(int index, std::int32_t value) { return bind(index, std::int64_t{value}); }
    Statement& bind(int index, bool value) { return bind(index, std::int64_t{value ? 1 : 0}); }
    Statement& bind_null(int index);
    template <class T>
    Statement& bind(int index, const std::optional<T>& value) {
        if (!value) return bind_null(index);
        return bind(index, *value);
    }

    // Moves to the next row: true with a row, false when done.
    DbResult<bool> step();
    // Calls `on_row(*this)` for each row until the statement is done.
    template <class OnRow>
    DbStatus each_row(OnRow&& on_row) {
        for (;;) {
            auto row = step();
            if (!row) return std::unexpected(row.error());
            if (!*row) return {};
            on_row(*this);
        }
    }
    // Runs a statement that returns no rows; the number of rows it changed.
    DbResult<std::int64_t> run();

    bool is_null(int column) const;
    bool is_text(int column) const;
    std::int64_t int64(int column) const;
    std::string text(int column) const;
    std::optional<std::string> optional_text(int column) const;
    std::optional<std::int64_t> optional_int64(int column) const;

  private:
    sqlite3* db_;
    sqlite3_stmt* stmt_;
};

// An open SQLite connection with its cache of compiled statements.
class Connection {
  public:
    explicit Connection(sqlite3* db) : db_(db) {}
    Connection(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    Connection& operator=(Connection&&) = delete;
    ~Connection();

    // A fixed SQL text, compiled on first use.
    DbResult<Statement> prepare(const std::string& sql);
    // Runs fixed SQL text (one or more statements without parameters).
    DbStatus exec(const char* sql);
    // The first column of the first row of a fixed query, as a number.
    DbResult<std::int64_t> scalar(const std::string& sql);
    // The row id of the last insert on this connection.
    std::int64_t last_insert_rowid() const;
    // The failure of the last call on this connection.
    DbError last_error() const;
    sqlite3* handle() const { return db_; }

  private:
    sqlite3* db_;
    std::unordered_map<std::string, sqlite3_stmt*> cache_;
};

// A transaction begun on construction and rolled back unless committed.
class Transaction {
  public:
    static DbResult<Transaction> begin(Connection& connection);
    Transaction(Transaction&& other) noexcept
        : connection_(std::exchange(other.connection_, nullptr)) {}
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    Transaction& operator=(Transaction&&) = delete;
    ~Transaction();
    DbStatus commit();

  private:
    explicit Transaction(Connection& connection) : connection_(&connection) {}
    Connection* connection_;
};

// Opens the file (created 0600 first when missing) with the connection pragmas; with
// `wal` the WAL journal and NORMAL synchronisation.
DbResult<Connection> open_connection(const std::filesystem::path& path, bool wal);

// Whether compaction vacuums a file of `pages` pages with `free` of them free: at
// least 16 free, or a quarter of the file.
bool should_vacuum(std::int64_t pages, std::int64_t free);

// True only for a damaged file or one that is not a database.
bool is_corruption(const DbError& error);

// A time as stored in the databases: UTC, "+00:00", fraction only when not zero.
std::string stored_time(tov::codec::UtcTime time);
// Any RFC 3339 text; nothing when it does not parse.
std::optional<tov::codec::UtcTime> parse_stored_time(std::string_view text);

// Unix time in milliseconds.
std::int64_t unix_ms(tov::codec::UtcTime time);

// Migration step of tables with created_utc and a new created_unix_ms column: fills
// the column of rows still at 0 from the text (rows whose text does not parse keep 0).
// `table` is a fixed name from the code.
DbStatus fill_created_unix_ms(Connection& connection, std::string_view table);

// The store's schema steps, run after the common prologue for the version read.
using SchemaSteps = std::function<DbStatus(Connection&, std::int64_t version)>;

// The prologue and the steps in one transaction: fails on a damaged file, refuses a
// version above `newest` with "Unsupported SQLite schema version {v} in {name} (max {newest}).".
DbStatus apply_schema(Connection& connection, std::string_view name, std::int64_t newest,
                      const SchemaSteps& steps);

// ASCII lower case; other bytes kept.
std::string ascii_lower(std::string_view text);

}  // namespace sqlite_store

class SqliteStore {
  public:
    explicit SqliteStore(std::filesystem::path path) : path_(std::move(path)) {}
    SqliteStore(const SqliteStore&) = delete;
    SqliteStore& operator=(const SqliteStore&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // Runs the operation under the store's lock on the long-lived connection (opened
    // on first use) when enabled, else on a temporary connection.
    template <class Op>
    auto with_connection(Op&& operation)
        -> decltype(operation(std::declval<sqlite_store::Connection&>())) {
        const std::lock_guard lock(mutex_);
        if (enabled_) {
            if (!connection_) {
                auto opened = sqlite_store::open_connection(path_, true);
                if (!opened) return std::unexpected(opened.error());
                connection_.emplace(std::move(*opened));
            }
            return operation(*connection_);
        }
        auto temporary = sqlite_store::open_connection(path_, false);
        if (!temporary) return std::unexpected(temporary.error());
        return operation(*temporary);
    }

    // Disabling closes the long-lived connection; enabling opens nothing.
    void set_enabled(bool enabled);
    bool enabled() const;
    bool has_connection() const;
    // Gives back the long-lived connection's cache memory; nothing without one.
    void shrink_memory();
    // A passive checkpoint of the write-ahead log on a connection of its own, outside the
    // store's lock: the copy into the file and its sync hold up no operation of the store.
    // Nothing while the store is disabled.
    sqlite_store::DbStatus checkpoint_beside();
    // Truncates the WAL and vacuums when at least 16 pages or a quarter of the file
    // is free. Failures are dropped.
    void compact();
    // Closes the long-lived connection and moves the file and its "-wal" and "-shm"
    // companions to "<name>.corrupt-<UTC stamp>-<8 hex>[-wal|-shm]" (deleted when the
    // move fails).
    void quarantine_files();

  private:
    const std::filesystem::path path_;
    mutable std::mutex mutex_;
    std::optional<sqlite_store::Connection> connection_;
    std::atomic<bool> enabled_{false};  // changed under the lock; read without it too
};

// The revision counter and change callback of a store whose changes others watch.
class StoreChanges {
  public:
    // One more revision, then the callback (under the callback lock).
    void notify_changed();
    // The callback alone, the revision unchanged.
    void call_back();
    std::int64_t revision() const { return revision_.load(); }
    void set_callback(std::function<void()> callback);

  private:
    std::atomic<std::int64_t> revision_{0};
    std::mutex callback_mutex_;
    std::function<void()> callback_;
};

namespace sqlite_store {

using FailureReporter = std::function<void(std::string_view operation, std::string_view error)>;

// The start-up opening: creates the data folder, runs the schema on a temporary
// connection and, on a first corruption failure only, quarantines the files,
// reports "db-recover" and tries once more.
Result<std::shared_ptr<SqliteStore>> open_store(const std::filesystem::path& data_folder,
                                                std::string_view file_name,
                                                const SchemaSteps& steps, std::int64_t newest,
                                                const FailureReporter& report);

// Deletes the rows of a table with created_unix_ms at or before the cutoff; the
// number deleted. `table` is a fixed name from the code.
Result<std::int64_t> delete_created_until(SqliteStore& store, std::string_view table,
                                          tov::codec::UtcTime cutoff);

}  // namespace sqlite_store
}  // namespace brelk::host::base
