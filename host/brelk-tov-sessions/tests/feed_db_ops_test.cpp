// Field changes of stored rows, the failed-round lookup, the history import
// feed, feed file clean-up and the history search over real feed databases.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "brelk/test_support/temp_dir.hpp"
#include "brelk/tov_sessions/feed_db_handle.hpp"
#include "brelk/tov_sessions/feed_db_import.hpp"
#include "brelk/tov_sessions/feed_db_search.hpp"
#include "feed_test_support.hpp"

namespace brelk::sessions::feed_db {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;
using ::testing::ElementsAre;
using testing::exec;
using testing::integer;
using testing::raw_connection;
using testing::row_at;

std::vector<FileChange> one_change(std::string path) {
    return {FileChange{std::move(path), 1, 0, {"+x"}}};
}

void touch(const fs::path& path) { std::ofstream(path) << "x"; }

TEST(FeedDbOps, SetChangesWithinTheFeedOnly) {
    TempDir tmp("feed-ops");
    FeedDb feed(tmp.path());
    feed.append(FeedRow::make("tool", "ls"));
    const auto revision = feed.revision();
    feed.set_changes(1, one_change("late"));
    feed.set_changes(-1, one_change("negative"));
    EXPECT_EQ(feed.revision(), revision);

    // Without keep-open the change reads and writes through connections of its own.
    feed.set_changes(0, one_change("a.txt"));
    EXPECT_EQ(feed.revision(), revision + 1);
    RoundFileChanges round{one_change("n"), {}, true};
    feed.set_keep_open(true);
    feed.set_round_changes(0, round);
    feed.release();
    const auto rows = feed.read_rows(0, 10);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].changes, one_change("a.txt"));
    EXPECT_EQ(rows[0].round_changes, round);
    EXPECT_EQ(rows[0].text, "ls");
    feed.set_changes(0, std::nullopt);
    EXPECT_FALSE(feed.read_rows(0, 1)[0].changes.has_value());
}

TEST(FeedDbOps, ReadRowGivesNothingForMissingOrBrokenRows) {
    TempDir tmp("feed-ops");
    FeedDb feed(tmp.path());
    feed.append(FeedRow::make("user", "a"));
    auto db = raw_connection(tmp / kDatabaseName);
    exec(db, "INSERT INTO rows(id,payload) VALUES (5,'{not json')");
    ASSERT_TRUE(FeedDb::read_row(db, 0).has_value());
    EXPECT_EQ(FeedDb::read_row(db, 0)->text, "a");
    EXPECT_FALSE(FeedDb::read_row(db, 1).has_value());
    EXPECT_FALSE(FeedDb::read_row(db, 5).has_value());
}

TEST(FeedDbOps, FailedRoundOfTheFeed) {
    TempDir tmp("feed-ops");
    FeedDb feed(tmp.path());
    EXPECT_FALSE(feed.failed_round(false).has_value());
    feed.append(FeedRow::make("user", "do it"));
    feed.append(FeedRow::make("end", "boom", "error"));
    feed.append(FeedRow::make("end", "again", "error"));
    EXPECT_FALSE(feed.failed_round(false).has_value());
    const auto skipped = feed.failed_round(true);
    ASSERT_TRUE(skipped.has_value());
    EXPECT_EQ(skipped->end_row, 2);
    EXPECT_EQ(skipped->user_row.text, "do it");
}

TEST(ImportFeed, RowsStayInvisibleUntilCommitted) {
    TempDir tmp("feed-import");
    const fs::path folder = tmp / "replaying";
    fs::create_directory(folder);
    {
        auto import = ImportFeed::create(folder);
        ASSERT_TRUE(import.has_value()) << import.error().message;
        EXPECT_EQ(import->append(FeedRow::make("user", "a")), 0);
        EXPECT_EQ(import->append(FeedRow::make("agent", "b")), 1);
        auto reader = open_connection(folder / kDatabaseName, true);
        EXPECT_EQ(integer(*reader, "SELECT count(*) FROM rows"), 0);
    }
    // Dropped without a commit: rolled back.
    auto reopened = FeedDb::open(folder, false);
    EXPECT_EQ(reopened.feed->next_index(), 0);

    auto import = ImportFeed::create(folder);
    ASSERT_TRUE(import.has_value()) << import.error().message;
    import->append(FeedRow::make("tool", "ls"));
    FeedRow replaced = FeedRow::make("tool", "ls -la", "completed");
    replaced.index = 0;
    import->replace(replaced);
    replaced.index = 1;
    import->replace(replaced);  // not appended yet: dropped
    import->set_changes(0, one_change("x"));
    import->set_round_changes(3, RoundFileChanges{});
    ASSERT_TRUE(import->commit().has_value());
    const auto rows = FeedDb::open(folder, false).feed->read_rows(0, 10);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].text, "ls -la");
    EXPECT_EQ(rows[0].changes, one_change("x"));
}

