#pragma once

// The live handle of one session's feed, owned by the session's runtime state.
//
//     auto opened = feed_db::FeedDb::open(session_folder, false);
//     FeedDb& feed = *opened.feed;
//     const std::int32_t index = feed.append(FeedRow::make("user", "hello"));
//     auto page = feed.read_rows(0, 100);
//
// Every operation takes the handle's lock for its whole database work and
// blocks the calling thread. Writes never fail towards the caller: a row that
// cannot be stored is dropped, and next index and revision advance all the
// same, so a reader sees the feed move. Lock order: the session's state lock,
// then this handle's lock.
//
// While the handle is kept open (a running session), writes are grouped: they
// join one open transaction on the kept connection, each row in a savepoint of
// its own, and the group is committed by flush(), by release(), when the
// keep-open flag is cleared, when the handle is dropped, once it has been open
// kMaxGroupAge with at least kMinGroupRows rows, and after kMaxGroupRows rows.
// The group's search entries reach the full-text index together, just
// before the group commits.
// Reads through the handle see the rows at once; a process that dies loses
// only the rows written since the last commit, never the feed's consistency.
// The latest rows of a kept-open handle are also held in their written form
// (RecentRows): a read of the feed's end waits on no write or commit, and the
// feed's counters are read without the lock.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "brelk/tov_sessions/feed_db.hpp"
#include "brelk/tov_sessions/feed_db_recent_rows.hpp"
#include "brelk/tov_sessions/feed_db_rows.hpp"
#include "brelk/tov_sessions/feed_db_search.hpp"
#include "brelk/tov_sessions/feed_row.hpp"
#include "brelk/tov_sessions/sqlite.hpp"

namespace brelk::sessions::feed_db {

class FeedDb final : public RowSink {
  public:
    struct Opened {
        std::unique_ptr<FeedDb> feed;
        std::optional<UtcTime> last_message_time;
        std::optional<FailedRound> failed_round;
    };

    // A handle for the session folder with nothing loaded: no connection,
    // next index 0, revision 0. The database appears with the first row.
    explicit FeedDb(std::filesystem::path folder);
    FeedDb(const FeedDb&) = delete;
    FeedDb& operator=(const FeedDb&) = delete;
    ~FeedDb() override;

    // Rows written together before the group is committed by itself. Each
    // commit adds a segment to the full-text index, which merges them
    // kIndexMergeWidth at a time, each merge rewriting the entries of its rows:
    // a feed grown in groups of 256 rows rewrote each row's entries twice on
    // its way to 100,000 rows, and the merges were a third of the append's
    // time. A group of 8192 rows, its index entries held in memory until the
    // commit (kIndexPendingBytes), makes a segment of its own or a few, which
    // the merges reach once on the way to 100,000 rows, with a 32nd of the
    // commits.
    static constexpr std::int32_t kMaxGroupRows = 8192;
    // A group of at least kMinGroupRows commits once it has been open this
    // long: a host that dies in a burst loses a fifth of a second of its rows
    // at most (or fewer than kMinGroupRows), while a burst still commits in
    // groups of thousands.
    static constexpr std::int32_t kMinGroupRows = 256;
    static constexpr std::chrono::milliseconds kMaxGroupAge{200};

    // The handle of a session being loaded: when the folder holds feed.sqlite
    // or feed.jsonl, prepares the database (with the last message time, and
    // the failed round when asked) and takes its counters. A failure leaves the
    // handle unloaded; the first append tries again.
    static Opened open(const std::filesystem::path& folder, bool want_failed_round);

    // Stamps the row with the next index, stores it and returns that index.
    std::int32_t append(FeedRow row) override;
    // Stores the row under its own index when that index already exists.
    void update(const FeedRow& row);
    void replace(const FeedRow& row) override { update(row); }
    // Replace one field of a stored row (read, changed, written back whole);
    // an index the feed does not hold, or a row that does not read, is left alone.
    void set_changes(std::int32_t index, std::optional<std::vector<FileChange>> changes) override;
    void set_round_changes(std::int32_t index, std::optional<RoundFileChanges> changes) override;
    // The last round when it ended in error (see query_failed_round); nothing
    // for an empty feed or on any failure.
    std::optional<FailedRound> failed_round(bool skip_error_ends);
    // The row stored under the index; nothing when the query fails, the row is
    // missing or its payload does not read.
    static std::optional<FeedRow> read_row(sqlite::Connection& connection, std::int32_t index);
    // Up to 100 rows from `from` in index order; rows that no longer read are
    // left out, and any failure gives fewer rows or none.
    std::vector<FeedRow> read_rows(std::int32_t from, std::int32_t limit);
    // The same rows in their JSON form, as a page reply carries them: a
    // payload already in the written form as it is stored, any other read
    // and written again.
    std::vector<tov::codec::RawJson> read_page(std::int32_t from, std::int32_t limit);
    // Whether the feed holds the user row of the message (its key), however far back it lies;
    // the rows of the open group count. The first look reads the keys of every user row
    // (feed_db_messages.hpp), which the handle then keeps and adds to as it writes rows, until
    // shrink_memory. False for a feed without rows or when its rows cannot be read.
    bool holds_message(std::string_view message_id);

