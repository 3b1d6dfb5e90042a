/*
 * Serves one feed to several threads: it hands out row indexes, writes and reads rows, and answers
 * searches over the database that feed_db sets up. Writes go through store_row, which moves the
 * revision, drops the scan index and updates the held rows and message keys according to the
 * outcome. With keep_open_ set, rows gather in one long transaction, the group, on connection_;
 * otherwise each row gets a connection and a transaction of its own. mutex_ guards this state, and
 * helpers that take a Lock expect it to be held already. Rows of an open group are visible through
 * connection_ alone, so readers prefer it when it exists.
 */
#include "brelk/tov_sessions/feed_db_handle.hpp"

#include <algorithm>
#include <string>
#include <system_error>

#include "brelk/tov_contracts/states.hpp"
#include "brelk/tov_sessions/feed_db_messages.hpp"
#include "brelk/tov_sessions/feed_row_form.hpp"

namespace brelk::sessions::feed_db {
namespace fs = std::filesystem;
namespace {

// Upper bound for one read, whatever limit the caller asks for.
constexpr std::int32_t kMaxPage = 100;
constexpr std::string_view kPage = "SELECT payload FROM rows WHERE id >= ?1 ORDER BY id LIMIT ?2";

bool feed_db_handle_is_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// Writes the database's schema number as it stands: a write that changes no value (SQLite
// leaves out one that rewrites a row as it was), so that the journal begins.
Status rewrite_schema_number(sqlite::Connection& connection) {
    auto version = connection.prepare("PRAGMA user_version");
    if (!version) return std::unexpected(version.error());
    auto read = version->step();
    if (!read) return std::unexpected(read.error());
    if (!*read) return {};
    const std::string write = "PRAGMA user_version=" + std::to_string(version->int64(0));
    return connection.exec(write);
}

Status begin_journal(sqlite::Connection& connection) {
    // IMMEDIATE takes the write lock up front, so the read of the number and its rewrite cannot be
    // split by another writer.
    if (auto ok = connection.exec("BEGIN IMMEDIATE"); !ok) return ok;
    if (auto ok = rewrite_schema_number(connection); !ok) {
        (void)connection.exec("ROLLBACK");
        return ok;
    }
    return connection.exec("COMMIT");
}

}  // namespace

// database_ is built from folder_, so folder_ has to be declared first in the class. Nothing on
// disk is touched yet.
FeedDb::FeedDb(fs::path folder) : folder_(std::move(folder)), database_(folder_ / kDatabaseName) {}

// Commits an open group; closing the connection with it still open would roll its rows back.
FeedDb::~FeedDb() { flush(); }

// Gives a usable feed in each case. When there are no files, or they cannot be read, the feed
// stays unloaded at its initial counters and the first append tries the load again.
FeedDb::Opened FeedDb::open(const fs::path& folder, bool want_failed_round) {
    Opened opened{std::make_unique<FeedDb>(folder), std::nullopt, std::nullopt};
    FeedDb& feed = *opened.feed;
    // Without this check prepare_feed would create a folder and a database for a feed that has no
    // rows.
    if (!feed_db_handle_is_file(feed.database_) && !feed_db_handle_is_file(folder / kLegacyName))
        return opened;
    auto prepared = prepare_feed(feed.folder_, feed.database_, true, want_failed_round);
    if (!prepared) return opened;
    feed.next_index_ = prepared->next_index;
    feed.revision_ = prepared->revision;
    feed.loaded_ = true;
    opened.last_message_time = prepared->last_message_time;
    opened.failed_round = std::move(prepared->failed_round);
    return opened;
}

// The Lock argument is not used; it shows that the caller holds mutex_. The connection opened on
// the way is closed again, since PreparedFeed carries values alone.
Result<PreparedFeed> FeedDb::ensure_loaded(const Lock&) {
    return prepare_feed(folder_, database_, false, false);
}

// Replaces the counters by the stored ones, once. Numbers handed out while the database could not
// be read were provisional: after two dropped appends, a load that finds rows 0 to 4 makes the
// next index 5.
bool FeedDb::load(const Lock& lock) {
    if (loaded_) return true;
    auto prepared = ensure_loaded(lock);
    if (!prepared) return false;
    next_index_ = prepared->next_index;
    revision_ = prepared->revision;
    loaded_ = true;
    return true;
}

// Returns the row's index even when the row could not be stored, so the result is no proof of a
// write. An index set by the caller is overwritten.
std::int32_t FeedDb::append(FeedRow row) {
    const Lock lock(mutex_);
    load(lock);
    row.index = next_index_;
    if (loaded_) {
        store_row(lock, row);
    } else {
        // A database this host cannot read (or not yet migrate) keeps its rows:
        // the row is dropped like any failed write, and the load is tried again
        // at the next append.
        ++revision_;
    }
    // Moves on after the store, since write_row knows an append by row.index being equal to
    // next_index_.
    return next_index_++;
}

// Rows outside 0 to next_index_ - 1 are ignored, as they were never handed out here.
void FeedDb::update(const FeedRow& row) {
    const Lock lock(mutex_);
    if (row.index >= 0 && row.index < next_index_) store_row(lock, row);
}

void FeedDb::store_row(const Lock& lock, const FeedRow& row) {
    // Whatever happens below, the feed's revision moves.
    ++revision_;
    // The kept scan describes the rows before this write.
    scan_index_.reset();
    std::string payload = written_form(row);
    // The feed's end once this row counts: appending 7 while next_index_ is still 7 gives 8, while
    // an update of row 3 leaves 7.
    const std::int32_t next = std::max(next_index_.load(), row.index + 1);
    // Only a kept-open handle holds its latest rows: an idle session's are read rarely, and
    // its memory is given back.
    const bool written = write_row(lock, row, payload);
    // The key set is extended just when it has been loaded; otherwise a later load reads this row
    // from the database with the rest.
    if (written && user_messages_ && row.kind == tov::row_kind::user && row.key)
        user_messages_->insert(*row.key);
    if (written && keep_open_)
        recent_.put(row.index, std::move(payload), next);
    else
        recent_.forget();
}

// False means that this row is not stored. In a group, true still means uncommitted: a commit that
// fails later takes the row with it.
bool FeedDb::write_row(const Lock& lock, const FeedRow& row, std::string_view payload) {
    if (!keep_open_) {
        auto opened = open_connection(database_, false);
        if (!opened) return false;
        if (!opened->exec("BEGIN DEFERRED")) return false;
        // Row, search entry and revision trigger share this transaction, so they are kept or lost
        // together.
        if (feed_db::write_row(*opened, row, payload) && opened->exec("COMMIT")) return true;
        (void)opened->exec("ROLLBACK");
        return false;
    }
    if (!connection_) {
        auto opened = open_connection(database_, false);
        if (!opened) return false;
        connection_.emplace(std::move(*opened));
    }
    sqlite::Connection& connection = *connection_;
    if (!in_group_) {
        // Takes the write lock for the whole group, so a busy database shows up here and not at
        // some row in the middle.
        if (!connection.exec("BEGIN IMMEDIATE")) return false;
        in_group_ = true;
        group_rows_ = 0;
        group_started_ = std::chrono::steady_clock::now();
        // Once per kept connection; a feed whose setting cannot be written is
        // only slower to index.
        if (!merging_set_) {
            // Set before the attempt, so a failure is not retried at each group; release() clears
            // it for the next connection.
            merging_set_ = true;
            (void)set_index_merging(connection);
        }
    }
    // A row that fails half-way is taken back alone; the group goes on.
    bool written = true;
    if (row.index == next_index_) {
        // An append: nothing of its index waits in the group yet. A row that
        // failed is taken back by itself (stored is false).
        const auto stored = stage_new_row(connection, row, payload);
        if (!stored.has_value()) {
            // Its search entry stayed without its row: the group is not kept.
            in_group_ = false;
            group_rows_ = 0;
            (void)connection.exec("ROLLBACK");
            // The set may hold keys of rows that were just rolled back, so it is read afresh when
            // next needed. The held rows are dropped by store_row, which sees the false.
            user_messages_.reset();
            return false;
        }
        written = *stored;
    } else {
        // An update may replace a row or a staged entry of the same group, which deleting cannot
        // undo. The savepoint restores both to what they were.
        auto savepoint = connection.cached("SAVEPOINT feed_row");
        if (!savepoint || !savepoint->run()) {
            // With no savepoint the row is not tried; the rows gathered before it are committed.
            commit_group(lock);
            return false;
        }
        written = stage_row(connection, row, payload).has_value();
        if (!written) {
            auto undo = connection.cached("ROLLBACK TO feed_row");
            if (undo) (void)undo->run();
        }
        // Needed after a failure too: ROLLBACK TO undoes the changes but leaves the savepoint
        // itself open.
        auto done = connection.cached("RELEASE feed_row");
        if (done) (void)done->run();
    }
    ++group_rows_;
    // A group ends at kMaxGroupRows, or earlier once it has kMinGroupRows and has reached its age.
    // The age is looked at when a row arrives; a quiet group stays open until flush(), release()
    // or another call that commits it.
    if (group_rows_ >= kMaxGroupRows ||
        (group_rows_ >= kMinGroupRows &&
         std::chrono::steady_clock::now() - group_started_ >= max_group_age_)) {
        // The row itself went well, but it was rolled back with its group.
        if (!commit_group(lock)) return false;
    }
    return written;
}

// True when no group was open or its rows are now committed. After a failure next_index_ stays
// where it is, so the indexes of lost rows are not handed out a second time by this handle.
bool FeedDb::commit_group(const Lock&) {
    if (!in_group_) return true;
    in_group_ = false;
    group_rows_ = 0;
    if (!connection_) return true;
    // The group's search entries join the index together; without them the
    // group's rows are not kept either, nor held.
    if (index_staged_rows(*connection_) && connection_->exec("COMMIT")) return true;
    (void)connection_->exec("ROLLBACK");
    recent_.forget();
    user_messages_.reset();  // the keys of the group's rows went with them
    return false;
}

void FeedDb::flush() {
    const Lock lock(mutex_);
    commit_group(lock);
}

// Also applies to a group already open, as its age is compared at each row.
void FeedDb::set_max_group_age(std::chrono::milliseconds age) {
    const Lock lock(mutex_);
    max_group_age_ = age;
}

// Empty for a missing row, a failed read and a payload that does not parse alike.
std::optional<FeedRow> FeedDb::read_row(sqlite::Connection& connection, std::int32_t index) {
    auto st = connection.cached("SELECT payload FROM rows WHERE id = ?1");
    if (!st || !st->bind(1, std::int64_t{index})) return std::nullopt;
    const auto found = st->step();
    if (!found || !*found || st->is_null(0)) return std::nullopt;
    auto row = FeedRow::deserialize(st->text(0));
    if (!row) return std::nullopt;
    return std::move(*row);
}

// Reads, changes and stores a row under one lock, so no other write through this handle falls
// between and gets overwritten. The change is not applied when the row cannot be read.
template <class Change>
void FeedDb::change_row(std::int32_t index, Change&& change) {
    const Lock lock(mutex_);
    if (index < 0 || index >= next_index_) return;
    std::optional<FeedRow> row;
    if (keep_open_) {
        if (!connection_) {
            auto opened = open_connection(database_, false);
            if (!opened) return;
            connection_.emplace(std::move(*opened));
        }
        // The kept connection sees rows of its own open group; a second connection would miss them
        // until the commit.
        row = read_row(*connection_, index);
    } else {
        auto reader = open_connection(database_, true);
        if (!reader) return;
        row = read_row(*reader, index);
    }
    if (!row) return;
    change(*row);
    store_row(lock, *row);
}

void FeedDb::set_changes(std::int32_t index, std::optional<std::vector<FileChange>> changes) {
    // Moving out of the captured value is fine because change_row calls the function at most once.
    // An empty optional clears the field.
    change_row(index, [&](FeedRow& row) { row.changes = std::move(changes); });
}

void FeedDb::set_round_changes(std::int32_t index, std::optional<RoundFileChanges> changes) {
    change_row(index, [&](FeedRow& row) { row.round_changes = std::move(changes); });
}

std::optional<FailedRound> FeedDb::failed_round(bool skip_error_ends) {
    const Lock lock(mutex_);
    if (next_index_ == 0) return std::nullopt;
    // Given the kept connection when there is one, so rows of an open group count as well.
    return query_failed_round(database_, skip_error_ends, connection_ ? &*connection_ : nullptr);
}

// Calls take with mutex_ held, so take must not call back into the feed. The text it gets is valid
// for that call alone and has to be copied to be kept.
void FeedDb::each_payload(const Lock&, std::int32_t from, std::int32_t limit,
                          const std::function<void(std::string_view)>& take) {
    if (next_index_ == 0) return;
    // A request from -5 with limit 500 reads from row 0 and at most 100 rows.
    from = std::max(from, 0);
    limit = std::clamp(limit, 0, kMaxPage);

    std::optional<sqlite::Connection> own;
    sqlite::Connection* connection = connection_ ? &*connection_ : nullptr;
    if (connection == nullptr) {
        auto opened = open_connection(database_, true);
        if (!opened) return;
        own.emplace(std::move(*opened));
        connection = &*own;
    }
    // A connection opened for this call goes away with it, so there is no use in caching its
    // statement.
    auto st = own ? connection->prepare(kPage) : connection->cached(kPage);
    if (!st || !st->bind(1, std::int64_t{from}) || !st->bind(2, std::int64_t{limit})) return;
    for (;;) {
        const auto more = st->step();
        // A failing step ends the page like its regular end; rows already passed on stay with the
        // caller.
        if (!more || !*more) break;
        if (st->is_null(0)) continue;
        take(st->text(0));
    }
}

void FeedDb::each_recent_or_stored(std::int32_t from, std::int32_t limit,
                                   const std::function<void(std::string_view)>& take) {
    // Asked before mutex_ is taken, so a read of the newest rows does not wait for a write or a
    // commit. The bounds match those of each_payload, and the database is read when recent_ gives
    // nothing.
    if (auto held = recent_.take(std::max(from, 0), std::clamp(limit, 0, kMaxPage))) {
        for (const std::string& payload : *held) take(payload);
        return;
    }
    const Lock lock(mutex_);
    each_payload(lock, from, limit, take);
}

// Payloads that do not parse are left out, so fewer rows than stored may come back; tell rows by
// their index and not by their position.
std::vector<FeedRow> FeedDb::read_rows(std::int32_t from, std::int32_t limit) {
    std::vector<FeedRow> rows;
    rows.reserve(static_cast<std::size_t>(std::clamp(limit, 0, kMaxPage)));
    each_recent_or_stored(from, limit, [&](std::string_view payload) {
        if (auto row = FeedRow::deserialize(payload)) rows.push_back(std::move(*row));
    });
    return rows;
}

std::vector<tov::codec::RawJson> FeedDb::read_page(std::int32_t from, std::int32_t limit) {
    std::vector<tov::codec::RawJson> rows;
    rows.reserve(static_cast<std::size_t>(std::clamp(limit, 0, kMaxPage)));
    each_recent_or_stored(from, limit, [&](std::string_view payload) {
        // Text already in the written form is passed on as it is, which saves parsing. Other
        // payloads are parsed and serialized again, so the page has one form throughout.
        if (is_written_form(payload)) {
            rows.push_back(tov::codec::RawJson{std::string(payload)});
            return;
        }
        auto row = FeedRow::deserialize(payload);
        if (!row) return;
        tov::codec::RawJson raw;
        row->serialize(raw.json);
        rows.push_back(std::move(raw));
    });
    return rows;
}

// Reads the keys once; store_row then keeps the set up to date, until a rolled-back group or
// shrink_memory() drops it.
bool FeedDb::load_user_messages(const Lock& lock) {
    if (user_messages_) return true;
    // Read-write, so that the database can be given its index of user rows.
    std::optional<sqlite::Connection> own;
    sqlite::Connection* connection = indexed_view(lock, own, true);
    if (connection == nullptr) return false;
    (void)ensure_user_row_index(*connection);
    // Works without the index of user rows too, which is why the result of making it is not
    // checked.
    auto ids = user_message_ids(*connection);
    if (!ids) return false;
    user_messages_.emplace(std::make_move_iterator(ids->begin()),
                           std::make_move_iterator(ids->end()));
    return true;
}

// False also covers an empty id and a database that could not be read, so it does not prove that
// the message is absent.
bool FeedDb::holds_message(std::string_view message_id) {
    const Lock lock(mutex_);
    if (message_id.empty() || next_index_ == 0 || !load_user_messages(lock)) return false;
    return user_messages_->contains(std::string(message_id));
}

// Read without mutex_, so the caller does not wait for a write in progress.
std::int32_t FeedDb::next_index() const { return next_index_; }

std::uint64_t FeedDb::revision() const { return revision_; }

// Lifts the revision so that it does not fall below that of the feed it replaces: 12 here, 40
// replaced and 7 rows give 40 + 7 = 47.
void FeedDb::take_over(std::uint64_t replaced) {
    const Lock lock(mutex_);
    revision_ = std::max(revision_.load(), replaced) + static_cast<std::uint64_t>(next_index_);
}

bool FeedDb::loaded() const {
    const Lock lock(mutex_);
    return loaded_;
}

// Does the slow first steps of a round ahead of its first row. A connection opened here stays in
// connection_ until release(), while keep_open_ is left as it was.
void FeedDb::prepare_round() {
    const Lock lock(mutex_);
    if (!load(lock)) return;
    if (!connection_) {
        auto opened = open_connection(database_, false);
        if (!opened) return;
        connection_.emplace(std::move(*opened));
        // The journal's header reaches the disk now. Should this fail, the round's first row
        // begins the journal as before.
        (void)begin_journal(*connection_);
    }
    // The keys of the user rows, which the next message sent is looked up in, are read now too
    // (the database given its index of them the first time), not when that message comes.
    (void)load_user_messages(lock);
}

void FeedDb::set_keep_open(bool keep_open) {
    const Lock lock(mutex_);
    if (!keep_open) {
        // Rows no longer join a group after this, and an open one would hold the write lock
        // against the connection that write_row opens per row. connection_ itself stays until
        // release().
        commit_group(lock);
        recent_.forget();
    }
    keep_open_ = keep_open;
}

// The commit has to come before the connection is closed, which would otherwise roll the group
// back. The feed remains usable and opens connections again as needed.
void FeedDb::release() {
    const Lock lock(mutex_);
    // The rows stay held while they commit: a read of the feed's end meanwhile waits on nothing.
    commit_group(lock);
    keep_open_ = false;
    recent_.forget();
    if (!connection_) return;
    (void)connection_->exec("PRAGMA shrink_memory;");
    connection_.reset();
    merging_set_ = false;
}

// Drops what can be read again from the database. The connection and an open group stay.
void FeedDb::shrink_memory() {
    const Lock lock(mutex_);
    scan_index_.reset();
    recent_.forget();
    user_messages_.reset();
    if (connection_) (void)connection_->exec("PRAGMA shrink_memory;");
}

// Gives a connection whose rows_search is up to date. The pointer may lead into `own`, which the
// caller has to keep alive while using it.
sqlite::Connection* FeedDb::indexed_view(const Lock&, std::optional<sqlite::Connection>& own,
                                         bool writable) {
    if (connection_) {
        // Rows of the open group have their entries still in the staging table; they are moved now
        // so that a search finds them, and the group stays open.
        if (in_group_ && !index_staged_rows(*connection_)) return nullptr;
        return &*connection_;
    }
    if (!feed_db_handle_is_file(database_)) return nullptr;
    auto opened = open_connection(database_, !writable);
    // A database that cannot be opened for writing may still be readable, which is enough for the
    // queries.
    if (!opened && writable) opened = open_connection(database_, true);
    if (!opened) return nullptr;
    own.emplace(std::move(*opened));
    return &*own;
}

// The scan index goes in and its successor is kept, so a following search can build on it until a
// row is stored. Empty means no hit or no readable database.
std::optional<SearchHit> FeedDb::search(const SearchQuery& query) {
    const Lock lock(mutex_);
    std::optional<sqlite::Connection> own;
    sqlite::Connection* connection = indexed_view(lock, own, false);
    if (connection == nullptr) return std::nullopt;
    FeedSearch found = search_feed(*connection, query, scan_index_);
    scan_index_ = std::move(found.index);
    return std::move(found.hit);
}

// Both values are taken under one lock, so the revision is the one this scan index belongs to.
FeedDb::KeptScan FeedDb::kept_scan() const {
    const Lock lock(mutex_);
    return KeptScan{scan_index_, revision_};
}

// Takes an index built outside the lock if the feed has not moved since: one made at revision 15
// is dropped when a row stored meanwhile made it 16.
void FeedDb::keep_scan(std::shared_ptr<const ScanIndex> index, std::uint64_t revision) {
    const Lock lock(mutex_);
    if (revision == revision_) scan_index_ = std::move(index);
}

}  // namespace brelk::sessions::feed_db
