#pragma once

// A thin owner of SQLite connections and statements.
//
//     auto db = sqlite::Connection::open(path, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
//     auto st = db->cached("SELECT payload FROM rows WHERE id >= ?1 LIMIT ?2");
//     st->bind(1, from); st->bind(2, limit);
//     while (*st->step()) use(st->text(0));
//
// A connection is used by one thread at a time. `cached` keeps the prepared
// statement in the connection for the next use of the same text; the returned
// handle resets it and clears its bindings when dropped. Errors carry SQLite's
// own message.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "brelk/common/error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace brelk::sessions::sqlite {

struct StatementDeleter {
    void operator()(sqlite3_stmt* statement) const noexcept;
};
using StatementPtr = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

// One prepared statement: owned (finalized when dropped) or borrowed from a
// connection's cache (reset when dropped).
class Statement {
  public:
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    // Parameters count from 1.
    Status bind(int parameter, std::int64_t value);
    Status bind(int parameter, std::string_view value);
    // The text without a copy: it must stay valid until the statement is
    // reset, which dropping this handle does.
    Status bind_borrowed(int parameter, std::string_view value);
    Status bind_null(int parameter);
    // The text, or NULL without one.
    Status bind_or_null(int parameter, const std::optional<std::string>& value);
    Status bind_borrowed_or_null(int parameter, const std::optional<std::string>& value);

    // True while a result row is ready; false when the statement is done.
    Result<bool> step();
    // Runs to the end, ignoring result rows.
    Status run();

    // Columns of the current row, counted from 0.
    int column_count() const;
    bool is_null(int column) const;
    std::int64_t int64(int column) const;
    // The text of the column (empty for NULL); valid until the next step.
    std::string_view text(int column) const;

  private:
    friend class Connection;
    Statement(sqlite3* db, sqlite3_stmt* statement, StatementPtr owned);
    Status bind_text(int parameter, std::string_view value, bool copy);
    Error error() const;
    void reset() noexcept;

    sqlite3* db_ = nullptr;
    sqlite3_stmt* statement_ = nullptr;
    StatementPtr owned_;
};

class Connection {
  public:
    // Opens the database with the sqlite3_open_v2 flags. Failure: SQLite's text.
    static Result<Connection> open(const std::filesystem::path& path, int flags);

    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    // Runs a batch of statements without parameters.
    Status exec(std::string_view sql);
    // A statement prepared for this call only.
    Result<Statement> prepare(std::string_view sql);
    // The statement from the connection's cache, prepared on first use.
    Result<Statement> cached(std::string_view sql);

    sqlite3* handle() const noexcept { return db_; }

  private:
    explicit Connection(sqlite3* db) : db_(db) {}
    Error error() const;
    void close() noexcept;

    sqlite3* db_ = nullptr;
    // Cached statements must be finalized before the connection is closed.
    std::map<std::string, StatementPtr, std::less<>> cache_;
};

}  // namespace brelk::sessions::sqlite