    std::int32_t next_index() const;
    std::uint64_t revision() const;
    // Takes over from the feed this one replaces, whose revision was `replaced`: every row it
    // holds counts as written anew. Its revision then moves by more than rows were added, so a
    // reader of the old feed, which sees rows only added when the two move alike, reads them all
    // again.
    void take_over(std::uint64_t replaced);
    bool loaded() const;

    // While set, writes go through one cached read-write connection, grouped.
    void set_keep_open(bool keep_open);
    // Makes the feed ready for a round's rows before they come: loads it (creating its
    // database when needed) and opens the connection a round writes through, with its journal
    // begun. The first write to a journal begun anew waits for the disk, once; the round's first
    // row would otherwise be that write. The connection stays until release(). The keys of its
    // user rows are read too, for the look of holds_message.
    void prepare_round();
    // Commits the rows written since the last commit.
    void flush();
    // How long a group of at least kMinGroupRows stays open (kMaxGroupAge unless set).
    void set_max_group_age(std::chrono::milliseconds age);
    // Clears the keep-open flag and closes the cached connection after
    // shrinking its memory.
    void release();
    // Releases the page cache of the cached connection, when there is one.
    void shrink_memory();

    // What the history search keeps of this feed between searches
    // (feed_db_search.hpp), with the handle's revision when it was taken.
    struct KeptScan {
        std::shared_ptr<const ScanIndex> index;
        std::uint64_t revision = 0;
    };
    KeptScan kept_scan() const;
    // Keeps the index unless a row was written since `revision` was taken;
    // every row write and shrink_memory drop the kept one.
    void keep_scan(std::shared_ptr<const ScanIndex> index, std::uint64_t revision);

    // The history search of this feed (search_feed) under the handle's lock:
    // on the open connection when there is one (rows of the open group
    // included; their search entries join the index first, the group stays
    // open), else on a read-only connection for the call. The index the scan
    // keeps is taken and kept on the handle. Nothing without a database file
    // or on any failure.
    std::optional<SearchHit> search(const SearchQuery& query);

    const std::filesystem::path& folder() const { return folder_; }
    const std::filesystem::path& database_path() const { return database_; }

  private:
    using Lock = std::lock_guard<std::mutex>;

    // Reads next index and revision from the database (created or migrated when needed).
    Result<PreparedFeed> ensure_loaded(const Lock&);
    // The same, taken over by the handle unless it is loaded already; whether it is now.
    bool load(const Lock&);
    // Reads the keys of the user rows into user_messages_ unless they are held; whether they are.
    bool load_user_messages(const Lock&);
    // The write of one row; the in-memory revision rises whatever happens.
    void store_row(const Lock&, const FeedRow& row);
    // The same write; true when the row was stored (its group may still be rolled back).
    bool write_row(const Lock&, const FeedRow& row, std::string_view payload);
    // Commits the open group of writes, when there is one; false when it was rolled back.
    bool commit_group(const Lock&);
    // The connection that sees every row with its search entry: the kept one, the search
    // entries its open group staged indexed first, else one of its own held in `own`
    // (read-write when `writable` and the file allows it, else read-only). Nothing without a
    // database file or on any failure.
    sqlite::Connection* indexed_view(const Lock&, std::optional<sqlite::Connection>& own,
                                     bool writable);
    // Hands each stored payload of the rows read_rows names to `take`, in order.
    void each_payload(const Lock&, std::int32_t from, std::int32_t limit,
                      const std::function<void(std::string_view)>& take);
    // The same, from the rows held when they cover the stretch, else from the database.
    void each_recent_or_stored(std::int32_t from, std::int32_t limit,
                               const std::function<void(std::string_view)>& take);
    // Reads the row at the index, lets `change` edit it and writes it back.
    template <class Change>
    void change_row(std::int32_t index, Change&& change);

    const std::filesystem::path folder_;
    const std::filesystem::path database_;

    mutable std::mutex mutex_;
    std::optional<sqlite::Connection> connection_;
    // Written under the lock, read without it.
    std::atomic<std::uint64_t> revision_ = 0;
    std::atomic<std::int32_t> next_index_ = 0;
    bool keep_open_ = false;
    bool loaded_ = false;
    bool in_group_ = false;        // a transaction is open on the kept connection
    std::int32_t group_rows_ = 0;  // rows written in it
    std::chrono::steady_clock::time_point group_started_;
    std::chrono::milliseconds max_group_age_ = kMaxGroupAge;
    bool merging_set_ = false;  // the index's merge width was set through the kept connection
    // The keys of the feed's user rows, once a look read them.
    std::optional<std::unordered_set<std::string>> user_messages_;
    std::shared_ptr<const ScanIndex> scan_index_;
    RecentRows recent_;
};

}  // namespace brelk::sessions::feed_db
