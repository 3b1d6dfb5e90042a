// The store base on real SQLite files: private files, connections by the enabled
// flag, the schema prologue, quarantine and the compaction rule.
#include "brelk/tov_host/base/sqlite_store.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <future>
#include <regex>
#include <thread>

#include "brelk/test_support/temp_dir.hpp"

namespace brelk::host {
namespace {

namespace fs = std::filesystem;
using base::sqlite_store::Connection;
using base::sqlite_store::DbError;
using base::sqlite_store::DbStatus;
using test_support::mode_of;
using test_support::TempDir;

// Creates a table t at version 1.
DbStatus one_table(Connection& c, std::int64_t version) {
    // A newly created SQLite file has user_version 0, so the table is made just once. The step
    // sets the version to 1 itself; at any other version it succeeds without touching the file.
    if (version == 0) return c.exec("CREATE TABLE t (v TEXT); PRAGMA user_version=1;");
    return {};
}

// Collects what the store reports as pairs of operation and error text. The views are copied into
// strings, so a line outlives the call that reported it. The reporter captures this, so the
// Reports object must stay in place for as long as the reporter may be called.
struct Reports {
    std::vector<std::pair<std::string, std::string>> lines;
    base::sqlite_store::FailureReporter reporter() {
        return
            [this](std::string_view op, std::string_view error) { lines.emplace_back(op, error); };
    }
};

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    // Directory order is unspecified, and the tests pick names by index, so they are sorted here.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(SqliteStore, FilesArePrivateUnderAnyUmask) {
    TempDir tmp("sqlite-store");
    // With the umask cleared nothing masks the mode bits, so 0600 can only come from the code that
    // creates the files.
    const mode_t old = ::umask(0);
    {
        auto c = base::sqlite_store::open_connection(tmp / "a.sqlite", true);
        ASSERT_TRUE(c) << c.error().message;
        // A write is needed before the -wal and -shm files are there to check. The modes are read
        // inside this scope because SQLite normally removes both files when the last connection
        // closes.
        ASSERT_TRUE(c->exec("CREATE TABLE t (v TEXT); INSERT INTO t VALUES ('x');"));
        EXPECT_EQ(mode_of(tmp / "a.sqlite"), 0600u);
        EXPECT_EQ(mode_of(tmp / "a.sqlite-wal"), 0600u);
        EXPECT_EQ(mode_of(tmp / "a.sqlite-shm"), 0600u);
    }
    ::umask(old);
}

TEST(SqliteStore, IsCorruptionOnlyForDamagedFiles) {
    // Extended codes carry the primary code in their low byte: SQLITE_CORRUPT_INDEX is 779, and
    // 779 & 0xff is 11, SQLITE_CORRUPT. Busy, locked, I/O and cannot-open errors must stay false,
    // since a true answer would let a healthy file be treated as damaged.
    const std::vector<std::pair<int, bool>> cases = {
        {SQLITE_CORRUPT, true},   {SQLITE_NOTADB, true},
        {SQLITE_FORMAT, true},    {SQLITE_CORRUPT_INDEX, true},
        {SQLITE_BUSY, false},     {SQLITE_LOCKED, false},
        {SQLITE_IOERR, false},    {SQLITE_IOERR_READ, false},
        {SQLITE_CANTOPEN, false}, {0, false},
    };
    for (const auto& [code, expected] : cases) {
        EXPECT_EQ(base::sqlite_store::is_corruption(DbError{code, "x"}), expected) << code;
    }
}

TEST(SqliteStore, VacuumRule) {
    // The columns are total pages, free pages and the expected answer. A quarter of the file being
    // free is enough: 10 of 40 passes, 10 of 41 does not. So are 16 free pages whatever the share,
    // as in 16 of 1000. Zero free pages or zero total pages give false.
    const std::vector<std::tuple<std::int64_t, std::int64_t, bool>> cases = {
        {40, 10, true},  {41, 10, false}, {1000, 16, true}, {16, 16, true},
        {100, 0, false}, {0, 0, false},   {0, 3, false},    {4, 1, true},
    };
    for (const auto& [pages, free, expected] : cases) {
        EXPECT_EQ(base::sqlite_store::should_vacuum(pages, free), expected) << pages << " " << free;
    }
}

TEST(SqliteStore, CompactGivesBackFreePages) {
    TempDir tmp("sqlite-store");
    base::SqliteStore store(tmp / "c.sqlite");
    store.set_enabled(true);
    // Deleting the 200 rows of 3000 bytes moves their pages to the free list; the file does not
    // shrink by itself.
    ASSERT_TRUE(store.with_connection([](Connection& c) {
        return c.exec(
            "CREATE TABLE t (v BLOB); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n "
            "WHERE i < 200) INSERT INTO t SELECT zeroblob(3000) FROM n; DELETE FROM t;");
    }));
    // A failed query becomes -1, which fails both the check for more than 16 and the check for 0,
    // so an error cannot pass as a result.
    const auto free_pages = [&] {
        return store
            .with_connection([](Connection& c) { return c.scalar("PRAGMA freelist_count"); })
            .value_or(-1);
    };
    EXPECT_GT(free_pages(), 16);
    store.compact();
    EXPECT_EQ(free_pages(), 0);
    // The store is still enabled, so the log file remains but has been cut to zero length. A
    // missing file would make file_size throw.
    EXPECT_EQ(fs::file_size(tmp / "c.sqlite-wal"), 0u);
}

// The checkpoint copies the log into the file while another operation holds the store: it
// neither waits for that operation nor makes the next one wait for its writes.
TEST(SqliteStore, CheckpointBesideRunsWhileTheStoreIsBusy) {
    TempDir tmp("sqlite-store");
    base::SqliteStore store(tmp / "w.sqlite");
    EXPECT_TRUE(store.checkpoint_beside());  // disabled: nothing, no file
    EXPECT_FALSE(fs::exists(tmp / "w.sqlite"));
    store.set_enabled(true);
    // Switching off the automatic checkpoint keeps the inserted rows in the log. Otherwise SQLite
    // could copy them into the main file at commit, and the growth measured below would not show
    // what checkpoint_beside did.
    ASSERT_TRUE(store.with_connection([](Connection& c) {
        return c.exec(
            "PRAGMA wal_autocheckpoint=0; CREATE TABLE t (v BLOB); WITH RECURSIVE n(i) AS (SELECT "
            "1 "
            "UNION ALL SELECT i+1 FROM n WHERE i < 200) INSERT INTO t SELECT zeroblob(3000) FROM "
            "n;");
    }));
    const auto before = fs::file_size(tmp / "w.sqlite");
    std::promise<void> holding;
    std::promise<void> release;
    // This thread occupies the store from inside an operation until release is set. Waiting on
    // holding makes sure the operation has really begun before the checkpoint starts.
    std::thread busy([&] {
        static_cast<void>(store.with_connection([&](Connection&) -> DbStatus {
            holding.set_value();
            release.get_future().wait();
            return {};
        }));
    });
    holding.get_future().wait();
    // The checkpoint runs on its own thread so that a blocked call shows up as a timeout instead
    // of hanging the test.
    auto checkpoint = std::async(std::launch::async, [&] { return store.checkpoint_beside(); });
    const bool done = checkpoint.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    // The release and the join come before the assertion on done, because a failed ASSERT returns
    // at once and destroying a joinable std::thread ends the process.
    release.set_value();
    busy.join();
    ASSERT_TRUE(done);
    EXPECT_TRUE(checkpoint.get());
    // All 200 blobs of 3000 bytes must have reached the main file, so it grows by more than
    // 600,000 bytes.
    EXPECT_GT(fs::file_size(tmp / "w.sqlite"), before + 200u * 3000u);
    auto count =
        store.with_connection([](Connection& c) { return c.scalar("SELECT count(*) FROM t"); });
    ASSERT_TRUE(count);
    EXPECT_EQ(*count, 200);
}

TEST(SqliteStore, EnabledKeepsOneConnectionDisabledUsesTemporaryOnes) {
    TempDir tmp("sqlite-store");
    base::SqliteStore store(tmp / "e.sqlite");
    // With no connection open, shrinking memory must neither open one nor create the file.
    store.shrink_memory();
    EXPECT_FALSE(store.has_connection());
    EXPECT_FALSE(fs::exists(tmp / "e.sqlite"));
    ASSERT_TRUE(
        store.with_connection([](Connection& c) { return c.exec("CREATE TABLE t (v TEXT);"); }));
    EXPECT_FALSE(store.has_connection());
    store.set_enabled(true);
    // Enabling only changes the mode; the connection is opened by the next operation and then
    // kept.
    EXPECT_FALSE(store.has_connection());
    ASSERT_TRUE(
        store.with_connection([](Connection& c) { return c.exec("INSERT INTO t VALUES ('a');"); }));
    EXPECT_TRUE(store.has_connection());
    EXPECT_TRUE(fs::exists(tmp / "e.sqlite-wal"));
    store.shrink_memory();
    store.set_enabled(false);
    EXPECT_FALSE(store.has_connection());
    // The row was written through the kept connection and is counted through a temporary one, so
    // dropping the connection loses no committed data.
    auto count =
        store.with_connection([](Connection& c) { return c.scalar("SELECT count(*) FROM t"); });
    ASSERT_TRUE(count);
    EXPECT_EQ(*count, 1);
}

TEST(SqliteStore, ValuesAreBoundNeverSpliced) {
    TempDir tmp("sqlite-store");
    base::SqliteStore store(tmp / "b.sqlite");
    // Pasted into the INSERT text, this value would close the literal and run the DROP TABLE. When
    // bound, it has to come back unchanged.
    const std::string hostile = "x'); DROP TABLE t; --";
    auto rows =
        store.with_connection([&](Connection& c) -> base::sqlite_store::DbResult<std::string> {
            if (auto ok = c.exec("CREATE TABLE t (v TEXT);"); !ok)
                return std::unexpected(ok.error());
            auto insert = c.prepare("INSERT INTO t VALUES (?1)");
            if (!insert) return std::unexpected(insert.error());
            insert->bind(1, hostile);
            if (auto ok = insert->run(); !ok) return std::unexpected(ok.error());
            auto select = c.prepare("SELECT v FROM t WHERE v=?1");
            if (!select) return std::unexpected(select.error());
            select->bind(1, hostile);
            auto row = select->step();
            // The step result has two layers: the outer one is false on an error, the inner one
            // when there is no row. Both become "missing", which cannot equal the expected text.
            if (!row || !*row) return std::string("missing");
            return select->text(0);
        });
    ASSERT_TRUE(rows) << rows.error().message;
    EXPECT_EQ(*rows, hostile);
}

TEST(SqliteStore, NewerSchemaVersionIsRefusedAndTheFileKept) {
    TempDir tmp("sqlite-store");
    {
        // The inner scope closes this connection before the file is read, so the bytes compared
        // later are those of a closed database. Version 9 is above the maximum of 7 passed to
        // open_store.
        auto c = base::sqlite_store::open_connection(tmp / "automation.sqlite", false);
        ASSERT_TRUE(c->exec("CREATE TABLE keep (v TEXT); PRAGMA user_version=9;"));
    }
    const std::string before = test_support::read_text(tmp / "automation.sqlite");
    Reports reports;
    auto store = base::sqlite_store::open_store(tmp.path(), "automation.sqlite", one_table, 7,
                                                reports.reporter());
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error().message,
              "Unsupported SQLite schema version 9 in automation.sqlite (max 7).");
    EXPECT_EQ(test_support::read_text(tmp / "automation.sqlite"), before);
    // A version that is too new is not corruption: nothing is reported, and no quarantined copy or
    // companion file appears.
    EXPECT_TRUE(reports.lines.empty());
    EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"automation.sqlite"});
}