// Every committed row of `rows` has its search entry, and nothing else is there.
void expect_rows_indexed(const fs::path& database, std::int64_t rows) {
    auto db = raw_connection(database);
    EXPECT_EQ(integer(db, "SELECT count(*) FROM rows"), rows);
    EXPECT_EQ(integer(db, "SELECT count(*) FROM rows_search"), rows);
    EXPECT_EQ(integer(db, "SELECT count(*) FROM rows r JOIN rows_search s ON s.id = r.id"), rows);
}

// The same, and the full-text index holds exactly what rows_search holds (its
// check writes, so no writer may be busy).
void expect_index_in_step(const fs::path& database, std::int64_t rows) {
    expect_rows_indexed(database, rows);
    auto db = raw_connection(database);
    exec(db, "INSERT INTO rows_fts(rows_fts, rank) VALUES('integrity-check', 1)");
}

std::int64_t fts_hits(const fs::path& database, std::string_view expression) {
    auto db = raw_connection(database);
    return integer(
        db, "SELECT count(*) FROM rows_fts WHERE rows_fts MATCH '" + std::string(expression) + "'");
}

// Rows written in groups reach the search index with their group: a reader
// sees the committed groups' rows and entries together, a row rewritten in its
// group is indexed with its last text, and a row that fails is taken back alone.
TEST(FeedSearchIndex, GroupedRowsAreIndexedWithTheirGroup) {
    TempDir tmp("feed-index");
    const fs::path database = tmp / kDatabaseName;
    FeedDb feed(tmp.path());
    feed.set_max_group_age(std::chrono::hours(1));  // groups end by their count alone
    feed.set_keep_open(true);
    const int rows = FeedDb::kMaxGroupRows + 44;
    for (int i = 0; i < rows; ++i)
        feed.append(FeedRow::make("agent", "reply number_" + std::to_string(i)));
    feed.update(row_at("agent", "rewritten answer", FeedDb::kMaxGroupRows + 1));
    feed.update(row_at("agent", "rewritten again", FeedDb::kMaxGroupRows + 1));
    // The first group is committed by itself; the rest waits for the flush.
    expect_rows_indexed(database, FeedDb::kMaxGroupRows);
    EXPECT_EQ(fts_hits(database, "\"number_\""), FeedDb::kMaxGroupRows);
    feed.release();
    expect_index_in_step(database, rows);
    EXPECT_EQ(fts_hits(database, "\"number_\""), rows - 1);
    EXPECT_EQ(fts_hits(database, "\"rewritten again\""), 1);
    EXPECT_EQ(fts_hits(database, "\"rewritten answer\""), 0);

    // A row that cannot be stored leaves neither its row nor its search entry,
    // whether it was appended or rewritten; the rows of its group around it stay.
    {
        auto db = raw_connection(database);
        exec(db,
             "CREATE TRIGGER refuse BEFORE INSERT ON rows WHEN new.payload LIKE '%refused%' "
             "BEGIN SELECT RAISE(ABORT, 'refused'); END");
        exec(
            db,
            "CREATE TRIGGER refuse_rewrite BEFORE UPDATE ON rows WHEN new.payload LIKE '%refused%' "
            "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    }
    feed.set_keep_open(true);
    const std::int32_t before = feed.append(FeedRow::make("agent", "kept before"));
    feed.append(FeedRow::make("agent", "refused row"));
    feed.update(row_at("agent", "kept before, refused rewrite", before));
    feed.append(FeedRow::make("agent", "kept after"));
    feed.release();
    expect_index_in_step(database, rows + 2);
    EXPECT_EQ(fts_hits(database, "\"kept\""), 2);
    EXPECT_EQ(fts_hits(database, "\"kept before\""), 1);
    EXPECT_EQ(fts_hits(database, "\"refused\""), 0);
    EXPECT_EQ(feed.read_rows(before, 1).at(0).text, "kept before");
}

// A history import larger than one indexing batch is indexed whole at its commit.
TEST(FeedSearchIndex, ImportedRowsAreIndexedAtTheCommit) {
    TempDir tmp("feed-index");
    const fs::path folder = tmp / "replaying";
    fs::create_directory(folder);
    auto import = ImportFeed::create(folder);
    ASSERT_TRUE(import.has_value()) << import.error().message;
    const int rows = 600;
    for (int i = 0; i < rows; ++i)
        import->append(FeedRow::make("tool", "step number_" + std::to_string(i)));
    FeedRow replaced = FeedRow::make("tool", "changed step", "completed");
    replaced.index = 3;
    import->replace(replaced);
    ASSERT_TRUE(import->commit().has_value());
    expect_index_in_step(folder / kDatabaseName, rows);
    EXPECT_EQ(fts_hits(folder / kDatabaseName, "\"number_\""), rows - 1);
    EXPECT_EQ(fts_hits(folder / kDatabaseName, "\"changed step\""), 1);
}

TEST(RemoveFeedFiles, DeletesOnlyFeedFilesAndAnEmptyFolder) {
    TempDir tmp("feed-remove");
    const fs::path folder = tmp / "replaying";
    fs::create_directory(folder);
    for (const auto name : kFeedFileNames) touch(folder / std::string(name));
    touch(folder / "other.txt");
    remove_feed_files(folder);
    EXPECT_THAT(std::vector<fs::path>(fs::directory_iterator(folder), fs::directory_iterator()),
                ElementsAre(folder / "other.txt"));
    fs::remove(folder / "other.txt");
    touch(folder / "feed.sqlite");
    remove_feed_files(folder);
    EXPECT_FALSE(fs::exists(folder));
    remove_feed_files(folder);  // missing: nothing to do

    // A link is never followed.
    const fs::path target = tmp / "target";
    fs::create_directory(target);
    touch(target / "feed.sqlite");
    fs::create_directory_symlink(target, folder);
    remove_feed_files(folder);
    EXPECT_TRUE(fs::is_symlink(folder));
    EXPECT_TRUE(fs::exists(target / "feed.sqlite"));
}

SearchQuery query(std::vector<std::string> terms, std::optional<std::string> match = std::nullopt) {
    return SearchQuery{std::move(terms), true, std::move(match)};
}

TEST(MatchExcerpt, ScoresWholeTermsOrderedLettersAndMisses) {
    EXPECT_EQ(match_excerpt(query({"parser"}), "The Parser works", std::nullopt)->score, 2);
    EXPECT_EQ(match_excerpt(query({"prs"}), "The parser works", std::nullopt)->score, 1);
    EXPECT_FALSE(match_excerpt(query({"pqz"}), "The parser works", std::nullopt).has_value());
    EXPECT_EQ(match_excerpt(query({"parser", "wks"}), "The parser works", std::nullopt)->score, 3);
    EXPECT_FALSE(
        match_excerpt(query({"parser", "zz"}), "The parser works", std::nullopt).has_value());
    EXPECT_FALSE(match_excerpt(query({"parser"}), "The parser works", 2).has_value());
    EXPECT_FALSE(match_excerpt(query({"x"}), " \n ", std::nullopt).has_value());
    // Near misses of either case before the whole term.
    const auto late = match_excerpt(query({"xyz"}), "XX x-y then xYz", std::nullopt);
    ASSERT_TRUE(late.has_value());
    EXPECT_EQ(late->score, 2);
    EXPECT_EQ(match_excerpt(query({"x-y"}), "XX X-Y", std::nullopt)->score, 2);
    EXPECT_EQ(match_excerpt(query({"xyz"}), "XX x-y then x-z", std::nullopt)->score, 1);
    SearchQuery unicode = query({"überall"});
    unicode.all_ascii = false;
    EXPECT_FALSE(match_excerpt(unicode, "ueberall ascii only", std::nullopt).has_value());
    EXPECT_EQ(match_excerpt(unicode, "Ein Fehler ÜBERALL", std::nullopt)->excerpt,
              "Ein Fehler ÜBERALL");
}

TEST(MatchExcerpt, ExcerptAroundTheFirstTerm) {
    const std::string text = std::string(40, 'a') + "needle\nrest";
    const auto hit = match_excerpt(query({"needle"}), text, std::nullopt);
    ASSERT_TRUE(hit.has_value());
    EXPECT_EQ(hit->excerpt, "\u2026" + std::string(32, 'a') + "needle rest");
    const std::string long_text = "  needle " + std::string(300, 'b');
    const auto cut = match_excerpt(query({"needle"}), long_text, std::nullopt);
    EXPECT_EQ(cut->excerpt, "needle " + std::string(171, 'b') + "\u2026");
}

class FeedSearchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        FeedDb feed(tmp.path());
        feed.set_keep_open(true);
        feed.append(FeedRow::make("user", "fix the parser"));
        FeedRow tool = FeedRow::make("tool", "cargo test", "completed");
        tool.output = "test parser_commas ... ok";
        feed.append(tool);
        feed.append(FeedRow::make("end", "end_turn", "end_turn"));
        feed.release();
    }
    sqlite::Connection reader() { return std::move(*open_connection(tmp / kDatabaseName, true)); }
    TempDir tmp{"feed-search"};
};

