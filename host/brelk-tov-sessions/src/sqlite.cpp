/*
 * Wraps SQLite's C handles in owning types and turns its result codes into Result and Status
 * values. A Connection compiles SQL through prepare, whose Statement owns its handle, or through
 * cached, which lends one kept for reuse. The caller binds parameters, calls step until it returns
 * false and reads columns after each true. Lent Statements must be gone before their Connection
 * closes, because their destructor still resets the handle.
 */
#include "brelk/tov_sessions/sqlite.hpp"

#include <sqlite3.h>

#include <limits>
#include <utility>

namespace brelk::sessions::sqlite {
namespace {

Error error_of(sqlite3* db) {
    return Error::io(db != nullptr ? sqlite3_errmsg(db) : "out of memory");
}

// SQLite takes lengths as int and reads a negative one as "up to the first NUL", so callers must
// test for -1 before passing it on. A view of 2,147,483,648 bytes gives -1; one byte less still
// fits.
int length_of(std::string_view text) {
    return text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())
               ? -1
               : static_cast<int>(text.size());
}

}  // namespace

void StatementDeleter::operator()(sqlite3_stmt* statement) const noexcept {
    sqlite3_finalize(statement);
}

// --- Statement --------------------------------------------------------------

Statement::Statement(sqlite3* db, sqlite3_stmt* statement, StatementPtr owned)
    : db_(db), statement_(statement), owned_(std::move(owned)) {}

// The source's raw pointers are nulled, so its destructor does not reset a handle that this object
// now uses.
Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      statement_(std::exchange(other.statement_, nullptr)),
      owned_(std::move(other.owned_)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        reset();
        db_ = std::exchange(other.db_, nullptr);
        statement_ = std::exchange(other.statement_, nullptr);
        owned_ = std::move(other.owned_);
    }
    return *this;
}

Statement::~Statement() { reset(); }

// An empty owned_ marks a lent handle: it goes back to the cache rewound and without bindings, so
// the next user does not inherit old values. An owned handle is finalized by owned_ instead.
void Statement::reset() noexcept {
    if (statement_ != nullptr && !owned_) {
        sqlite3_reset(statement_);
        sqlite3_clear_bindings(statement_);
    }
    owned_.reset();
    statement_ = nullptr;
}

Error Statement::error() const { return error_of(db_); }

Status Statement::bind(int parameter, std::int64_t value) {
    if (sqlite3_bind_int64(statement_, parameter, value) != SQLITE_OK)
        return std::unexpected(error());
    return {};
}

// With copy, SQLite takes its own copy during the call. Without it, the caller's bytes must stay
// in place and unchanged for as long as the statement may use them.
Status Statement::bind_text(int parameter, std::string_view value, bool copy) {
    const int length = length_of(value);
    if (length < 0) return fail(ErrorKind::Input, "string or blob too big");
    // An empty view may have no data pointer, which SQLite would bind as NULL.
    const char* data = value.data() != nullptr ? value.data() : "";
    if (sqlite3_bind_text(statement_, parameter, data, length,
                          copy ? SQLITE_TRANSIENT : SQLITE_STATIC) != SQLITE_OK)
        return std::unexpected(error());
    return {};
}

Status Statement::bind(int parameter, std::string_view value) {
    return bind_text(parameter, value, true);
}

Status Statement::bind_borrowed(int parameter, std::string_view value) {
    return bind_text(parameter, value, false);
}

Status Statement::bind_null(int parameter) {
    if (sqlite3_bind_null(statement_, parameter) != SQLITE_OK) return std::unexpected(error());
    return {};
}

Status Statement::bind_or_null(int parameter, const std::optional<std::string>& value) {
    return value ? bind(parameter, std::string_view(*value)) : bind_null(parameter);
}

Status Statement::bind_borrowed_or_null(int parameter, const std::optional<std::string>& value) {
    return value ? bind_borrowed(parameter, std::string_view(*value)) : bind_null(parameter);
}

Result<bool> Statement::step() {
    const int rc = sqlite3_step(statement_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return std::unexpected(error());
}

Status Statement::run() {
    for (;;) {
        auto more = step();
        if (!more) return std::unexpected(more.error());
        if (!*more) return {};
    }
}

int Statement::column_count() const { return sqlite3_column_count(statement_); }

bool Statement::is_null(int column) const {
    return sqlite3_column_type(statement_, column) == SQLITE_NULL;
}

std::int64_t Statement::int64(int column) const { return sqlite3_column_int64(statement_, column); }

// The bytes are counted after the text call because that call may convert the value and change its
// length. The view points into SQLite's memory and ends with the next step or reset. NULL gives an
// empty view, as an empty string does; is_null tells them apart.
std::string_view Statement::text(int column) const {
    const auto* bytes = sqlite3_column_text(statement_, column);
    if (bytes == nullptr) return {};
    return {reinterpret_cast<const char*>(bytes),
            static_cast<std::size_t>(sqlite3_column_bytes(statement_, column))};
}

// --- Connection -------------------------------------------------------------

Result<Connection> Connection::open(const std::filesystem::path& path, int flags) {
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually hands back a handle even when opening fails. It carries the message and
        // must still be closed, so the error is read first.
        Error e = db != nullptr ? error_of(db) : Error::io(sqlite3_errstr(rc));
        sqlite3_close_v2(db);
        return std::unexpected(std::move(e));
    }
    return Connection(db);
}

Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), cache_(std::move(other.cache_)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        close();
        db_ = std::exchange(other.db_, nullptr);
        cache_ = std::move(other.cache_);
    }
    return *this;
}

Connection::~Connection() { close(); }

void Connection::close() noexcept {
    // Cached statements are finalized first, since sqlite3_close_v2 keeps the database open while
    // statements remain.
    cache_.clear();
    if (db_ != nullptr) sqlite3_close_v2(std::exchange(db_, nullptr));
}

Error Connection::error() const { return error_of(db_); }

Status Connection::exec(std::string_view sql) {
    // sqlite3_exec needs a terminating NUL, which a view does not promise.
    const std::string text(sql);
    char* message = nullptr;
    if (sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        Error e = message != nullptr ? Error::io(message) : error();
        sqlite3_free(message);
        return std::unexpected(std::move(e));
    }
    return {};
}

Result<Statement> Connection::prepare(std::string_view sql) {
    const int length = length_of(sql);
    if (length < 0) return fail(ErrorKind::Input, "statement too long");
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql.data(), length, &statement, nullptr) != SQLITE_OK) {
        sqlite3_finalize(statement);
        return std::unexpected(error());
    }
    // Blank or comment-only SQL compiles to no statement and reports no error.
    if (statement == nullptr) return fail(ErrorKind::Input, "empty statement");
    return Statement(db_, statement, StatementPtr(statement));
}

// A text is compiled on first use and found in the cache afterwards. Two live Statements for the
// same text would share one handle, and destroying one would reset the other, so keep only one
// alive per text.
Result<Statement> Connection::cached(std::string_view sql) {
    auto it = cache_.find(sql);
    if (it == cache_.end()) {
        auto fresh = prepare(sql);
        if (!fresh) return std::unexpected(fresh.error());
        it = cache_.emplace(std::string(sql), std::move(fresh->owned_)).first;
    }
    return Statement(db_, it->second.get(), nullptr);
}

}  // namespace brelk::sessions::sqlite
