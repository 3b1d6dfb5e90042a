#include "brelk/tov_sessions/feed_db_handle.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "brelk/test_support/temp_dir.hpp"
#include "feed_test_support.hpp"

namespace brelk::sessions::feed_db {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;
using ::testing::ElementsAre;
using testing::exec;
using testing::integer;
using ::testing::IsEmpty;
using testing::payload;
using testing::raw_connection;
using testing::row_at;
using testing::rows_of;

std::vector<std::int32_t> indexes(const std::vector<FeedRow>& rows) {
    std::vector<std::int32_t> out;
    for (const auto& row : rows) out.push_back(row.index);
    return out;
}

std::int64_t stored_revision(const fs::path& folder) {
    auto db = raw_connection(folder / kDatabaseName);
    return integer(db, "SELECT revision FROM state");
}

// A loaded handle over a feed of `count` user rows written by its own appends
// (through one connection, released afterwards).
std::unique_ptr<FeedDb> feed_with_rows(const fs::path& folder, int count) {
    auto feed = std::make_unique<FeedDb>(folder);
    feed->set_keep_open(true);
    for (int i = 0; i < count; ++i) feed->append(FeedRow::make("user", "row " + std::to_string(i)));
    feed->release();
    return feed;
}

TEST(FeedDbHandle, FirstAppendCreatesTheDatabase) {
    TempDir tmp("feed-handle");
    const fs::path folder = tmp / "s1";
    FeedDb feed(folder);
    EXPECT_FALSE(feed.loaded());
    EXPECT_EQ(feed.append(FeedRow::make("user", "hello")), 0);
    EXPECT_TRUE(feed.loaded());
    EXPECT_EQ(feed.next_index(), 1);
    EXPECT_EQ(feed.revision(), 1u);
    ASSERT_TRUE(fs::is_regular_file(folder / kDatabaseName));
    EXPECT_EQ(stored_revision(folder), 1);
    EXPECT_THAT(feed.read_rows(0, 10), ElementsAre(row_at("user", "hello", 0)));
}

TEST(FeedDbHandle, AppendStampsTheNextIndex) {
    TempDir tmp("feed-handle");
    feed_with_rows(tmp.path(), 7);
    auto opened = FeedDb::open(tmp.path(), false);
    FeedDb& feed = *opened.feed;
    EXPECT_TRUE(feed.loaded());
    EXPECT_EQ(feed.next_index(), 7);
    EXPECT_EQ(feed.revision(), 7u);
    FeedRow row = FeedRow::make("agent", "late");
    row.index = 99;
    EXPECT_EQ(feed.append(row), 7);
    EXPECT_EQ(feed.next_index(), 8);
    EXPECT_EQ(feed.revision(), 8u);
    EXPECT_THAT(feed.read_rows(7, 5), ElementsAre(row_at("agent", "late", 7)));
    auto db = raw_connection(tmp / kDatabaseName);
    EXPECT_EQ(integer(db, "SELECT count(*) FROM rows WHERE id = 99"), 0);
}

TEST(FeedDbHandle, UpdateOnlyWithinTheFeed) {
    TempDir tmp("feed-handle");
    auto feed = feed_with_rows(tmp.path(), 3);
    feed->update(row_at("user", "beyond", 3));
    feed->update(row_at("user", "before", -1));
    EXPECT_EQ(feed->revision(), 3u);
    EXPECT_EQ(stored_revision(tmp.path()), 3);

    feed->update(row_at("tool", "rewritten", 2, "completed"));
    EXPECT_EQ(feed->revision(), 4u);
    EXPECT_EQ(stored_revision(tmp.path()), 4);
    EXPECT_EQ(feed->next_index(), 3);
    EXPECT_THAT(feed->read_rows(2, 1), ElementsAre(row_at("tool", "rewritten", 2, "completed")));
    auto db = raw_connection(tmp / kDatabaseName);
    EXPECT_THAT(rows_of(db, "SELECT kind, status FROM rows_search WHERE id = 2"),
                ElementsAre("tool|completed"));
}

TEST(FeedDbHandle, PageBounds) {
    TempDir tmp("feed-handle");
    auto feed = feed_with_rows(tmp.path(), 120);
    const auto clamped = feed->read_rows(-5, 500);
    EXPECT_EQ(clamped, feed->read_rows(0, 100));
    ASSERT_EQ(clamped.size(), 100u);
    EXPECT_EQ(clamped.front().index, 0);
    EXPECT_EQ(clamped.back().index, 99);
    EXPECT_THAT(feed->read_rows(0, 0), IsEmpty());
    EXPECT_THAT(feed->read_rows(5, -1), IsEmpty());
    EXPECT_EQ(indexes(feed->read_rows(118, 100)), (std::vector<std::int32_t>{118, 119}));
    EXPECT_THAT(feed->read_rows(120, 100), IsEmpty());

    // A handle that has loaded nothing reads nothing, even with rows on disk.
    FeedDb unloaded(tmp.path());
    EXPECT_THAT(unloaded.read_rows(0, 100), IsEmpty());
}

TEST(FeedDbHandle, UnreadablePayloadsAreLeftOut) {
    TempDir tmp("feed-handle");
    auto feed = feed_with_rows(tmp.path(), 4);
    {
        auto db = raw_connection(tmp / kDatabaseName);
        exec(db, "UPDATE rows SET payload = '{}' WHERE id = 1");
        exec(db, "UPDATE rows SET payload = 'not json' WHERE id = 2");
    }
    EXPECT_EQ(indexes(feed->read_rows(0, 100)), (std::vector<std::int32_t>{0, 3}));
}

TEST(FeedDbHandle, KeepOpenWritesThroughOneConnection) {
    TempDir tmp("feed-handle");
    FeedDb feed(tmp.path());
    feed.set_keep_open(true);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(feed.append(FeedRow::make("agent", "a" + std::to_string(i))), i);
    feed.update(row_at("agent", "changed", 1));
    // The cached connection holds the WAL file open until it is released.
    EXPECT_TRUE(fs::exists(tmp / "feed.sqlite-wal"));
    EXPECT_EQ(indexes(feed.read_rows(0, 100)), (std::vector<std::int32_t>{0, 1, 2, 3, 4}));
    feed.shrink_memory();
    feed.release();
    EXPECT_FALSE(fs::exists(tmp / "feed.sqlite-wal"));
    EXPECT_EQ(feed.append(FeedRow::make("agent", "after")), 5);
    EXPECT_EQ(feed.revision(), 7u);
    EXPECT_EQ(stored_revision(tmp.path()), 7);
    EXPECT_EQ(feed.read_rows(1, 1).at(0).text, "changed");
}

// The journal's file of a feed, or nothing when it has none.
const fs::path kJournal = std::string(kDatabaseName) + "-wal";

// What names one beginning of a journal: its checkpoint count and salts, which a journal begun
// anew changes (the bytes 12 to 24 of its header). Empty without a journal.
std::string journal_start(const fs::path& folder) {
    std::ifstream in(folder / kJournal, std::ios::binary);
    std::string header(24, '\0');
    if (!in.read(header.data(), 24)) return {};
    return header.substr(12);
}

// A round's first row goes into a journal begun when the round was prepared: only that first
// write waits for the disk, and it was made before the row came. The feed's rows and revision
// stay as they were.
TEST(FeedDbHandle, ARoundsFirstRowFindsItsJournalBegun) {
    const struct {
        const char* name;
        int rows;  // written and released before; -1: no database yet
    } cases[] = {{"a feed released after its last round", 3}, {"a new session's feed", -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp("feed-handle");
        std::unique_ptr<FeedDb> feed =
            c.rows >= 0 ? feed_with_rows(tmp.path(), c.rows) : std::make_unique<FeedDb>(tmp.path());
        const int before = std::max(c.rows, 0);
        ASSERT_FALSE(fs::exists(tmp / kJournal));  // the first row would begin it

        feed->prepare_round();
        EXPECT_TRUE(feed->loaded());
        EXPECT_EQ(feed->next_index(), before);
        EXPECT_EQ(feed->revision(), static_cast<std::uint64_t>(before));
        EXPECT_EQ(stored_revision(tmp.path()), before);
        const std::string begun = journal_start(tmp.path());
        ASSERT_FALSE(begun.empty());
        const auto size = fs::file_size(tmp / kJournal);

        feed->set_keep_open(true);
        EXPECT_EQ(feed->append(FeedRow::make("user", "build it")), before);
        feed->flush();
        EXPECT_EQ(journal_start(tmp.path()), begun);
        EXPECT_GT(fs::file_size(tmp / kJournal), size);
        {
            auto db = raw_connection(tmp / kDatabaseName);
            EXPECT_EQ(integer(db, "SELECT count(*) FROM rows"), before + 1);
        }
        EXPECT_EQ(stored_revision(tmp.path()), before + 1);

        feed->release();
        EXPECT_FALSE(fs::exists(tmp / kJournal));
    }
}

// The keys the next message sent is looked up in are read when the round is prepared, the
// database given its index of user rows then: a row written after counts too.
TEST(FeedDbHandle, PreparingARoundReadsTheKeysOfItsUserRows) {
    const auto keyed = [](std::string key) {
        FeedRow row = FeedRow::make("user", "sent as " + key);
        row.key = std::move(key);
        return row;
    };
    for (const bool with_rows : {true, false}) {
        SCOPED_TRACE(with_rows ? "a feed with rows" : "a new session's feed");
        TempDir tmp("feed-handle");
        auto feed = std::make_unique<FeedDb>(tmp.path());
        if (with_rows) {
            feed->append(keyed("before"));
            feed->append(FeedRow::make("agent", "done"));
            feed->release();
        }
        feed->prepare_round();
        {
            auto db = raw_connection(tmp / kDatabaseName);
            EXPECT_EQ(integer(db,
                              "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND "
                              "name = 'rows_search_user'"),
                      1);
        }
        feed->set_keep_open(true);
        feed->append(keyed("after"));
        EXPECT_EQ(feed->holds_message("before"), with_rows);
        EXPECT_TRUE(feed->holds_message("after"));
        EXPECT_FALSE(feed->holds_message("never"));
        feed->release();
    }
}

// A feed whose round writes already keeps its journal and its rows; one whose database cannot be
// opened is left as it is.
TEST(FeedDbHandle, PreparingARoundTouchesNothingElse) {
    {
        TempDir tmp("feed-handle");
        FeedDb feed(tmp.path());
        feed.set_keep_open(true);
        feed.append(FeedRow::make("user", "first"));
        feed.flush();
        const std::string begun = journal_start(tmp.path());
        feed.prepare_round();
        EXPECT_EQ(journal_start(tmp.path()), begun);
        EXPECT_EQ(feed.revision(), 1u);
        EXPECT_EQ(stored_revision(tmp.path()), 1);
        feed.release();
    }
    {
        TempDir tmp("feed-handle");
        fs::create_directory(tmp / kDatabaseName);
        FeedDb feed(tmp.path());
        feed.prepare_round();
        EXPECT_FALSE(feed.loaded());
        EXPECT_EQ(feed.append(FeedRow::make("user", "a")), 0);
        EXPECT_TRUE(fs::is_empty(tmp / kDatabaseName));
    }
}

TEST(FeedDbHandle, UnopenableDatabaseStillCountsRows) {
    for (const bool keep_open : {true, false}) {
        TempDir tmp("feed-handle");
        fs::create_directory(tmp / kDatabaseName);
        FeedDb feed(tmp.path());
        feed.set_keep_open(keep_open);
        EXPECT_EQ(feed.append(FeedRow::make("user", "a")), 0);
        EXPECT_EQ(feed.append(FeedRow::make("user", "b")), 1);
        feed.update(row_at("user", "c", 0));
        EXPECT_EQ(feed.next_index(), 2);
        EXPECT_EQ(feed.revision(), 3u);
        EXPECT_THAT(feed.read_rows(0, 100), IsEmpty());
        EXPECT_TRUE(fs::is_directory(tmp / kDatabaseName));
        EXPECT_TRUE(fs::is_empty(tmp / kDatabaseName));
    }
}

TEST(FeedDbHandle, UnreadableDatabaseKeepsItsRowsAndIsLoadedLater) {
    TempDir tmp("feed-handle");
    feed_with_rows(tmp.path(), 1);
    const std::string kept = payload(row_at("user", "row 0", 0));
    {
        auto db = raw_connection(tmp / kDatabaseName);
        exec(db, "PRAGMA user_version=3");
    }
    auto opened = FeedDb::open(tmp.path(), true);
    FeedDb& feed = *opened.feed;
    EXPECT_FALSE(feed.loaded());
    EXPECT_EQ(feed.append(FeedRow::make("user", "would replace row 0")), 0);
    EXPECT_FALSE(feed.loaded());
    EXPECT_EQ(feed.next_index(), 1);
    EXPECT_EQ(feed.revision(), 1u);
    {
        auto db = raw_connection(tmp / kDatabaseName);
        EXPECT_THAT(rows_of(db, "SELECT payload FROM rows"), ElementsAre(kept));
        EXPECT_EQ(integer(db, "SELECT revision FROM state"), 1);
        exec(db, "PRAGMA user_version=2");
    }
    // The next append loads the database again and goes on from what it holds.
    EXPECT_EQ(feed.append(FeedRow::make("agent", "now stored")), 1);
    EXPECT_TRUE(feed.loaded());
    EXPECT_EQ(feed.next_index(), 2);
    EXPECT_EQ(feed.revision(), 2u);
    EXPECT_EQ(stored_revision(tmp.path()), 2);
    EXPECT_EQ(indexes(feed.read_rows(0, 100)), (std::vector<std::int32_t>{0, 1}));
}

TEST(FeedDbHandle, OpenReadsTheExtras) {
    TempDir tmp("feed-handle");
    {
        FeedDb feed(tmp.path());
        FeedRow agent = FeedRow::make("agent", "x");
        agent.timestamp = std::chrono::sys_days{std::chrono::year{2025} / 3 / 1};
        feed.append(FeedRow::make("user", "fix it"));
        feed.append(agent);
        feed.append(FeedRow::make("end", "Boom", "error"));
    }
    const auto without = FeedDb::open(tmp.path(), false);
    EXPECT_TRUE(without.last_message_time);
    EXPECT_FALSE(without.failed_round);
    const auto with = FeedDb::open(tmp.path(), true);
    EXPECT_EQ(with.last_message_time, std::chrono::sys_days{std::chrono::year{2025} / 3 / 1});
    EXPECT_EQ(with.failed_round, (FailedRound{2, row_at("user", "fix it", 0)}));
    EXPECT_EQ(with.feed->next_index(), 3);

    TempDir empty("feed-handle");
    const auto none = FeedDb::open(empty / "s", true);
    EXPECT_FALSE(none.feed->loaded());
    EXPECT_FALSE(fs::exists(empty / "s"));
}

TEST(FeedDbHandle, OpenMigratesALegacyFeed) {
    TempDir tmp("feed-handle");
    test_support::write_text(tmp / kLegacyName, payload(row_at("user", "old", 0)) + "\n");
    const auto opened = FeedDb::open(tmp.path(), false);
    EXPECT_TRUE(opened.feed->loaded());
    EXPECT_EQ(opened.feed->next_index(), 1);
    EXPECT_THAT(opened.feed->read_rows(0, 1), ElementsAre(row_at("user", "old", 0)));
}

// However a running session's handle is left, every row it took is stored and
// indexed, with the revision counted for each write: nothing queued is lost.
TEST(FeedDbHandle, LeavingKeepOpenStoresEveryQueuedRow) {
    const std::vector<std::pair<std::string, std::function<void(std::unique_ptr<FeedDb>&)>>> ways =
        {
            {"flush", [](std::unique_ptr<FeedDb>& feed) { feed->flush(); }},
            {"release", [](std::unique_ptr<FeedDb>& feed) { feed->release(); }},
            {"keep-open cleared",
             [](std::unique_ptr<FeedDb>& feed) { feed->set_keep_open(false); }},
            {"handle dropped", [](std::unique_ptr<FeedDb>& feed) { feed.reset(); }},
        };
    // Groups of kMinGroupRows commit by themselves: two of them and a part of the next.
    const int rows = 2 * FeedDb::kMinGroupRows + 37;
    for (const auto& [way, leave] : ways) {
        TempDir tmp("feed-handle");
        auto feed = std::make_unique<FeedDb>(tmp.path());
        feed->set_max_group_age(std::chrono::milliseconds(0));
        feed->set_keep_open(true);
        for (int i = 0; i < rows; ++i)
            feed->append(FeedRow::make("agent", "queued reply_" + std::to_string(i)));
        feed->update(row_at("agent", "last one rewritten", rows - 1));
        leave(feed);
        auto db = raw_connection(tmp / kDatabaseName);
        EXPECT_EQ(integer(db, "SELECT count(*) FROM rows"), rows) << way;
        EXPECT_EQ(integer(db, "SELECT count(*) FROM rows_search"), rows) << way;
        EXPECT_EQ(integer(db, "SELECT count(*) FROM rows_fts WHERE rows_fts MATCH '\"reply_\"'"),
                  rows - 1)
            << way;
        EXPECT_EQ(integer(db, "SELECT count(*) FROM rows_fts WHERE rows_fts MATCH '\"rewritten\"'"),
                  1)
            << way;
        EXPECT_EQ(stored_revision(tmp.path()), rows + 1) << way;
        if (feed) {
            EXPECT_EQ(feed->revision(), static_cast<std::uint64_t>(rows + 1)) << way;
        }
    }
}

// A burst commits in groups that stay open at most their age: with at least
// kMinGroupRows written, a group past its age commits by itself (what a host
// that dies loses is bounded in time); a young group waits for its count.
TEST(FeedDbHandle, AGroupPastItsAgeCommitsByItself) {
    for (const bool aged : {true, false}) {
        TempDir tmp("feed-handle");
        FeedDb feed(tmp.path());
        feed.set_keep_open(true);
        feed.set_max_group_age(aged ? std::chrono::milliseconds(0) : std::chrono::hours(1));
        feed.append(FeedRow::make("agent", "first"));
        feed.flush();
        for (int i = 1; i < FeedDb::kMinGroupRows + 1; ++i)
            feed.append(FeedRow::make("agent", "row " + std::to_string(i)));
        auto db = raw_connection(tmp / kDatabaseName);
        EXPECT_EQ(integer(db, "SELECT count(*) FROM rows"), aged ? FeedDb::kMinGroupRows + 1 : 1)
            << (aged ? "aged" : "young");
        feed.release();
    }
}

// Another thread reading the handle while rows are appended sees each row as
// soon as the count includes it.
TEST(FeedDbHandle, ReadsSeeEveryCountedRowWhileRowsAreWritten) {
    TempDir tmp("feed-handle");
    FeedDb feed(tmp.path());
    feed.set_keep_open(true);
    feed.set_max_group_age(std::chrono::milliseconds(0));
    const int rows = 3 * FeedDb::kMinGroupRows + 10;
    std::atomic<bool> done = false;
    std::thread writer([&] {
        for (int i = 0; i < rows; ++i)
            feed.append(FeedRow::make("agent", "row " + std::to_string(i)));
        done = true;
    });
    int reads = 0;
    int missing = 0;
    while (!done || reads == 0) {
        const std::int32_t count = feed.next_index();
        if (count == 0) continue;
        const auto last = feed.read_rows(count - 1, 1);
        ++reads;
        if (last.size() != 1 || last[0].index != count - 1 ||
            last[0].text != "row " + std::to_string(count - 1))
            ++missing;
    }
    writer.join();
    EXPECT_EQ(missing, 0) << "of " << reads << " reads";
    const auto tail = feed.read_rows(rows - 100, 100);
    ASSERT_EQ(tail.size(), 100u);
    EXPECT_EQ(tail.back().text, "row " + std::to_string(rows - 1));
    feed.release();
    auto db = raw_connection(tmp / kDatabaseName);
    EXPECT_EQ(integer(db, "SELECT count(*) FROM rows_search"), rows);
}

// A feed whose index was written without the merge setting (each row in a
// transaction of its own, as an idle session writes) takes the setting with the
// first rows of a running session, and its index stays whole through the
// merges that follow: old and new rows are found alike.
TEST(FeedDbHandle, GroupedWritesSetTheIndexMergingOfAnOlderFeed) {
    TempDir tmp("feed-handle");
    {
        FeedDb idle(tmp.path());
        for (int i = 0; i < 40; ++i)
            idle.append(FeedRow::make("user", "old lexer note " + std::to_string(i)));
    }
    const auto setting = [&] {
        auto db = raw_connection(tmp / kDatabaseName);
        return rows_of(db,
                       "SELECT v FROM rows_fts_config WHERE k IN ('automerge', 'hashsize') "
                       "ORDER BY k");
    };
    EXPECT_THAT(setting(), IsEmpty());

    auto opened = FeedDb::open(tmp.path(), false);
    FeedDb& feed = *opened.feed;
    ASSERT_TRUE(feed.loaded());
    const SearchQuery old_note{{"lexer", "note"}, true, "\"lexer\" AND \"note\""};
    const auto before = feed.search(old_note);
    ASSERT_TRUE(before.has_value());
    EXPECT_EQ(before->excerpt, "old lexer note 39");

    // Enough groups for the index to merge its segments more than once: a
    // burst of 256 rows between idle moments, each group committed by flush().
    constexpr int kBurst = 256;
    const int rows = (kIndexMergeWidth + 3) * kBurst;
    feed.set_keep_open(true);
    for (int i = 0; i < rows; ++i) {
        feed.append(FeedRow::make("agent", "parser step_" + std::to_string(i)));
        if ((i + 1) % kBurst == 0) feed.flush();
    }
    feed.release();

    EXPECT_THAT(setting(),
                ElementsAre(std::to_string(kIndexMergeWidth), std::to_string(kIndexPendingBytes)));
    auto db = raw_connection(tmp / kDatabaseName);
    exec(db, "INSERT INTO rows_fts(rows_fts) VALUES('integrity-check')");
    EXPECT_EQ(integer(db, "SELECT count(*) FROM rows_fts WHERE rows_fts MATCH '\"lexer note\"'"),
              40);
    EXPECT_EQ(integer(db, "SELECT count(*) FROM rows_fts WHERE rows_fts MATCH '\"parser step_\"'"),
              rows);
    EXPECT_EQ(integer(db, "SELECT count(*) FROM rows_fts WHERE rows_fts MATCH '\"step_4000\"'"), 1);
    EXPECT_EQ(feed.search(old_note), before);
    const auto newest = feed.search(SearchQuery{
        {"step_" + std::to_string(rows - 1)}, true, "\"step_" + std::to_string(rows - 1) + "\""});
    ASSERT_TRUE(newest.has_value());
    EXPECT_EQ(newest->excerpt, "parser step_" + std::to_string(rows - 1));
}

// Whether the feed holds a message's row is read from the rows themselves: a row as far back as
// a long round puts it, in a group not yet committed, in a database that had no index of its
// user rows yet, or after the handle (a host) started anew.
TEST(FeedDbHandle, HoldsMessageFindsTheUserRowHoweverFarBack) {
    TempDir tmp("feed-handle");
    const auto keyed = [](std::string_view kind, std::string key) {
        FeedRow row = FeedRow::make(kind, "text of " + key);
        row.key = std::move(key);
        return row;
    };
    {
        FeedDb feed(tmp.path());
        feed.set_keep_open(true);
        feed.append(keyed("user", "m-old"));
        feed.append(keyed("agent", "m-agent"));
        feed.append(keyed("user", "odd \"quoted\" key"));
        for (int i = 0; i < 1500; ++i)
            feed.append(FeedRow::make("tool", "call " + std::to_string(i)));
        feed.release();
    }
    auto db = raw_connection(tmp / kDatabaseName);
    const auto has_index = [&] {
        return integer(db, "SELECT count(*) FROM sqlite_master WHERE name = 'rows_search_user'");
    };
    EXPECT_EQ(has_index(), 0);

    auto opened = FeedDb::open(tmp.path(), false);
    FeedDb& feed = *opened.feed;
    feed.set_keep_open(true);
    feed.append(keyed("user", "m-new"));  // in the open group
    const struct {
        std::string_view id;
        bool held;
    } cases[] = {
        {"m-old", true},    {"m-new", true}, {"odd \"quoted\" key", true},
        {"m-agent", false},  // a row of another kind with that key
        {"m-none", false},  {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(feed.holds_message(c.id), c.held);
    }
    // Rows written after the first look count too.
    feed.append(keyed("user", "m-later"));
    feed.append(keyed("tool", "m-tool"));
    EXPECT_TRUE(feed.holds_message("m-later"));
    EXPECT_FALSE(feed.holds_message("m-tool"));
    feed.release();
    EXPECT_EQ(has_index(), 1);
    auto reopened = FeedDb::open(tmp.path(), false);
    EXPECT_TRUE(reopened.feed->holds_message("m-later"));
    EXPECT_TRUE(reopened.feed->holds_message("m-old"));
}

}  // namespace
}  // namespace brelk::sessions::feed_db
