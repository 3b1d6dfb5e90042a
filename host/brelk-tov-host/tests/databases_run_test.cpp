// The host's databases through its real binary: created and migrated at start, a
// newer version refused, a damaged file set aside.
#include <gtest/gtest.h>
#include <signal.h>

#include <regex>

#include "brelk/platform/private_dir.hpp"
#include "brelk/test_support/host_fixture.hpp"
#include "brelk/tov_host/base/sqlite_store.hpp"
#include "db_test_support.hpp"

namespace brelk::host {
namespace {

namespace fs = std::filesystem;
using db_test::exec;
using db_test::number;
using test_support::HostBundle;
using test_support::HostRun;
using test_support::read_text;

// Starts the host, waits until it serves and stops it.
void run_once(const HostBundle& bundle) {
    // The host runs as a separate process on the bundle's data folder, so a test prepares files
    // before this call and reads them back after it. Waiting for the exit matters, because the
    // caller's direct reads then no longer compete with a running host. A failed ASSERT leaves
    // this helper and not the calling test, whose own checks still run.
    auto host = HostRun::start(bundle, bundle.endpoint_args());
    ASSERT_TRUE(host->wait_serving()) << host->err();
    host->signal(SIGTERM);
    EXPECT_EQ(host->wait_exit(), 0) << host->err();
}

// Seeds a version 3 file by hand and lets the host migrate it, then starts a second host on a
// bundle for which no file was prepared. Both ways have to end at version 7.
TEST(HostDatabases, NewAndOlderFilesEndAtTheNewestVersion) {
    const HostBundle bundle(BRELK_TOV_HOST_PROGRAM);
    // SQLite creates a missing file but not a missing folder, so the folder has to exist before
    // the file is seeded.
    ASSERT_TRUE(platform::ensure_private_dir(bundle.data_dir()));
    const fs::path automation = bundle.data_dir() / "automation.sqlite";
    exec(automation,
         "CREATE TABLE triggers (id TEXT PRIMARY KEY, project TEXT NOT NULL, flow_path TEXT NOT "
         "NULL, kind TEXT NOT "
         "NULL, enabled INTEGER NOT NULL, spec TEXT NOT NULL, concurrency TEXT NOT NULL, "
         "debounce_ms INTEGER NOT NULL, "
         "max_failures INTEGER NOT NULL, consecutive_failures INTEGER NOT NULL, auto_paused "
         "INTEGER NOT NULL, "
         "next_run_utc TEXT, last_run_utc TEXT, last_error TEXT);"
         "CREATE TABLE flow_runs (run_id TEXT PRIMARY KEY, project TEXT NOT NULL, flow_path TEXT "
         "NOT NULL, flow_name "
         "TEXT NOT NULL, state TEXT NOT NULL, trigger_source TEXT NOT NULL, trigger_id TEXT, "
         "started_at TEXT NOT NULL, "
         "finished_at TEXT, elapsed_ms INTEGER, error TEXT, failed_node_id TEXT, has_result "
         "INTEGER NOT NULL, "
         "result_json TEXT, snapshot_json TEXT NOT NULL);"
         "CREATE TABLE flow_logs (run_id TEXT NOT NULL, seq INTEGER NOT NULL, timestamp TEXT NOT "
         "NULL, level TEXT NOT "
         "NULL, node_id TEXT, message TEXT NOT NULL, PRIMARY KEY (run_id, seq));"
         "INSERT INTO flow_runs VALUES ('c', '/p', 'f', 'f', 'succeeded', 'coordinator', NULL, "
         "'t', NULL, NULL, NULL, "
         "NULL, 0, NULL, '{}');"
         "CREATE TABLE coordinators (project TEXT, automation_paused INTEGER);"
         "INSERT INTO coordinators VALUES ('/paused', 1);"
         "CREATE TABLE coordinator_tasks (x TEXT);"
         "PRAGMA user_version=3;");
    run_once(bundle);
    EXPECT_EQ(number(automation, "PRAGMA user_version"), 7);
    // The seeded row is '/paused' with the flag 1. Asking for '/PAUSED' shows that the flag was
    // carried over and that the project is found in another case.
    EXPECT_EQ(
        number(automation,
               "SELECT count(*) FROM project_automation WHERE project='/PAUSED' AND paused=1"),
        1);
    // The one seeded run has the trigger source 'coordinator' and is gone after the migration. The
    // helper gives -1 for a failed query, so 0 means a table that exists and is empty.
    EXPECT_EQ(number(automation, "SELECT count(*) FROM flow_runs"), 0);
    EXPECT_EQ(
        number(automation, "SELECT count(*) FROM sqlite_master WHERE name LIKE 'coordinator%'"), 0);
    EXPECT_EQ(test_support::mode_of(automation), 0600u);

    const HostBundle fresh(BRELK_TOV_HOST_PROGRAM);
    run_once(fresh);
    const fs::path created = fresh.data_dir() / "automation.sqlite";
    EXPECT_EQ(number(created, "PRAGMA user_version"), 7);
    EXPECT_EQ(number(created, "SELECT count(*) FROM sqlite_master WHERE type='table'"), 5);
    // The indexes SQLite makes by itself for PRIMARY KEY and UNIQUE have a null sql column, so
    // this counts those made by CREATE INDEX.
    EXPECT_EQ(number(created,
                     "SELECT count(*) FROM sqlite_master WHERE type='index' AND sql IS NOT NULL"),
              4);
    EXPECT_EQ(test_support::mode_of(created), 0600u);
}

TEST(HostDatabases, NewerVersionEndsTheStartAndLeavesTheFile) {
    const HostBundle bundle(BRELK_TOV_HOST_PROGRAM);
    ASSERT_TRUE(platform::ensure_private_dir(bundle.data_dir()));
    const fs::path automation = bundle.data_dir() / "automation.sqlite";
    exec(automation, "CREATE TABLE later (v TEXT); PRAGMA user_version=9;");
    // Taken after exec has returned and its connection has gone out of scope, so the seeding is
    // complete in these bytes.
    const std::string before = read_text(automation);
    // The host is expected to end by itself before it serves, so run_once, which waits for serving
    // and sends SIGTERM, does not fit here.
    auto host = HostRun::start(bundle, bundle.endpoint_args());
    EXPECT_EQ(host->wait_exit(), 1);
    EXPECT_NE(host->err().find("Unsupported SQLite schema version 9 in automation.sqlite (max 7)."),
              std::string::npos)
        << host->err();
    // Comparing bytes is stricter than comparing versions: even a switch to WAL mode would alter
    // the header of the file.
    EXPECT_EQ(read_text(automation), before);
    EXPECT_FALSE(fs::exists(bundle.host_json()));
    EXPECT_FALSE(fs::exists(bundle.data_dir() / "automation.sqlite-wal"));
}

TEST(HostDatabases, GarbageFileIsSetAsideAndANewOneMade) {
    const HostBundle bundle(BRELK_TOV_HOST_PROGRAM);
    ASSERT_TRUE(platform::ensure_private_dir(bundle.data_dir()));
    // A run of 'z' lacks the header string that a SQLite file begins with, so it cannot be read as
    // a database.
    test_support::write_text(bundle.data_dir() / "automation.sqlite", std::string(3000, 'z'));
    run_once(bundle);
    int quarantined = 0;
    for (const auto& entry : fs::directory_iterator(bundle.data_dir())) {
        const std::string name = entry.path().filename().string();
        // regex_match has to cover the whole name, so a companion file with a further suffix would
        // not count. A name such as automation.sqlite.corrupt-20260102030405-0a1b2c3d fits: 14
        // digits, then 8 lowercase hex digits.
        if (std::regex_match(name,
                             std::regex(R"(automation\.sqlite\.corrupt-\d{14}-[0-9a-f]{8})"))) {
            ++quarantined;
            EXPECT_EQ(read_text(entry.path()), std::string(3000, 'z'));
        }
    }
    EXPECT_EQ(quarantined, 1);
    EXPECT_EQ(number(bundle.data_dir() / "automation.sqlite", "PRAGMA user_version"), 7);
    const std::string log = read_text(bundle.data_dir() / "host.log");
    EXPECT_NE(log.find("action=db-recover"), std::string::npos) << log;
}

// One start meets four situations: an old board file, a damaged usage file, and no automation or
// peer-messages file at all.
TEST(HostDatabases, EveryStoreIsOpenedAndMigrated) {
    const HostBundle bundle(BRELK_TOV_HOST_PROGRAM);
    ASSERT_TRUE(platform::ensure_private_dir(bundle.data_dir()));
    const fs::path data = bundle.data_dir();
    // The two rows differ in what the migration makes of them: the first has a plain session and a
    // readable time, the second a 'swarm:' session and the time 'x'.
    exec(data / "board.sqlite",
         "CREATE TABLE board_entries (id INTEGER PRIMARY KEY AUTOINCREMENT, project TEXT COLLATE "
         "NOCASE NOT NULL, "
         "kind TEXT NOT NULL, summary TEXT NOT NULL, detail TEXT, session_id TEXT, author_title "
         "TEXT, "
         "created_utc TEXT NOT NULL);"
         "INSERT INTO board_entries (project, kind, summary, session_id, created_utc) VALUES "
         "('/p', 'FACT', 'a', 's', '2026-01-02T03:04:05Z'), ('/p', 'FACT', 'b', 'swarm:2', 'x');"
         "PRAGMA user_version=1;");
    test_support::write_text(data / "usage.sqlite", std::string(2048, 'u'));
    // Sessions and rows are kept forever, so the start-up sweep leaves the old entry alone.
    test_support::write_text(data / "retention.json", R"({"days":0})");
    run_once(bundle);
    EXPECT_EQ(number(data / "board.sqlite", "PRAGMA user_version"), 3);
    // 2026-01-02T03:04:05Z is 1767323045 seconds after the Unix epoch, hence this value in
    // milliseconds. The query reads the first row, and the count below shows that it is the one
    // left.
    EXPECT_EQ(number(data / "board.sqlite", "SELECT created_unix_ms FROM board_entries"),
              1767323045000);
    EXPECT_EQ(number(data / "board.sqlite", "SELECT count(*) FROM board_entries"), 1);
    EXPECT_EQ(number(data / "usage.sqlite", "PRAGMA user_version"), 2);
    EXPECT_EQ(number(data / "usage.sqlite",
                     "SELECT count(*) FROM sqlite_master WHERE type='index' AND sql IS NOT NULL"),
              3);
    EXPECT_EQ(number(data / "peer-messages.sqlite", "PRAGMA user_version"), 3);
    EXPECT_EQ(number(data / "peer-messages.sqlite",
                     "SELECT count(*) FROM pragma_table_info('peer_messages')"),
              9);
    const std::string log = read_text(data / "host.log");
    // The usage file is the damaged one in this folder, so the recovery entry stems from it.
    EXPECT_NE(log.find("action=db-recover"), std::string::npos) << log;
    for (const char* file :
         {"automation.sqlite", "usage.sqlite", "board.sqlite", "peer-messages.sqlite"}) {
        // Two of these files were written by the test before the start, so the mode has to be
        // right for files found in place as well as for those the host creates.
        EXPECT_EQ(test_support::mode_of(data / file), 0600u) << file;
    }
}

TEST(HostDatabases, NewerPeerFileEndsTheStart) {
    const HostBundle bundle(BRELK_TOV_HOST_PROGRAM);
    ASSERT_TRUE(platform::ensure_private_dir(bundle.data_dir()));
    const fs::path peers = bundle.data_dir() / "peer-messages.sqlite";
    // Version 4 is one above the newest this store knows. Each store has its own limit: the same
    // number would be an old version for automation.sqlite, which goes up to 7.
    exec(peers, "CREATE TABLE later (v TEXT); PRAGMA user_version=4;");
    const std::string before = read_text(peers);
    auto host = HostRun::start(bundle, bundle.endpoint_args());
    EXPECT_EQ(host->wait_exit(), 1);
    EXPECT_NE(
        host->err().find("Unsupported SQLite schema version 4 in peer-messages.sqlite (max 3)."),
        std::string::npos)
        << host->err();
    EXPECT_EQ(read_text(peers), before);
    EXPECT_FALSE(fs::exists(bundle.host_json()));
    // The stores before it were opened; the file after it was not.
    EXPECT_TRUE(fs::exists(bundle.data_dir() / "board.sqlite"));
}

}  // namespace
}  // namespace brelk::host
