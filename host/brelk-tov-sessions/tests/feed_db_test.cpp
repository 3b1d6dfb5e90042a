/*
 * Tests the file layer of a feed's SQLite database: prepare_feed, which creates, migrates or
 * upgrades it, and the functions that open connections, write rows and query them. Tests set up a
 * folder through make_feed, a legacy file or raw SQL, call the function, and where the stored
 * tables matter read them back through a raw connection. Two numbers carry much of the checking:
 * user_version, which is 2 for a finished database and 0 after a failed migration, and
 * state.revision, which triggers raise by one for each row inserted or updated.
 */
#include "brelk/tov_sessions/feed_db.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "brelk/test_support/temp_dir.hpp"
#include "feed_test_support.hpp"

namespace brelk::sessions::feed_db {
namespace {

namespace fs = std::filesystem;
using test_support::read_text;
using test_support::TempDir;
using test_support::write_text;
using ::testing::ElementsAre;
using testing::exec;
using ::testing::HasSubstr;
using testing::integer;
using testing::payload;
using testing::raw_connection;
using testing::row_at;
using testing::rows_of;
using ::testing::StartsWith;

// A version 1 database has rows, the revision and its two triggers but no search tables; the
// upgrade test starts from this one.
constexpr std::string_view kVersion1Schema =
    "CREATE TABLE rows (id INTEGER PRIMARY KEY, payload TEXT NOT NULL);"
    "CREATE TABLE state (revision INTEGER NOT NULL);"
    "INSERT INTO state VALUES (0);"
    "CREATE TRIGGER appended AFTER INSERT ON rows BEGIN UPDATE state SET revision=revision+1; END;"
    "CREATE TRIGGER patched AFTER UPDATE ON rows BEGIN UPDATE state SET revision=revision+1; END;"
    "PRAGMA user_version=1;";

// The rows of a database as "id|payload" in id order.
std::vector<std::string> stored_rows(const fs::path& database) {
    auto db = raw_connection(database);
    return rows_of(db, "SELECT id, payload FROM rows ORDER BY id");
}

std::int64_t version_of(const fs::path& database) {
    auto db = raw_connection(database);
    return integer(db, "PRAGMA user_version");
}

// A version-2 database holding the rows, written through the feed's own row writer.
void make_feed(const fs::path& folder, const std::vector<FeedRow>& rows) {
    // Creates the schema first; the two flags ask for the last message time and the failed round,
    // which are not wanted here. ASSERT macros return without a value, so the helper has to be
    // void, and a failure ends the helper, not the calling test.
    const auto prepared = prepare_feed(folder, folder / kDatabaseName, false, false);
    ASSERT_TRUE(prepared.has_value()) << prepared.error().message;
    auto db = open_connection(folder / kDatabaseName, false);
    ASSERT_TRUE(db.has_value()) << db.error().message;
    // One transaction covers the rows, yet the triggers still count each write, so n rows with
    // distinct indexes leave revision n.
    exec(*db, "BEGIN");
    for (const auto& row : rows) {
        const auto ok = write_row(*db, row);
        ASSERT_TRUE(ok.has_value()) << ok.error().message;
    }
    exec(*db, "COMMIT");
}

// The full-text query that the history search builds from a search text.
std::string history_match(std::string_view words) {
    std::string query;
    std::size_t at = 0;
    while (at < words.size()) {
        // The last word has no space after it: find gives npos, and min turns that into the end of
        // the text.
        const auto end = std::min(words.find(' ', at), words.size());
        // Leading or repeated spaces give an empty word, which is skipped so that no empty phrase
        // or stray AND gets in.
        if (end > at) {
            if (!query.empty()) query += " AND ";
            query += '"';
            for (const char c : words.substr(at, end - at)) {
                query += c;
                // Inside a quoted FTS5 string a quote is written twice, so a"b becomes "a""b".
                if (c == '"') query += '"';
            }
            query += '"';
        }
        at = end + 1;
    }
    return query;
}

TEST(FeedDbFile, RemoveFeedFilesLeavesOtherFilesAndLinksAlone) {
    TempDir tmp("feed-remove");
    const fs::path folder = tmp / "replaying";
    fs::create_directory(folder);
    for (const char* name :
         {"feed.sqlite", "feed.sqlite-journal", "feed.sqlite-wal", "feed.sqlite-shm", "feed.jsonl",
          "rows.idx", "indexed", "session.json", "feed.sqlite.bak"}) {
        write_text(folder / name, "x");
    }
    // A folder reached through a symbolic link is left alone: the files are still there after the
    // first call and go only when the real folder is passed.
    fs::create_directory_symlink(folder, tmp / "link");
    remove_feed_files(tmp / "link");
    EXPECT_TRUE(fs::exists(folder / "feed.sqlite"));
    remove_feed_files(folder);
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder))
        left.push_back(entry.path().filename().string());
    // directory_iterator gives no fixed order. Of the nine files two stay: feed.sqlite.bak shares
    // a prefix with the feed's files, so removal cannot work by prefix.
    std::sort(left.begin(), left.end());
    EXPECT_THAT(left, ElementsAre("feed.sqlite.bak", "session.json"));
    remove_feed_files(tmp / "missing");
}

