// peer-messages.sqlite and usage.sqlite on real files, the notice queues, and a
// writer of board entries, messages and usage events killed part-way.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "brelk/test_support/crash_support.hpp"
#include "brelk/test_support/temp_dir.hpp"
#include "brelk/tov_host/stores/board_db.hpp"
#include "brelk/tov_host/stores/peer_db.hpp"
#include "brelk/tov_host/stores/usage_db.hpp"
#include "db_test_support.hpp"

namespace brelk::host {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using db_test::exec;
using db_test::number;
using db_test::strings;
using test_support::TempDir;

// Exercises the peer message, usage and board stores on SQLite files in temporary folders,
// checking both what the stores return and what plain SQL finds in the files. Migration tests
// plant old rows and an old user_version in a file, then open the store, because opening is what
// upgrades it. The statistics tests pass a fixed time as now, so bucket edges can be worked out by
// hand. The last test kills a writer part-way and reopens the same files to count what survived.
std::shared_ptr<stores::PeerDb> open_peers(const fs::path& dir) {
    auto db = stores::PeerDb::open(dir, {});
    EXPECT_TRUE(db) << db.error().message;
    return db ? *db : nullptr;
}

// Returns null after recording the failure, so a test that goes on to use the store relies on the
// open having worked.
std::shared_ptr<stores::UsageDb> open_usage(const fs::path& dir) {
    auto db = stores::UsageDb::open(dir, {});
    EXPECT_TRUE(db) << db.error().message;
    return db ? *db : nullptr;
}

// Without a receiver the message belongs to the project's channel; with one it is a direct
// message.
tov::PeerMessageRequest peer_usage_db_message(std::string body,
                                              std::optional<std::string> from = std::nullopt,
                                              std::optional<std::string> to = std::nullopt) {
    tov::PeerMessageRequest r;
    r.body = std::move(body);
    r.from_session_id = std::move(from);
    r.to_session_id = std::move(to);
    return r;
}

// A failed query records a test failure and gives an empty list, so the comparison in the caller
// still runs.
std::vector<std::string> bodies(const Result<std::vector<tov::PeerMessage>>& messages) {
    std::vector<std::string> out;
    EXPECT_TRUE(messages);
    if (messages) {
        for (const auto& m : *messages) out.push_back(m.body);
    }
    return out;
}

TEST(PeerDb, PostingCleansTheRequest) {
    TempDir tmp("peer-db");
    auto db = open_peers(tmp.path());
    // The second argument is a blank sender, which the store replaces with "user".
    auto request = peer_usage_db_message("  hello  ", "  ");
    request.to_title = "   ";
    request.from_title = " Ann ";
    auto posted = db->post_message("/work/app/", request);
    ASSERT_TRUE(posted) << posted.error().message;
    EXPECT_EQ(posted->body, "hello");
    EXPECT_EQ(posted->from_session_id, "user");
    EXPECT_EQ(posted->from_title, "Ann");
    EXPECT_EQ(posted->project, "/work/app");
    EXPECT_EQ(db->changes().revision(), 1);
    // Read with SQL to show that a blank title is stored as NULL, not as an empty string.
    EXPECT_EQ(number(tmp / "peer-messages.sqlite",
                     "SELECT count(*) FROM peer_messages WHERE to_title IS NULL"),
              1);
    auto blank = db->post_message("/work/app", peer_usage_db_message(" \t "));
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error().message, "Message body cannot be empty.");
    // A refused message leaves the revision at 1, so watchers see no change.
    EXPECT_EQ(db->changes().revision(), 1);
}