TEST(SqliteStore, GarbageFileIsQuarantinedAndRecreated) {
    TempDir tmp("sqlite-store");
    // 4096 bytes of 'g' lack the SQLite header, so SQLite answers that the file is not a database.
    test_support::write_text(tmp / "board.sqlite", std::string(4096, 'g'));
    Reports reports;
    auto store = base::sqlite_store::open_store(tmp.path(), "board.sqlite", one_table, 1,
                                                reports.reporter());
    ASSERT_TRUE(store) << store.error().message;
    ASSERT_EQ(reports.lines.size(), 1u);
    EXPECT_EQ(reports.lines[0].first, "db-recover");
    EXPECT_NE(reports.lines[0].second.find("not a database"), std::string::npos)
        << reports.lines[0].second;
    const auto names = names_in(tmp.path());
    ASSERT_EQ(names.size(), 2u) << ::testing::PrintToString(names);
    EXPECT_EQ(names[0], "board.sqlite");
    EXPECT_TRUE(
        std::regex_match(names[1], std::regex(R"(board\.sqlite\.corrupt-\d{14}-[0-9a-f]{8})")))
        << names[1];
    EXPECT_EQ(test_support::read_text(tmp / names[1]), std::string(4096, 'g'));
    auto version =
        (*store)->with_connection([](Connection& c) { return c.scalar("PRAGMA user_version"); });
    // Version 1 shows that one_table ran from version 0 on the new file after the old one was
    // moved away.
    EXPECT_EQ(version.value_or(-1), 1);
}