TEST(FeedDbFile, FreshFolderGetsAVersion2Database) {
    TempDir tmp("feed-db");
    const fs::path folder = tmp / "sessions" / "s1";
    const auto prepared = prepare_feed(folder, folder / kDatabaseName, true, true);
    ASSERT_TRUE(prepared.has_value()) << prepared.error().message;
    EXPECT_EQ(prepared->next_index, 0);
    EXPECT_EQ(prepared->revision, 0u);
    EXPECT_FALSE(prepared->last_message_time);
    EXPECT_FALSE(prepared->failed_round);
    EXPECT_EQ(test_support::mode_of(folder), 0700u);
    EXPECT_EQ(test_support::mode_of(folder / kDatabaseName), 0600u);

    auto db = raw_connection(folder / kDatabaseName);
    EXPECT_EQ(integer(db, "PRAGMA user_version"), 2);
    EXPECT_EQ(integer(db, "SELECT count(*) FROM state"), 1);
    // FTS5 keeps its data in shadow tables named after the virtual table, such as rows_fts_data.
    // NOT LIKE drops those, while rows_fts itself stays, since the pattern needs at least one more
    // character.
    EXPECT_THAT(
        rows_of(
            db,
            "SELECT name FROM sqlite_master WHERE type IN ('table','trigger') AND name NOT LIKE "
            "'rows_fts_%' ORDER BY name"),
        ElementsAre("appended", "patched", "rows", "rows_fts", "rows_search", "search_deleted",
                    "search_inserted", "search_updated", "state"));
}

TEST(FeedDbFile, ConnectionSettings) {
    TempDir tmp("feed-db");
    auto rw = open_connection(tmp / "feed.sqlite", false);
    ASSERT_TRUE(rw.has_value()) << rw.error().message;
    EXPECT_THAT(rows_of(*rw, "PRAGMA journal_mode"), ElementsAre("wal"));
    // 1 is NORMAL, a negative cache_size counts KiB (here 256), busy_timeout is in milliseconds
    // and temp_store 2 keeps temporary tables in memory.
    EXPECT_EQ(integer(*rw, "PRAGMA synchronous"), 1);
    EXPECT_EQ(integer(*rw, "PRAGMA cache_size"), -256);
    EXPECT_EQ(integer(*rw, "PRAGMA busy_timeout"), 5000);
    EXPECT_EQ(integer(*rw, "PRAGMA temp_store"), 2);

    auto ro = open_connection(tmp / "feed.sqlite", true);
    ASSERT_TRUE(ro.has_value()) << ro.error().message;
    EXPECT_EQ(integer(*ro, "PRAGMA busy_timeout"), 5000);
    EXPECT_FALSE(ro->exec("CREATE TABLE t (x)").has_value());

    // Read-only mode does not create a database, so a missing file is an error of the open itself.
    const auto missing = open_connection(tmp / "none" / "feed.sqlite", true);
    ASSERT_FALSE(missing.has_value());
    EXPECT_THAT(missing.error().message, StartsWith("open feed db: "));

    write_text(tmp / "junk.sqlite", std::string(4096, 'x'));
    const auto junk = open_connection(tmp / "junk.sqlite", false);
    ASSERT_FALSE(junk.has_value());
    EXPECT_THAT(junk.error().message, StartsWith("feed db pragma: "));
}