TEST(PeerDb, ReadsChannelDirectAndPages) {
    TempDir tmp("peer-db");
    auto db = open_peers(tmp.path());
    ASSERT_TRUE(db->post_message("/p", peer_usage_db_message("channel", "a")));
    ASSERT_TRUE(db->post_message("/p", peer_usage_db_message("a to b", "a", "b")));
    ASSERT_TRUE(db->post_message("/p", peer_usage_db_message("b to c", "b", "c")));
    ASSERT_TRUE(db->post_message("/p", peer_usage_db_message("a to c", "a", "c")));
    ASSERT_TRUE(db->post_message("/other", peer_usage_db_message("elsewhere", "a")));
    ASSERT_TRUE(db->post_message("/P", peer_usage_db_message("another folder", "a")));
    // A session sees the channel plus the direct messages it sent or received, so "a to c" is left
    // out for b. The trailing slash is dropped, but letter case counts: "/P" is another project.
    EXPECT_EQ(bodies(db->query_messages("/p/", "b", std::nullopt, false, 10)),
              (std::vector<std::string>{"channel", "a to b", "b to c"}));
    EXPECT_EQ(bodies(db->query_messages("/P", std::nullopt, std::nullopt, false, 10)),
              (std::vector<std::string>{"another folder"}));
    // The true flag leaves out channel messages; with no session given, the direct messages of all
    // sessions come back.
    EXPECT_EQ(bodies(db->query_messages("/p", std::nullopt, std::nullopt, true, 10)),
              (std::vector<std::string>{"a to b", "b to c", "a to c"}));
    EXPECT_EQ(bodies(db->query_messages("/p", "c", std::nullopt, true, 10)),
              (std::vector<std::string>{"b to c", "a to c"}));
    // A blank session id means no session filter. The limit picks the two newest of the four
    // messages, yet they are returned oldest first.
    EXPECT_EQ(bodies(db->query_messages("/p", " ", std::nullopt, false, 2)),
              (std::vector<std::string>{"b to c", "a to c"}));
    for (int i = 0; i < 600; ++i)
        ASSERT_TRUE(db->post_message("/q", peer_usage_db_message("m" + std::to_string(i))));
    // A limit of 0 falls back to 100, and the larger limit below is cut to 500, which leaves m100
    // to m599 of the 600 messages.
    EXPECT_EQ(bodies(db->query_messages("/q", std::nullopt, std::nullopt, false, 0)).size(), 100u);
    const auto most = bodies(db->query_messages("/q", std::nullopt, std::nullopt, false, 1000));
    ASSERT_EQ(most.size(), 500u);
    EXPECT_EQ(most.front(), "m100");
    EXPECT_EQ(most.back(), "m599");
    // Ids 7 to 606 belong to /q; after 600 with limit 2 the two newest come back.
    EXPECT_EQ(bodies(db->query_messages("/q", std::nullopt, 600, false, 2)),
              (std::vector<std::string>{"m598", "m599"}));
    // The cutoff lies one second ahead, so all rows go: the 6 early messages and the 600 of "/q".
    EXPECT_EQ(db->prune_messages(system_clock::now() + seconds(1)).value_or(-1), 606);
}

TEST(PeerDb, Version1FileIsMigrated) {
    TempDir tmp("peer-db");
    // The old table has no created_unix_ms column, and user_version 1 tells the next open to
    // migrate it.
    exec(tmp / "peer-messages.sqlite",
         "CREATE TABLE peer_messages (id INTEGER PRIMARY KEY AUTOINCREMENT, project TEXT COLLATE "
         "NOCASE NOT NULL, "
         "from_session_id TEXT NOT NULL, from_title TEXT, to_session_id TEXT, to_title TEXT, body "
         "TEXT NOT NULL, "
         "created_utc TEXT NOT NULL);"
         "INSERT INTO peer_messages (project, from_session_id, body, created_utc) VALUES "
         "('/p', 'a', 'x', '2026-01-02T03:04:05Z'), ('/p', 'a', 'y', 'bad'), ('/p', 'swarm:9', "
         "'z', 'bad');"
         "PRAGMA user_version=1;");
    ASSERT_TRUE(open_peers(tmp.path()));
    const fs::path file = tmp / "peer-messages.sqlite";
    EXPECT_EQ(number(file, "PRAGMA user_version"), 3);
    // The readable time becomes milliseconds since 1970, an unreadable one becomes 0, and the row
    // from "swarm:9" is removed.
    EXPECT_EQ(strings(file, "SELECT body || ':' || created_unix_ms FROM peer_messages ORDER BY id"),
              (std::vector<std::string>{"x:1767323045000", "y:0"}));
}