TEST_F(FeedSearchTest, FullTextFindsOnlyFullScores) {
    auto db = reader();
    const auto hit = search_fts(db, query({"parser_commas"}, "\"parser_commas\""));
    ASSERT_TRUE(hit.has_value());
    EXPECT_EQ(hit->excerpt, "test parser_commas ... ok");
    EXPECT_EQ(hit->score, 2);
    EXPECT_FALSE(search_fts(db, query({"parser"})).has_value());
    EXPECT_FALSE(search_fts(db, query({"pcs"}, "\"par\"")).has_value());
    EXPECT_FALSE(search_fts(db, query({"parser"}, "\"")).has_value());  // a broken expression
}

TEST_F(FeedSearchTest, EndRowsAreMatchedByTheirLabel) {
    auto db = reader();
    const auto hit = search_fts(db, query({"reply received"}, "\"end_turn\""));
    ASSERT_TRUE(hit.has_value());
    EXPECT_EQ(hit->excerpt, "Reply received");
    EXPECT_EQ(hit->status, "end_turn");
    EXPECT_FALSE(search_scan(db, query({"end_turn"})).has_value());
}

TEST_F(FeedSearchTest, ScanTakesTheBestOfAnyScore) {
    auto db = reader();
    const auto hit = search_scan(db, query({"fxp"}));
    ASSERT_TRUE(hit.has_value());
    EXPECT_EQ(hit->score, 1);
    EXPECT_EQ(hit->excerpt, "fix the parser");
    EXPECT_FALSE(hit->status.has_value());
}