TEST(FeedDbFile, LegacyFeedIsMigratedWithReplacedRows) {
    TempDir tmp("feed-db");
    // Three rows and one empty line, which is skipped. The last line has no newline, spells its
    // keys with capitals and repeats index 1, so it replaces the second row.
    const std::string legacy = payload(row_at("user", "first", 0)) + "\n" + "\n" +
                               payload(row_at("agent", "second", 1)) + "\n" +
                               R"({"Kind":"agent","Text":"second, final","Index":1})";
    write_text(tmp / kLegacyName, legacy);

    const auto prepared = prepare_feed(tmp.path(), tmp / kDatabaseName, false, false);
    ASSERT_TRUE(prepared.has_value()) << prepared.error().message;
    EXPECT_EQ(prepared->next_index, 2);
    // Two inserts and one replacement make revision 3 for two rows.
    EXPECT_EQ(prepared->revision, 3u);
    FeedRow final_row = row_at("agent", "second, final", 1);
    EXPECT_THAT(stored_rows(tmp / kDatabaseName),
                ElementsAre("0|" + payload(row_at("user", "first", 0)), "1|" + payload(final_row)));
    EXPECT_EQ(read_text(tmp / kLegacyName), legacy);

    auto db = raw_connection(tmp / kDatabaseName);
    EXPECT_THAT(rows_of(db, "SELECT id, text, kind FROM rows_search ORDER BY id"),
                ElementsAre("0|first|user", "1|second, final|agent"));
    // A second opening takes the fast path and does not migrate again.
    const auto again = prepare_feed(tmp.path(), tmp / kDatabaseName, false, false);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->revision, 3u);
}

TEST(FeedDbFile, LegacyLinesLongerThanTheReadBuffer) {
    TempDir tmp("feed-db");
    const std::string long_text(20000, 'a');
    write_text(tmp / kLegacyName,
               payload(row_at("agent", long_text, 0)) + "\n" + payload(row_at("user", "b", 1)));
    const auto prepared = prepare_feed(tmp.path(), tmp / kDatabaseName, false, false);
    ASSERT_TRUE(prepared.has_value()) << prepared.error().message;
    EXPECT_EQ(prepared->next_index, 2);
    auto db = raw_connection(tmp / kDatabaseName);
    // The full 20000 characters rule out a text cut short.
    EXPECT_EQ(integer(db, "SELECT length(text) FROM rows_search WHERE id = 0"), 20000);
}

TEST(FeedDbFile, BadLegacyFeedFailsAndLeavesVersion0) {
    struct Case {
        std::string lines;
        std::string error;
    };
    // With rows 0 and 1 read, the next new index is 2: 5 would leave a gap and -1 is out of range.
    const std::string two =
        payload(row_at("user", "a", 0)) + "\n" + payload(row_at("agent", "b", 1)) + "\n";
    // A lone carriage return is not an empty line: it is parsed as a row and fails, unlike the
    // bare newline in the migration test.
    const Case cases[] = {
        {two + payload(row_at("agent", "c", 5)) + "\n", "Invalid legacy feed index."},
        {two + payload(row_at("agent", "c", -1)) + "\n", "Invalid legacy feed index."},
        {"{}\n", "Invalid legacy feed row: missing field `kind`"},
        {two + "\r\n", "Invalid legacy feed row: "},
        {two + "{\"kind\":", "Invalid legacy feed row: "},
    };
    for (const auto& c : cases) {
        TempDir tmp("feed-db");
        write_text(tmp / kLegacyName, c.lines);
        // The second attempt must fail the same way, so the first may leave nothing behind that
        // passes for a finished database.
        for (int attempt = 0; attempt < 2; ++attempt) {
            const auto prepared = prepare_feed(tmp.path(), tmp / kDatabaseName, false, false);
            ASSERT_FALSE(prepared.has_value()) << c.lines;
            EXPECT_THAT(prepared.error().message, StartsWith(c.error)) << c.lines;
            EXPECT_EQ(version_of(tmp / kDatabaseName), 0) << c.lines;
            auto db = raw_connection(tmp / kDatabaseName);
            // Not even the tables remain, so schema and rows are undone together, including the
            // two good rows before a bad line.
            EXPECT_EQ(integer(db, "SELECT count(*) FROM sqlite_master"), 0) << c.lines;
        }
    }
}

