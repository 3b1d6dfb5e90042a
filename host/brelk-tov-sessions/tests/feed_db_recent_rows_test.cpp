/*
 * Checks the rows at a feed's end that are held in memory, first on a bare RecentRows and then
 * behind a FeedDb. The bare tests put rows in and compare what take gives: nullopt says the
 * stretch is not held, an empty vector says it is held and has no rows. The handle tests append
 * with the feed kept open, read, and call release, which commits; the rows are then in the
 * database for another connection to compare with.
 */
#include "brelk/tov_sessions/feed_db_recent_rows.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "brelk/test_support/temp_dir.hpp"
#include "brelk/tov_sessions/feed_db_handle.hpp"
#include "feed_test_support.hpp"

namespace brelk::sessions::feed_db {
namespace {

using test_support::TempDir;
using ::testing::ElementsAre;
using Held = std::optional<std::vector<std::string>>;

// Rows 0 to n - 1 held as "r0", "r1", ...
void hold(RecentRows& recent, int n) {
    // The last argument is the feed's row count after the put, so a row at the end has a count one
    // above its index.
    for (int i = 0; i < n; ++i) recent.put(i, "r" + std::to_string(i), i + 1);
}

TEST(RecentRows, HoldsTheFeedsEndWithoutAGapOrNothing) {
    struct Case {
        const char* what;
        std::function<void(RecentRows&)> change;
        std::int32_t from;
        Held read;
    };
    const std::vector<Case> cases = {
        {"a stretch up to the end", [](RecentRows&) {}, 1, Held{{"r1", "r2"}}},
        {"past the end", [](RecentRows&) {}, 5, Held{std::vector<std::string>{}}},
        {"before the first held", [](RecentRows&) {}, -1, std::nullopt},
        {"a held row changed", [](RecentRows& r) { r.put(1, "new", 3); }, 0,
         Held{{"r0", "new", "r2"}}},
        {"a row before the held ones changed",
         [](RecentRows& r) {
             // After forget, 5 and 6 become the held rows. Row 2 lies before them and the count
             // stays 7, so its change must neither enter the held stretch nor drop it.
             r.forget();
             r.put(5, "a", 6);
             r.put(6, "b", 7);
             r.put(2, "x", 7);
         },
         5, Held{{"a", "b"}}},
        {"a negative index", [](RecentRows& r) { r.put(-3, "x", 3); }, 0, std::nullopt},
        {"a row after a gap starts again", [](RecentRows& r) { r.put(5, "r5", 6); }, 5,
         Held{{"r5"}}},
        {"the gap itself is not held", [](RecentRows& r) { r.put(5, "r5", 6); }, 2, std::nullopt},
        {"a row the feed went past", [](RecentRows& r) { r.put(3, "r3", 5); }, 0, std::nullopt},
        {"forgotten", [](RecentRows& r) { r.forget(); }, 0, std::nullopt},
        {"a row too large to hold",
         [](RecentRows& r) { r.put(3, std::string(RecentRows::kMaxBytes + 1, 'x'), 4); }, 0,
         std::nullopt},
    };
    for (const Case& c : cases) {
        RecentRows recent;
        hold(recent, 3);
        c.change(recent);
        EXPECT_EQ(recent.take(c.from, 100), c.read) << c.what;
    }
}

TEST(RecentRows, TheOldestGoFirstPastTheirBounds) {
    RecentRows recent;
    // Two rows over the bound push out r0 and r1, so index 1 is no longer held and index 2 is the
    // first that is.
    hold(recent, RecentRows::kMaxRows + 2);
    EXPECT_EQ(recent.take(1, 1), std::nullopt);
    EXPECT_EQ(recent.take(2, 1), Held{{"r2"}});

    RecentRows large;
    // Four quarters fit the byte bound; the fifth pushes out row 0 and leaves rows 1 to 4.
    const std::string quarter(RecentRows::kMaxBytes / 4, 'q');
    for (int i = 0; i < 5; ++i) large.put(i, quarter, i + 1);
    EXPECT_EQ(large.take(0, 100), std::nullopt);
    ASSERT_TRUE(large.take(1, 100).has_value());
    EXPECT_EQ(large.take(1, 100)->size(), 4u);
}

// The rows a running session's handle gives from what it holds are the rows it stores, byte for
// byte, whatever their shape, through every read; an idle handle holds nothing.
TEST(FeedDbRecentRows, ReadsOfHeldRowsAreTheStoredRows) {
    std::vector<FeedRow> shapes;
    shapes.push_back(FeedRow::make("user", "hello"));
    shapes.push_back(FeedRow::make("agent", std::string(200 * 1024, 'a') + " \"é\" 😀\n"));
    FeedRow tool = FeedRow::make("tool", "edit", "completed");
    tool.changes = std::vector<FileChange>{FileChange{"a.txt", 1, 2, {"+x", "-y"}, 1, false}};
    tool.images = std::vector<FeedImage>{FeedImage{"shot.png", "img-1", 4}};
    tool.output = std::string("\x01\x1f", 2) + "out";
    shapes.push_back(tool);
    FeedRow done = FeedRow::make("agent", "done");
    done.round_changes =
        RoundFileChanges{{FileChange{"b.txt", 0, 0, {}, std::nullopt, true}}, {}, true};
    shapes.push_back(done);
    shapes.push_back(FeedRow::make("end", "end_turn", "end_turn"));

    TempDir tmp("feed-recent");
    FeedDb feed(tmp.path());
    // Row 0 is written before the feed is kept open, so the shapes get indexes 1 to 5 and
    // shapes[1] is row 2.
    feed.append(FeedRow::make("user", "before the round"));
    feed.set_keep_open(true);
    for (const FeedRow& row : shapes) feed.append(row);
    FeedRow changed = shapes[1];
    changed.index = 2;
    changed.text = "changed while held";
    feed.update(changed);

    const auto page = feed.read_page(1, 100);
    const auto rows = feed.read_rows(1, 100);
    const auto whole = feed.read_page(0, 100);  // reaches a row from before: from the database
    // The reads above ran on the open handle; release comes before the second handle opens, so
    // that its reads find the rows committed.
    feed.release();
    auto opened = FeedDb::open(tmp.path(), false);
    const auto stored_page = opened.feed->read_page(1, 100);
    ASSERT_EQ(page.size(), shapes.size());
    for (std::size_t i = 0; i < page.size(); ++i)
        EXPECT_EQ(page[i].json, stored_page[i].json) << "row " << i + 1;
    EXPECT_EQ(rows, opened.feed->read_rows(1, 100));
    EXPECT_EQ(rows[1].text, "changed while held");
    ASSERT_EQ(whole.size(), shapes.size() + 1);
    EXPECT_EQ(whole.back().json, stored_page.back().json);
}

// Another thread reading the end of the feed while the round's end commits it sees every row the
// count includes.
TEST(FeedDbRecentRows, ReadsOfTheEndGoOnWhileTheRoundCommits) {
    TempDir tmp("feed-recent");
    FeedDb feed(tmp.path());
    feed.set_keep_open(true);
    // Each text is 1 MiB and a digit, so the last character alone tells row 7 from the others.
    const std::string text(1 << 20, 'z');
    for (int i = 0; i < 8; ++i) feed.append(FeedRow::make("agent", text + std::to_string(i)));
    std::atomic<bool> released = false;
    std::thread commit([&] {
        feed.release();
        released = true;
    });
    int reads = 0;
    int wrong = 0;
    // The second condition makes sure of one read even when release ends before the loop starts.
    while (!released || reads == 0) {
        const auto last = feed.read_rows(7, 1);
        ++reads;
        if (last.size() != 1 || last[0].text != text + "7") ++wrong;
    }
    commit.join();
    EXPECT_EQ(wrong, 0) << "of " << reads << " reads";
    // The committed rows must be in the search table too, not in rows alone.
    auto db = testing::raw_connection(tmp / kDatabaseName);
    EXPECT_EQ(testing::integer(db, "SELECT count(*) FROM rows_search"), 8);
}

}  // namespace
}  // namespace brelk::sessions::feed_db
