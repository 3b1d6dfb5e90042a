// The history search of a feed with the index it keeps between searches: the
// same hits as the plain full-text search and scan, and no kept index used
// once the rows changed.
#include "brelk/tov_sessions/feed_db_scan_index.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brelk/common/text.hpp"
#include "brelk/contracts/text.hpp"
#include "brelk/test_support/temp_dir.hpp"
#include "brelk/tov_sessions/feed_db_handle.hpp"
#include "brelk/tov_sessions/feed_db_search.hpp"
#include "feed_test_support.hpp"

namespace brelk::sessions::feed_db {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;
using testing::exec;
using testing::raw_connection;

FeedRow row_of(std::string kind, std::string text, std::optional<std::string> output = std::nullopt,
               std::optional<std::string> status = std::nullopt) {
    FeedRow row = FeedRow::make(std::move(kind), std::move(text), std::move(status));
    row.output = std::move(output);
    return row;
}

// Rows of every shape the scan treats apart, oldest first, between filler rows
// that share most of their letters.
std::vector<FeedRow> varied_rows() {
    std::vector<FeedRow> rows;
    const auto filler = [&](int n) {
        for (int i = 0; i < n; ++i)
            rows.push_back(row_of("tool", "cargo test case_" + std::to_string(i),
                                  "test case_" + std::to_string(i) + " ... ok (compiled lexer)\n",
                                  "completed"));
    };
    filler(40);
    rows.push_back(row_of("user", "Fix The PARSER so it takes trailing commas"));
    rows.push_back(
        row_of("tool", "cargo test", "TEST Parser_Commas ... OK\nfinished in 0.2s", "completed"));
    filler(40);
    rows.push_back(row_of("agent", "Ein Fehler ÜBERALL in der Größe"));
    rows.push_back(row_of("agent", "r\u00e9sum\u00e9 of the work, na\u00efve but \u0130stanbul"));
    rows.push_back(row_of("end", "end_turn", std::nullopt, "end_turn"));
    rows.push_back(row_of("end", "error", std::nullopt, "error"));
    rows.push_back(row_of("end", "the agent stopped", std::nullopt, "cancelled"));
    rows.push_back(row_of("agent", " \n\t "));
    rows.push_back(row_of("tool", "", "only output: under_score-and-dash"));
    rows.push_back(row_of("agent", "she said \"hi\" twice"));
    std::string long_text;
    for (int i = 0; i < 300; ++i)
        long_text += "word" + std::to_string(i * 7919 % 1000) + (i % 13 == 0 ? "\n" : " ");
    rows.push_back(row_of("tool", "make -j3", long_text + "needle at the end", "completed"));
    filler(40);
    return rows;
}

void write_rows(const fs::path& folder, const std::vector<FeedRow>& rows) {
    FeedDb feed(folder);
    feed.set_keep_open(true);
    for (const FeedRow& row : rows) feed.append(row);
    feed.release();
}

// The query history_query builds for the words.
SearchQuery query_of(std::vector<std::string> words) {
    SearchQuery query;
    bool full_text = true;
    std::string match;
    for (const std::string& word : words) {
        query.terms.push_back(contracts::text::to_lower(word));
        if (common::text::ascii_prefix(word) != word.size()) query.all_ascii = false;
        if (common::text::scalar_count(word) < 3) full_text = false;
        match += (match.empty() ? "\"" : " AND \"") + word + "\"";
    }
    if (full_text) query.match = match;
    return query;
}

// What the search gives without a kept index: the full-text search, then the scan.
std::optional<SearchHit> plain_search(sqlite::Connection& db, const SearchQuery& query) {
    auto hit = search_fts(db, query);
    if (!hit) hit = search_scan(db, query);
    return hit;
}

const std::vector<std::vector<std::string>> kQueries = {
    {"parser"},
    {"PARSER", "commas"},
    {"fxp"},
    {"pcok", "test"},
    {"trailing", "finished"},
    {"über"},
    {"ÜBERALL"},
    {"größe"},
    {"GRÖSSE"},
    {"rsm"},
    {"résumé"},
    {"naïve"},
    {"i̇stanbul"},
    {"istanbul"},
    {"reply", "received"},
    {"reply received"},
    {"end_turn"},
    {"error"},
    {"stopped"},
    {"cancelled"},
    {"_-"},
    {"under_score"},
    {"\"hi\""},
    {"hi"},
    {"needle"},
    {"word993", "needle"},
    {"wrd9"},
    {"x"},
    {"compiled", "lexer"},
    {"cmpldlxr"},
    {"case_39"},
    {"case_39", "zz"},
    {"ok", "compiled"},
    {"zebra"},
    {"q"},
    {"0.2s"},
    {"s", "t", "u"},
    {"ÜB"},
    {"über", "ascii"},
    {"lexer", "fix"},
};

// A hit readable in a failure message.
std::string shown(const std::optional<SearchHit>& hit) {
    if (!hit) return "no hit";
    return std::to_string(hit->score) + " [" + hit->excerpt + "] " + hit->status.value_or("-");
}

TEST(SearchFeed, GivesThePlainSearchsHitsWithAndWithoutItsIndex) {
    TempDir tmp("scan-index");
    write_rows(tmp.path(), varied_rows());
    auto db = std::move(*open_connection(tmp / kDatabaseName, true));

    // A term in no row scans every row: the first time that leaves a mark,
    // the second time the index.
    const FeedSearch marked = search_feed(db, query_of({"zebra"}), nullptr);
    EXPECT_FALSE(marked.hit.has_value());
    ASSERT_TRUE(marked.index);
    EXPECT_FALSE(marked.index->built());
    const FeedSearch first = search_feed(db, query_of({"zebra"}), marked.index);
    EXPECT_FALSE(first.hit.has_value());
    ASSERT_TRUE(first.index);
    EXPECT_TRUE(first.index->built());
    EXPECT_EQ(first.index->rows().size(), varied_rows().size());

    for (const auto& words : kQueries) {
        const SearchQuery query = query_of(words);
        const auto expected = plain_search(db, query);
        const FeedSearch kept = search_feed(db, query, first.index);
        EXPECT_EQ(shown(kept.hit), shown(expected)) << words.front();
        EXPECT_EQ(kept.index, first.index) << words.front();
        const FeedSearch fresh = search_feed(db, query, nullptr);
        EXPECT_EQ(shown(fresh.hit), shown(expected)) << words.front();
    }
    // Some of them find something, and the full-text index answers some.
    EXPECT_EQ(shown(search_feed(db, query_of({"ÜBERALL"}), first.index).hit),
              "2 [Ein Fehler ÜBERALL in der Größe] -");
    EXPECT_EQ(shown(search_feed(db, query_of({"reply", "received"}), first.index).hit),
              "4 [Reply received] end_turn");
    EXPECT_EQ(shown(search_feed(db, query_of({"cmpldlxr"}), first.index).hit),
              "1 [test case_39 ... ok (compiled lexer)] -");
}

TEST(SearchFeed, AFeedWithoutTheSearchTableIsIndexedFromItsPayloads) {
    TempDir tmp("scan-index-old");
    write_rows(tmp.path(), varied_rows());
    {
        auto raw = raw_connection(tmp / kDatabaseName);
        exec(raw, "DROP TABLE rows_fts; DROP TABLE rows_search;");
        exec(raw,
             "INSERT INTO rows(id,payload) VALUES (500,'{\"Kind\":\"agent\",\"Text\":\"Old style "
             "row\"}')");
    }
    auto db = std::move(*open_connection(tmp / kDatabaseName, true));
    const FeedSearch first =
        search_feed(db, query_of({"zebra"}), search_feed(db, query_of({"zz"}), nullptr).index);
    ASSERT_TRUE(first.index);
    ASSERT_TRUE(first.index->built());
    for (const auto& words : kQueries) {
        const SearchQuery query = query_of(words);
        EXPECT_EQ(shown(search_feed(db, query, first.index).hit), shown(search_scan(db, query)))
            << words.front();
    }
    EXPECT_EQ(shown(search_feed(db, query_of({"old", "style"}), first.index).hit),
              "4 [Old style row] -");
}

TEST(SearchFeed, ANewRowIsFoundThoughAnIndexWasKept) {
    TempDir tmp("scan-index-new");
    write_rows(tmp.path(), varied_rows());
    auto opened = FeedDb::open(tmp.path(), false);
    FeedDb& handle = *opened.feed;
    auto db = std::move(*open_connection(tmp / kDatabaseName, true));

    const auto taken = handle.kept_scan();
    EXPECT_FALSE(taken.index);
    const FeedSearch marked = search_feed(db, query_of({"qz"}), taken.index);
    handle.keep_scan(marked.index, taken.revision);
    EXPECT_EQ(handle.kept_scan().index, marked.index);
    const FeedSearch first = search_feed(db, query_of({"qz"}), handle.kept_scan().index);
    ASSERT_TRUE(first.index && first.index->built());
    handle.keep_scan(first.index, taken.revision);
    EXPECT_EQ(handle.kept_scan().index, first.index);

    // A write through the handle drops what it kept; the index of the older
    // rows is not used for the rows as they are now.
    handle.append(row_of("agent", "the quiz is done"));
    EXPECT_FALSE(handle.kept_scan().index);
    const FeedSearch after = search_feed(db, query_of({"qz"}), first.index);
    EXPECT_EQ(shown(after.hit), "1 [the quiz is done] -");
    ASSERT_TRUE(after.index);
    EXPECT_FALSE(after.index->built());  // a mark of the new rows

    // An index taken before a write is not kept after it.
    const auto before_write = handle.kept_scan();
    handle.append(row_of("agent", "another row"));
    handle.keep_scan(after.index, before_write.revision);
    EXPECT_FALSE(handle.kept_scan().index);
    handle.keep_scan(after.index, handle.kept_scan().revision);
    EXPECT_EQ(handle.kept_scan().index, after.index);
    handle.shrink_memory();
    EXPECT_FALSE(handle.kept_scan().index);
}

// The handle's own search: on its open connection, the rows of its open group
// are found (a connection of another would not see them yet) and the group
// stays open; without one it reads the file on a connection for the call.
TEST(SearchFeed, TheHandleSearchesOnItsOpenConnection) {
    TempDir tmp("scan-index-handle");
    FeedDb empty(tmp.path() / "none");
    EXPECT_EQ(shown(empty.search(query_of({"zebra"}))), "no hit");

    write_rows(tmp.path(), varied_rows());
    auto opened = FeedDb::open(tmp.path(), false);
    FeedDb& handle = *opened.feed;
    const auto committed = [&](const std::vector<std::string>& words) {
        auto db = std::move(*open_connection(tmp / kDatabaseName, true));
        return shown(plain_search(db, query_of(words)));
    };
    EXPECT_EQ(shown(handle.search(query_of({"needle"}))), committed({"needle"}));
    EXPECT_EQ(shown(handle.search(query_of({"qz"}))), "no hit");

    handle.set_keep_open(true);
    handle.append(row_of("agent", "the quiz is done"));
    handle.append(row_of("tool", "grep zebra", "a zebra crossing"));
    EXPECT_EQ(committed({"zebra"}), "no hit");
    EXPECT_EQ(shown(handle.search(query_of({"zebra", "crossing"}))),
              "4 [a zebra crossing] -");                                          // full text
    EXPECT_EQ(shown(handle.search(query_of({"qz"}))), "1 [the quiz is done] -");  // scan
    EXPECT_EQ(shown(handle.search(query_of({"qz"}))), "1 [the quiz is done] -");  // its index
    EXPECT_TRUE(handle.kept_scan().index && handle.kept_scan().index->built());
    EXPECT_EQ(committed({"zebra"}), "no hit");

    handle.flush();
    EXPECT_EQ(committed({"zebra", "crossing"}), "4 [a zebra crossing] -");
    EXPECT_EQ(committed({"qz"}), "1 [the quiz is done] -");
    EXPECT_EQ(shown(handle.search(query_of({"qz"}))), "1 [the quiz is done] -");
    handle.release();
    EXPECT_EQ(shown(handle.search(query_of({"zebra"}))), "2 [grep zebra] -");
}

TEST(SearchFeed, AScanStoppedAtAFullScoreBuildsNoIndex) {
    TempDir tmp("scan-index-stop");
    write_rows(tmp.path(), varied_rows());
    auto db = std::move(*open_connection(tmp / kDatabaseName, true));
    EXPECT_FALSE(search_feed(db, query_of({"ok"}), nullptr).index);
    const auto mark = search_feed(db, query_of({"qq"}), nullptr).index;
    ASSERT_TRUE(mark);
    const FeedSearch found = search_feed(db, query_of({"ok"}), mark);
    ASSERT_TRUE(found.hit.has_value());
    EXPECT_EQ(found.hit->score, 2);
    EXPECT_EQ(found.index, mark);  // the mark stays for the next full scan
}

}  // namespace
}  // namespace brelk::sessions::feed_db