TEST(FeedDbFile, Version1IsUpgradedWithoutMovingTheRevision) {
    TempDir tmp("feed-db");
    {
        auto db = raw_connection(tmp / kDatabaseName);
        exec(db, kVersion1Schema);
        exec(db,
             "INSERT INTO rows VALUES (0, '{\"Kind\":\"tool\",\"Text\":\"cargo "
             "build\",\"Output\":\"Compiling "
             "parser\",\"Status\":\"completed\"}')");
        exec(db, "INSERT INTO rows VALUES (1, '{\"kind\":\"agent\",\"text\":\"All green\"}')");
        // An update that changes nothing still fires the trigger: two inserts and this make
        // revision 3.
        exec(db, "UPDATE rows SET payload = payload WHERE id = 1");
    }
    const auto prepared = prepare_feed(tmp.path(), tmp / kDatabaseName, false, false);
    ASSERT_TRUE(prepared.has_value()) << prepared.error().message;
    EXPECT_EQ(prepared->next_index, 2);
    EXPECT_EQ(prepared->revision, 3u);

    auto db = raw_connection(tmp / kDatabaseName);
    EXPECT_EQ(integer(db, "PRAGMA user_version"), 2);
    // Filling the search tables must not write to rows, or the triggers would raise the revision.
    EXPECT_EQ(integer(db, "SELECT revision FROM state"), 3);
    // Both key spellings are read. A row without output gets an empty text there, while a missing
    // status stays NULL.
    EXPECT_THAT(
        rows_of(db, "SELECT id, text, output, kind, status FROM rows_search ORDER BY id"),
        ElementsAre("0|cargo build|Compiling parser|tool|completed", "1|All green||agent|NULL"));
    EXPECT_THAT(rows_of(db, "SELECT rowid FROM rows_fts WHERE rows_fts MATCH '\"pars\"'"),
                ElementsAre("0"));
    EXPECT_THAT(rows_of(db, "SELECT rowid FROM rows_fts WHERE rows_fts MATCH '\"gree\"'"),
                ElementsAre("1"));
    // An FTS5 command in the form of an insert: it adds no row and gives an error if the index is
    // inconsistent.
    exec(db, "INSERT INTO rows_fts(rows_fts) VALUES('integrity-check')");
}

TEST(FeedDbFile, CurrentDatabaseOpensWithoutAWrite) {
    TempDir tmp("feed-db");
    make_feed(tmp.path(), {row_at("user", "a", 0), row_at("agent", "b", 1)});
    const std::string before = read_text(tmp / kDatabaseName);
    const auto mtime = fs::last_write_time(tmp / kDatabaseName);
    // With no WAL file left, the main file holds all the data, so comparing its bytes below covers
    // the whole database.
    ASSERT_FALSE(fs::exists(tmp / "feed.sqlite-wal"));

    const auto prepared = prepare_feed(tmp.path(), tmp / kDatabaseName, true, true);
    ASSERT_TRUE(prepared.has_value()) << prepared.error().message;
    EXPECT_EQ(prepared->next_index, 2);
    EXPECT_EQ(prepared->revision, 2u);
    EXPECT_EQ(read_text(tmp / kDatabaseName), before);
    EXPECT_EQ(fs::last_write_time(tmp / kDatabaseName), mtime);
}

TEST(FeedDbFile, UnsupportedVersionIsRefusedAndLeftAlone) {
    TempDir tmp("feed-db");
    make_feed(tmp.path(), {row_at("user", "keep me", 0)});
    {
        auto db = raw_connection(tmp / kDatabaseName);
        exec(db, "PRAGMA user_version=3");
    }
    const auto before = stored_rows(tmp / kDatabaseName);
    for (int attempt = 0; attempt < 3; ++attempt) {
        const auto prepared = prepare_feed(tmp.path(), tmp / kDatabaseName, true, true);
        ASSERT_FALSE(prepared.has_value());
        EXPECT_EQ(prepared.error().message, "Unsupported TOV feed version.");
    }
    EXPECT_EQ(version_of(tmp / kDatabaseName), 3);
    EXPECT_EQ(stored_rows(tmp / kDatabaseName), before);
    auto db = raw_connection(tmp / kDatabaseName);
    EXPECT_EQ(integer(db, "SELECT revision FROM state"), 1);
}

TEST(FeedDbFile, FolderThatCannotBeCreated) {
    TempDir tmp("feed-db");
    write_text(tmp / "file", "x");
    const auto prepared =
        prepare_feed(tmp / "file" / "s", tmp / "file" / "s" / kDatabaseName, false, false);
    ASSERT_FALSE(prepared.has_value());
    EXPECT_FALSE(prepared.error().message.empty());
}