TEST(PeerNoticeQueues, KeepsTheLastFiftyPerSession) {
    stores::PeerNoticeQueues queues;
    // 51 notices for a queue of 50 push out the oldest, n0.
    for (int i = 0; i < 51; ++i)
        stores::peer_db::queue_notice(queues, "s", "n" + std::to_string(i));
    stores::peer_db::queue_notice(queues, "S", "other");
    const auto taken = queues.take("s");
    ASSERT_EQ(taken.size(), 50u);
    EXPECT_EQ(taken.front(), "n1");
    EXPECT_EQ(taken.back(), "n50");
    // Taking a queue empties it. Session ids differ by letter case, so "S" keeps its own notice.
    EXPECT_TRUE(queues.take("s").empty());
    EXPECT_EQ(queues.take("S"), std::vector<std::string>{"other"});
}

TEST(UsageDb, RecordingCleansTheEvent) {
    TempDir tmp("usage-db");
    auto db = open_usage(tmp.path());
    int calls = 0;
    db->set_callback([&] { ++calls; });
    stores::UsageEvent blank;
    blank.model = "  ";
    // An event with no usable model is dropped without a callback, so the count stays 0.
    db->record_event(blank);
    EXPECT_EQ(calls, 0);
    stores::UsageEvent e;
    e.provider = "p";
    e.model = "m";
    e.project = "/work/app//";
    // The turn is raised to at least 1 and negative token counts become 0.
    e.turn = 0;
    e.input_tokens = -5;
    // This is 2.5 nanodollars. Halves round away from zero, giving 3 here and -3 for the negative
    // cost below.
    e.cost_usd = 0.0000000025;
    db->record_event(e);
    e.cost_usd = -0.0000000025;
    db->record_event(e);
    // Too large for 64 bits, so the stored cost stops at the highest value instead of overflowing.
    e.cost_usd = 1e30;
    e.source = "hook";
    db->record_event(e);
    // An unknown cost stays NULL, distinct from a cost of zero.
    e.cost_usd = std::nullopt;
    db->record_event(e);
    EXPECT_EQ(calls, 4);
    EXPECT_EQ(
        strings(tmp / "usage.sqlite",
                "SELECT project || '|' || source || '|' || turn || '|' || input_tokens || '|' || "
                "ifnull(cost_nanodollars, 'null') FROM usage_events ORDER BY id"),
        (std::vector<std::string>{"/work/app|session|1|0|3", "/work/app|session|1|0|-3",
                                  "/work/app|hook|1|0|9223372036854775807",
                                  "/work/app|hook|1|0|null"}));
    EXPECT_EQ(stores::usage_db::to_nanodollars(std::nan("")), 0);
    EXPECT_EQ(stores::usage_db::to_nanodollars(-1e30), INT64_MIN);
    // Clearing ignores letter case and the trailing slash, so all four rows of "/work/app" go.
    EXPECT_EQ(db->clear_usage("/WORK/APP/").value_or(-1), 4);
    db->record_event(e);
    e.project = "/other";
    db->record_event(e);
    // A blank project clears every project: one row of "/work/app" and one of "/other".
    EXPECT_EQ(db->clear_usage("   ").value_or(-1), 2);
}

TEST(UsageDb, Version1FileLosesCoordinatorRows) {
    TempDir tmp("usage-db");
    // The first open only creates the tables. The SQL below then adds rows and sets the version
    // back to 1, so the second open has a migration to run.
    ASSERT_TRUE(open_usage(tmp.path()));
    exec(tmp / "usage.sqlite",
         "INSERT INTO usage_events (timestamp_utc, timestamp_unix_ms, project, source, provider, "
         "model, turn, "
         "input_tokens, cached_input_tokens, output_tokens, tokens_complete, elapsed_ms) VALUES "
         "('t', 0, '', 'coordinator', 'p', 'm', 1, 0, 0, 0, 0, 0), ('t', 0, '', 'session', 'p', "
         "'m', 1, 0, 0, 0, 0, 0);"
         "PRAGMA user_version=1;");
    ASSERT_TRUE(open_usage(tmp.path()));
    EXPECT_EQ(number(tmp / "usage.sqlite", "PRAGMA user_version"), 2);
    EXPECT_EQ(strings(tmp / "usage.sqlite", "SELECT source FROM usage_events"),
              std::vector<std::string>{"session"});
}