TEST(SqliteStore, QuarantineMovesTheCompanionsUnderOneName) {
    TempDir tmp("sqlite-store");
    test_support::write_text(tmp / "a.sqlite", "d");
    test_support::write_text(tmp / "a.sqlite-wal", "w");
    test_support::write_text(tmp / "a.sqlite-shm", "s");
    test_support::write_text(tmp / "other", "o");
    base::SqliteStore store(tmp / "a.sqlite");
    store.quarantine_files();
    const auto names = names_in(tmp.path());
    ASSERT_EQ(names.size(), 4u) << ::testing::PrintToString(names);
    std::smatch m;
    ASSERT_TRUE(
        std::regex_match(names[0], m, std::regex(R"(a\.sqlite\.corrupt-(\d{14})-([0-9a-f]{8}))")))
        << names[0];
    // The suffix follows the whole quarantine name because SQLite finds a log by adding -wal to
    // the database name. The moved files therefore still belong together.
    EXPECT_EQ(names[1], names[0] + "-shm");
    EXPECT_EQ(names[2], names[0] + "-wal");
    EXPECT_EQ(names[3], "other");
    EXPECT_EQ(test_support::read_text(tmp / names[0]), "d");
    EXPECT_EQ(test_support::read_text(tmp / names[1]), "s");
    EXPECT_EQ(test_support::read_text(tmp / names[2]), "w");
}