TEST(FeedDbFile, FailedRound) {
    struct Case {
        std::string name;
        std::vector<FeedRow> rows;
        // When set, earlier error ends are passed over in the search for the user row; otherwise
        // two error ends in a row give no failed round.
        bool skip_error_ends;
        std::optional<std::int32_t> end_row;  // with the user row at index 0
    };
    const auto user = row_at("user", "fix it", 0);
    // A failed round is read back from the feed's end: model and effort rows are skipped, the next
    // must be an end with status error, and a user row must come before it, with agent rows
    // allowed between. In the first case row 3 is skipped, 2 is the end and 0 the user row. A tool
    // row after the end means the feed went on, so nothing is found.
    const Case cases[] = {
        {"user agent end/error model",
         {user, row_at("agent", "x", 1), row_at("end", "Boom", 2, "error"),
          row_at("model", "m", 3)},
         false,
         2},
        {"effort after the end is skipped too",
         {user, row_at("end", "Boom", 1, "error"), row_at("effort", "high", 2)},
         false,
         1},
        {"two error ends",
         {user, row_at("end", "a", 1, "error"), row_at("end", "b", 2, "error")},
         false,
         std::nullopt},
        {"two error ends, skipped",
         {user, row_at("end", "a", 1, "error"), row_at("end", "b", 2, "error")},
         true,
         2},
        {"end without error", {user, row_at("end", "done", 1, "end_turn")}, false, std::nullopt},
        {"tool after the end",
         {user, row_at("end", "a", 1, "error"), row_at("tool", "ls", 2)},
         false,
         std::nullopt},
        {"no user before",
         {row_at("agent", "x", 0), row_at("end", "a", 1, "error")},
         false,
         std::nullopt},
    };
    for (const auto& c : cases) {
        TempDir tmp("feed-db");
        make_feed(tmp.path(), c.rows);
        const auto round = query_failed_round(tmp / kDatabaseName, c.skip_error_ends, nullptr);
        if (!c.end_row) {
            EXPECT_FALSE(round) << c.name;
            continue;
        }
        ASSERT_TRUE(round) << c.name;
        EXPECT_EQ(round->end_row, *c.end_row) << c.name;
        EXPECT_EQ(round->user_row, user) << c.name;
    }

    TempDir tmp("feed-db");
    make_feed(tmp.path(), {user, row_at("end", "Boom", 1, "error")});
    const auto prepared = prepare_feed(tmp.path(), tmp / kDatabaseName, false, true);
    ASSERT_TRUE(prepared.has_value());
    EXPECT_EQ(prepared->failed_round, (FailedRound{1, user}));
    EXPECT_FALSE(query_failed_round(tmp / "missing.sqlite", false, nullptr));
}

TEST(FeedDbFile, LastMessageTime) {
    using namespace std::chrono;
    // 09:30 UTC, which the stored 10:30 at +01:00 further down must equal.
    const UtcTime agent_time = sys_days{2025y / March / 1} + 9h + 30min;
    auto timed = [](std::string kind, std::int32_t index, UtcTime at) {
        FeedRow row = row_at(std::move(kind), "t", index);
        row.timestamp = at;
        return row;
    };
    struct Case {
        std::string name;
        std::vector<FeedRow> rows;
        std::optional<UtcTime> expected;
    };
    // Only user and agent rows count: a tool row one second newer leaves the agent's time
    // standing.
    const Case cases[] = {
        {"agent then tool", {timed("agent", 0, agent_time), row_at("tool", "ls", 1)}, agent_time},
        {"a newer user row",
         {timed("agent", 0, agent_time), timed("user", 1, agent_time + 1s)},
         agent_time + 1s},
        {"tool rows do not count",
         {timed("agent", 0, agent_time), timed("tool", 1, agent_time + 1s)},
         agent_time},
        {"no timestamps", {row_at("user", "a", 0), row_at("agent", "b", 1)}, std::nullopt},
    };
    for (const auto& c : cases) {
        TempDir tmp("feed-db");
        make_feed(tmp.path(), c.rows);
        EXPECT_EQ(last_message_time(tmp / kDatabaseName, nullptr), c.expected) << c.name;
        const auto prepared = prepare_feed(tmp.path(), tmp / kDatabaseName, true, false);
        ASSERT_TRUE(prepared.has_value());
        EXPECT_EQ(prepared->last_message_time, c.expected) << c.name;
    }

    TempDir tmp("feed-db");
    make_feed(tmp.path(), {});
    {
        auto db = raw_connection(tmp / kDatabaseName);
        exec(
            db,
            R"(INSERT INTO rows VALUES (0, '{"Kind":"agent","Timestamp":"2025-03-01T10:30:00+01:00"}'))");
        // The newest user or agent row decides even if its time cannot be read: the result is
        // empty and does not fall back to row 0 until row 1 is deleted.
        exec(db, R"(INSERT INTO rows VALUES (1, '{"kind":"user","timestamp":"not a time"}'))");
    }
    EXPECT_FALSE(last_message_time(tmp / kDatabaseName, nullptr));
    {
        auto db = raw_connection(tmp / kDatabaseName);
        exec(db, "DELETE FROM rows WHERE id = 1");
    }
    EXPECT_EQ(last_message_time(tmp / kDatabaseName, nullptr), agent_time);
}