// No cost is set, so these events count as requests but not as costed ones.
stores::UsageEvent usage_at(tov::codec::UtcTime at, std::string provider = "p",
                            std::string model = "m") {
    stores::UsageEvent e;
    e.timestamp = at;
    e.provider = std::move(provider);
    e.model = std::move(model);
    e.input_tokens = 10;
    return e;
}

TEST(UsageStats, RangesBucketsAndOffsets) {
    TempDir tmp("usage-db");
    auto db = open_usage(tmp.path());
    const tov::codec::UtcTime now = sys_days{2026y / March / 11} + 12h;  // a Wednesday
    struct Case {
        std::string range;
        std::string normal;
        std::size_t buckets;
        std::string granularity;
    };
    // An unknown range such as "year" falls back to "7d", and "all" on an empty database still
    // shows seven days.
    for (const auto& c : std::vector<Case>{{"24h", "24h", 24, "hour"},
                                           {"7d", "7d", 7, "day"},
                                           {"30d", "30d", 30, "day"},
                                           {"year", "7d", 7, "day"},
                                           {"all", "all", 7, "day"}}) {
        tov::UsageQuery q;
        q.range = c.range;
        const auto report = db->usage_stats(q, now);
        EXPECT_EQ(report.range, c.normal);
        EXPECT_EQ(report.bucket_granularity, c.granularity);
        EXPECT_EQ(report.timeline.size(), c.buckets) << c.range;
        // Buckets without events are present with zero requests, so the timeline has no gaps.
        EXPECT_EQ(report.timeline.back().requests, 0);
    }
    // At an offset of 120 minutes, 23:30 UTC on 9 March is 01:30 on 10 March local time. That
    // local day starts at 22:00 UTC on 9 March, the bucket start expected below.
    db->record_event(usage_at(sys_days{2026y / March / 9} + 23h + 30min));
    tov::UsageQuery q;
    q.time_zone_offset_minutes = 120;
    const auto report = db->usage_stats(q, now);
    const auto hit = std::find_if(report.timeline.begin(), report.timeline.end(),
                                  [](const auto& b) { return b.requests == 1; });
    ASSERT_NE(hit, report.timeline.end());
    EXPECT_EQ(hit->start_utc, sys_days{2026y / March / 9} + 22h);
    // Offsets are clamped to 14 hours, so 900 minutes must give the same report as 840.
    q.time_zone_offset_minutes = 900;
    const auto clamped = db->usage_stats(q, now);
    q.time_zone_offset_minutes = 840;
    EXPECT_EQ(clamped, db->usage_stats(q, now));
    // Plain integer division would give 0 here; rounding down puts a time just before 1970 in the
    // day before it.
    EXPECT_EQ(stores::usage_db::floor_div(-1, 86400000), -1);
}