// The scan passes over rows that cannot match without losing any that can:
// letters of any case in order, in the text or the output, and texts that are
// not ASCII.
TEST(FeedSearchScan, FindsEveryRowThatCanMatch) {
    struct Case {
        const char* text;
        const char* output;
        std::vector<std::string> terms;
        std::optional<std::string> excerpt;
    };
    const std::vector<Case> cases = {
        {"Fix The PARSER", "", {"fxp"}, "Fix The PARSER"},
        {"cargo test", "TEST Parser_Commas ... OK", {"pcok", "test"}, "TEST Parser_Commas ... OK"},
        {"r\u00e9sum\u00e9 of the work", "", {"rsm"}, "r\u00e9sum\u00e9 of the work"},
        {"no such letters", "", {"xyz"}, std::nullopt},
        {"letters out of order", "", {"ls"}, "letters out of order"},
        {"letters out of order", "", {"sl"}, std::nullopt},
        {"two terms, one missing", "", {"two", "qq"}, std::nullopt},
        {"under_score-and-dash", "", {"_-"}, "under_score-and-dash"},
        {"under score and dash", "", {"_"}, std::nullopt},
    };
    for (const Case& c : cases) {
        TempDir tmp("feed-scan");
        {
            FeedDb feed(tmp.path());
            FeedRow row = FeedRow::make("tool", c.text);
            row.output = c.output;
            feed.append(row);
        }
        auto db = std::move(*open_connection(tmp / kDatabaseName, true));
        SearchQuery search{c.terms, true, std::nullopt};
        const auto hit = search_scan(db, search);
        EXPECT_EQ(hit ? std::optional(hit->excerpt) : std::nullopt, c.excerpt) << c.text;
    }
}

TEST_F(FeedSearchTest, ScanOfAFeedWithoutTheSearchTable) {
    {
        auto db = raw_connection(tmp / kDatabaseName);
        exec(db, "DROP TABLE rows_fts; DROP TABLE rows_search;");
        exec(db,
             "INSERT INTO rows(id,payload) VALUES (3,'{\"Kind\":\"agent\",\"Text\":\"Old style "
             "row\"}')");
    }
    auto db = reader();
    EXPECT_EQ(search_scan(db, query({"old style"}))->excerpt, "Old style row");
    EXPECT_EQ(search_scan(db, query({"cargo"}))->excerpt, "cargo test");
    EXPECT_FALSE(search_fts(db, query({"cargo"}, "\"cargo\"")).has_value());
}

}  // namespace
}  // namespace brelk::sessions::feed_db