TEST(SqliteStore, SecondCorruptionEndsTheOpening) {
    TempDir tmp("sqlite-store");
    int attempts = 0;
    // The schema step fails on every run. The first failure is reported and leads to a second
    // attempt on a new file; the second failure is returned to the caller, so there is no endless
    // loop.
    const auto always_damaged = [&](Connection&, std::int64_t) -> DbStatus {
        ++attempts;
        return std::unexpected(
            DbError{SQLITE_CORRUPT, "SQLite Error 11: 'database disk image is malformed'."});
    };
    Reports reports;
    auto store = base::sqlite_store::open_store(tmp.path(), "peer-messages.sqlite", always_damaged,
                                                3, reports.reporter());
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error().message, "SQLite Error 11: 'database disk image is malformed'.");
    EXPECT_EQ(attempts, 2);
    EXPECT_EQ(reports.lines.size(), 1u);
}

TEST(SqliteStore, LockedFileIsNotQuarantined) {
    TempDir tmp("sqlite-store");
    auto holder = base::sqlite_store::open_connection(tmp / "usage.sqlite", false);
    ASSERT_TRUE(holder);
    // The table is committed before BEGIN EXCLUSIVE, and the open transaction holds its lock until
    // holder is destroyed at the end of the test. The version is still 0, so one_table would have
    // to write.
    ASSERT_TRUE(
        holder->exec("CREATE TABLE t (v TEXT); BEGIN EXCLUSIVE; INSERT INTO t VALUES ('x');"));
    Reports reports;
    auto store = base::sqlite_store::open_store(tmp.path(), "usage.sqlite", one_table, 1,
                                                reports.reporter());
    ASSERT_FALSE(store);
    EXPECT_NE(store.error().message.find("locked"), std::string::npos) << store.error().message;
    EXPECT_TRUE(reports.lines.empty());
    for (const auto& name : names_in(tmp.path()))
        EXPECT_EQ(name.find("corrupt"), std::string::npos) << name;
}

TEST(SqliteStore, StoredTimes) {
    using namespace std::chrono;
    const auto base = sys_days{2025y / March / 1} + 9h + 15min + 2s;
    // The fraction is left out when zero, and otherwise takes three, six or nine digits, the
    // fewest that lose nothing.
    EXPECT_EQ(base::sqlite_store::stored_time(base), "2025-03-01T09:15:02+00:00");
    EXPECT_EQ(base::sqlite_store::stored_time(base + 250ms), "2025-03-01T09:15:02.250+00:00");
    EXPECT_EQ(base::sqlite_store::stored_time(base + 250us), "2025-03-01T09:15:02.000250+00:00");
    EXPECT_EQ(base::sqlite_store::stored_time(base + 7ns), "2025-03-01T09:15:02.000000007+00:00");
    // Parsing is looser than writing: a space or a small t may separate date and time, and .25
    // means 250 ms. An offset is converted to UTC, so 11:15:02+02:00 is 09:15:02.
    EXPECT_EQ(base::sqlite_store::parse_stored_time("2025-03-01 09:15:02.25Z"), base + 250ms);
    EXPECT_EQ(base::sqlite_store::parse_stored_time("2025-03-01t11:15:02+02:00"), base);
    EXPECT_FALSE(base::sqlite_store::parse_stored_time("yesterday"));
}

TEST(SqliteStore, ChangesRaiseTheRevisionThenCallBack) {
    base::StoreChanges changes;
    changes.notify_changed();
    std::int64_t seen = -1;
    // Reading the revision inside the callback proves the order: it sees 2, the value already
    // raised by the second notification. The first one had no callback and still counted.
    changes.set_callback([&] { seen = changes.revision(); });
    changes.notify_changed();
    EXPECT_EQ(changes.revision(), 2);
    EXPECT_EQ(seen, 2);
    seen = -1;
    // Runs the callback alone; the revision stays at 2.
    changes.call_back();
    EXPECT_EQ(changes.revision(), 2);
    EXPECT_EQ(seen, 2);
}

}  // namespace
}  // namespace brelk::host