TEST(UsageStats, AllRangeDaysOrWeeksAndFilters) {
    TempDir tmp("usage-db");
    auto db = open_usage(tmp.path());
    const tov::codec::UtcTime now = sys_days{2026y / March / 11} + 12h;
    // Both pairs join to "xyz", so a count that merely glued provider and model together would
    // find one model, not two.
    db->record_event(usage_at(now - days(89), "x", "yz"));
    db->record_event(usage_at(now, "xy", "z"));
    tov::UsageQuery q;
    q.range = "all";
    auto report = db->usage_stats(q, now);
    EXPECT_EQ(report.bucket_granularity, "day");
    // From 89 days ago up to today, both ends included, makes 90 day buckets, the most that still
    // stay days.
    EXPECT_EQ(report.timeline.size(), 90u);
    EXPECT_EQ(report.summary.distinct_models, 2);
    EXPECT_EQ(report.summary.costed_requests, 0);
    EXPECT_EQ(report.summary.requests, 2);
    // One day further back makes a span of 91 days, and the timeline switches to weeks that start
    // on Monday.
    db->record_event(usage_at(now - days(90), "x", "yz"));
    report = db->usage_stats(q, now);
    EXPECT_EQ(report.bucket_granularity, "week");
    for (const auto& bucket : report.timeline) {
        EXPECT_EQ(std::chrono::weekday(floor<days>(bucket.start_utc)), Monday);
    }
    EXPECT_EQ(report.timeline.front().requests, 2);  // 90 and 89 days ago share a week
    EXPECT_EQ(report.timeline.back().requests, 1);
    q.provider = "x";
    q.model = "yz";
    report = db->usage_stats(q, now);
    // The provider list ignores the chosen provider, so another can still be picked, while the
    // model list holds only that provider's models.
    EXPECT_EQ(report.available_providers, (std::vector<std::string>{"x", "xy"}));
    EXPECT_EQ(report.available_models, std::vector<std::string>{"yz"});
    EXPECT_EQ(report.summary.requests, 2);
    ASSERT_EQ(report.models.size(), 1u);
    // Two events share this model, and the newer one sets its last use.
    EXPECT_EQ(report.models[0].last_used_utc, now - days(89));
}

TEST(HostStoresCrash, CommittedRowsSurviveAKilledWriter) {
    std::mt19937 random(std::random_device{}());
    for (int round = 0; round < 3; ++round) {
        TempDir tmp("stores-crash");
        // A random count moves the kill to a different point in each round.
        const int steps = std::uniform_int_distribution<int>(1, 60)(random);
        ASSERT_TRUE(
            test_support::kill_writer_after(steps, [&](const std::function<void()>& step_done) {
                auto board = stores::BoardDb::open(tmp.path(), {});
                auto peers = stores::PeerDb::open(tmp.path(), {});
                auto usage = stores::UsageDb::open(tmp.path(), {});
                // _exit ends the process at once, with no cleanup. The codes 92, 93 and 94 tell a
                // failed open, board entry and message apart.
                if (!board || !peers || !usage) ::_exit(92);
                (*board)->store().set_enabled(true);
                (*peers)->store().set_enabled(true);
                // The loop has no end of its own; the writer runs until it is killed or a write
                // fails.
                for (int i = 0;; ++i) {
                    const auto t = time_point_cast<nanoseconds>(system_clock::now());
                    if (!(*board)->insert_entry("/p", "FACT", "f" + std::to_string(i), std::nullopt,
                                                std::nullopt, std::nullopt, std::nullopt, t))
                        ::_exit(93);
                    if (!(*peers)->post_message("/p",
                                                peer_usage_db_message("m" + std::to_string(i))))
                        ::_exit(94);
                    stores::UsageEvent e;
                    e.provider = "p";
                    e.model = "m" + std::to_string(i);
                    (*usage)->record_event(e);
                    // Reported only after all three writes, so each counted step stands for one
                    // row in each store.
                    step_done();
                }
            }));
        auto board = stores::BoardDb::open(tmp.path(), {});
        auto peers = stores::PeerDb::open(tmp.path(), {});
        auto usage = stores::UsageDb::open(tmp.path(), {});
        ASSERT_TRUE(board && peers && usage);
        tov::BoardQuery q;
        q.limit = 2000;
        // At least, not exactly, that many rows: the writer may get further before the kill lands.
        // With at most 60 steps, the query limits cannot hide a missing row.
        EXPECT_GE((*board)->read_entries("/p", q)->size(), static_cast<std::size_t>(steps));
        EXPECT_GE((*peers)->query_messages("/p", std::nullopt, std::nullopt, false, 500)->size(),
                  static_cast<std::size_t>(steps));
        EXPECT_GE(number(tmp / "usage.sqlite", "SELECT count(*) FROM usage_events"), steps);
        for (const char* file : {"board.sqlite", "peer-messages.sqlite", "usage.sqlite"}) {
            // SQLite answers with the single row "ok" when it finds no damage in the file.
            EXPECT_EQ(strings(tmp / file, "PRAGMA integrity_check"), std::vector<std::string>{"ok"})
                << file;
        }
    }
}

}  // namespace
}  // namespace brelk::host