TEST(FeedDbFile, WriteRowUpsertsBothTables) {
    TempDir tmp("feed-db");
    make_feed(tmp.path(), {});
    auto db = open_connection(tmp / kDatabaseName, false);
    ASSERT_TRUE(db.has_value());
    FeedRow row = row_at("tool", "make", 0, "in_progress");
    ASSERT_TRUE(write_row(*db, row).has_value());
    row.status = "completed";
    row.output = "built 3 targets";
    // The same index again updates the row in place: one insert and one update give revision 2,
    // and both tables keep one row.
    ASSERT_TRUE(write_row(*db, row).has_value());
    EXPECT_EQ(integer(*db, "SELECT revision FROM state"), 2);
    EXPECT_THAT(rows_of(*db, "SELECT id, text, output, kind, status FROM rows_search"),
                ElementsAre("0|make|built 3 targets|tool|completed"));
    EXPECT_THAT(rows_of(*db, "SELECT payload FROM rows"), ElementsAre(payload(row)));
    exec(*db, "INSERT INTO rows_fts(rows_fts) VALUES('integrity-check')");
}

TEST(FeedDbFile, TrigramMatchWithTheHistoryQuoting) {
    TempDir tmp("feed-db");
    FeedRow tool = row_at("tool", "cargo build", 1, "completed");
    tool.output = "Compiling parser v0.3";
    make_feed(tmp.path(), {row_at("user", "Please refactor the lexer", 0), tool,
                           row_at("agent", R"(She said "hi" twice)", 2)});
    auto db = raw_connection(tmp / kDatabaseName);
    auto match = [&](std::string_view words) {
        auto st = db.prepare(
            "SELECT r.id FROM rows_fts JOIN rows_search r ON r.id = rows_fts.rowid WHERE rows_fts "
            "MATCH ?1 "
            "ORDER BY rows_fts.rowid DESC LIMIT 64");
        EXPECT_TRUE(st.has_value());
        EXPECT_TRUE(st->bind(1, history_match(words)).has_value());
        std::vector<std::int64_t> ids;
        for (;;) {
            const auto more = st->step();
            EXPECT_TRUE(more.has_value()) << (more ? "" : more.error().message);
            // step gives an error, false at the end or true for a row; the first two both stop the
            // loop.
            if (!more || !*more) break;
            ids.push_back(st->int64(0));
        }
        return ids;
    };
    EXPECT_EQ(history_match(R"(a"b cd)"), R"("a""b" AND "cd")");
    // The trigram index finds parts of words: fac lies inside refactor, and LEX matches lexer as
    // case is ignored.
    EXPECT_THAT(match("fac"), ElementsAre(0));
    EXPECT_THAT(match("LEX"), ElementsAre(0));
    EXPECT_THAT(match("pil"), ElementsAre(1));
    // The words may sit in different columns: car is in the text cargo build, rse in the output's
    // parser.
    EXPECT_THAT(match("car rse"), ElementsAre(1));
    // hi alone has two characters and forms no trigram; with its quotes it has four, so the search
    // can find it.
    EXPECT_THAT(match(R"("hi")"), ElementsAre(2));
    EXPECT_THAT(match("the"), ElementsAre(0));
    EXPECT_THAT(match("zzz"), ElementsAre());
    // Both words exist, but in different rows: car in 1, lex in 0.
    EXPECT_THAT(match("car lex"), ElementsAre());
}

}  // namespace
}  // namespace brelk::sessions::feed_db
