// A writer killed at any point leaves a feed that opens, with dense ids, a
// revision equal to the writes stored and a search table in step with the rows.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "brelk/test_support/crash_support.hpp"
#include "brelk/test_support/temp_dir.hpp"
#include "brelk/tov_sessions/feed_db_handle.hpp"
#include "feed_test_support.hpp"

namespace brelk::sessions::feed_db {
namespace {

namespace fs = std::filesystem;
using testing::exec;
using testing::integer;
using testing::raw_connection;

// Each row's key counts the writes of that row: "v1" when appended, one more per update.
FeedRow written_row(std::int32_t index, int version) {
    // Kind, output and status change with the version, so a search row left behind by an update
    // shows up as a mismatch. Version 3 is an "agent" row with output and status "completed";
    // version 4 is a "tool" row without a status.
    FeedRow row =
        FeedRow::make(version % 2 == 0 ? "tool" : "agent",
                      "row " + std::to_string(index) + " version " + std::to_string(version));
    row.index = index;
    row.key = "v" + std::to_string(version);
    if (version > 1) row.output = "output of version " + std::to_string(version);
    if (version % 3 == 0) row.status = "completed";
    return row;
}

// Goes on with whatever feed the previous run left in the folder and never returns. A failed check
// leaves through _exit, which runs no destructors, so the handle gets no chance to tidy up the
// feed.
[[noreturn]] void write_forever(const fs::path& folder, bool keep_open, unsigned seed,
                                const std::function<void()>& step_done) {
    auto opened = FeedDb::open(folder, false);
    FeedDb& feed = *opened.feed;
    feed.set_keep_open(keep_open);
    std::vector<int> versions;
    // Recovers each row's write count from its key, "v3" giving 3. The step equals the largest
    // page read_rows returns, so a larger one would skip rows.
    for (std::int32_t from = 0; from < feed.next_index(); from += 100) {
        for (const auto& row : feed.read_rows(from, 100))
            versions.push_back(std::stoi(row.key->substr(1)));
    }
    // A row missing from the pages would shift the later counts to wrong indexes.
    if (static_cast<std::int32_t>(versions.size()) != feed.next_index()) ::_exit(92);
    std::mt19937 random(seed);
    for (;;) {
        // An empty feed has nothing to update, so its first write is an append.
        if (!versions.empty() && random() % 3 == 0) {
            const auto index = static_cast<std::int32_t>(random() % versions.size());
            // The count goes up before the row is built, so the stored key includes this write.
            feed.update(written_row(index, ++versions[static_cast<std::size_t>(index)]));
        } else {
            const auto index = static_cast<std::int32_t>(versions.size());
            versions.push_back(1);
            if (feed.append(written_row(index, 1)) != index) ::_exit(93);
        }
        step_done();
    }
}

// The feed is first opened the regular way, then read through a raw connection. The ASSERT leaves
// only this function, and the caller's loop goes on to its next run.
void expect_consistent(const fs::path& folder, int run) {
    const auto prepared = prepare_feed(folder, folder / kDatabaseName, true, true);
    ASSERT_TRUE(prepared.has_value()) << "run " << run << ": " << prepared.error().message;
    auto db = raw_connection(folder / kDatabaseName);
    const std::int64_t rows = integer(db, "SELECT count(*) FROM rows");
    EXPECT_EQ(rows, prepared->next_index) << "run " << run;
    // Together with the minimum of 0 this proves the ids dense: ids 0 and 2 would give a count of
    // 2 but a maximum plus one of 3.
    EXPECT_EQ(integer(db, "SELECT coalesce(max(id)+1,0) FROM rows"), rows) << "run " << run;
    EXPECT_EQ(integer(db, "SELECT coalesce(min(id),0) FROM rows"), 0) << "run " << run;
    // Adds up the numbers in the keys. Rows at v1, v3 and v2 took 1 + 3 + 2 = 6 writes, so the
    // revision must be 6.
    const std::int64_t writes =
        integer(db,
                "SELECT coalesce(sum(CAST(substr(json_extract(payload,'$.key'),2) AS INTEGER)),0) "
                "FROM rows");
    EXPECT_EQ(static_cast<std::int64_t>(prepared->revision), writes) << "run " << run;
    EXPECT_EQ(integer(db, "SELECT revision FROM state"), writes) << "run " << run;
    EXPECT_EQ(integer(db, "SELECT count(*) FROM rows_search"), rows) << "run " << run;
    // A missing output is indexed as an empty string, while a missing status stays NULL; IS is
    // needed there, since NULL = NULL is not true in SQL and such rows would drop out of the
    // count.
    EXPECT_EQ(integer(db,
                      "SELECT count(*) FROM rows r JOIN rows_search s ON s.id = r.id WHERE "
                      "s.text = json_extract(r.payload,'$.text') AND "
                      "s.output = coalesce(json_extract(r.payload,'$.output'),'') AND "
                      "s.kind = json_extract(r.payload,'$.kind') AND "
                      "s.status IS json_extract(r.payload,'$.status')"),
              rows)
        << "run " << run;
    // This FTS5 command stores no row; the statement fails if the index is found inconsistent.
    exec(db, "INSERT INTO rows_fts(rows_fts) VALUES('integrity-check')");
}

// All runs share one folder, so damage left by one kill is also met by the writers after it.
TEST(FeedDbCrash, KilledWritersLeaveAConsistentFeed) {
    test_support::TempDir tmp("feed-crash");
    const fs::path folder = tmp / "s";
    // A fixed seed gives the same step counts and writer seeds each time; only the exact moment of
    // a kill varies.
    std::mt19937 random(31);
    for (int run = 0; run < 20; ++run) {
        // A fresh connection per write ends with a checkpoint, which is slow:
        // those runs stop after fewer steps.
        const bool keep_open = run % 4 != 3;
        // At least one write per run: 1 to 40 with the connection kept open, otherwise 1 to 6.
        const int steps = 1 + static_cast<int>(random() % (keep_open ? 40 : 6));
        const unsigned seed = random();
        ASSERT_TRUE(test_support::kill_writer_after(steps,
                                                    [&](const std::function<void()>& step_done) {
                                                        write_forever(folder, keep_open, seed,
                                                                      step_done);
                                                    }))
            << "run " << run;
        expect_consistent(folder, run);
    }
}

}  // namespace
}  // namespace brelk::sessions::feed_db
