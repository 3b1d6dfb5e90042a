// board.sqlite on real files: limits, kinds, patterns, ages, retraction, release
// and the version-1 migration.
#include "brelk/tov_host/stores/board_db.hpp"

#include <gtest/gtest.h>

#include "brelk/test_support/temp_dir.hpp"
#include "db_test_support.hpp"

namespace brelk::host {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using db_test::exec;
using db_test::number;
using db_test::strings;
using test_support::TempDir;

tov::codec::UtcTime now() { return time_point_cast<nanoseconds>(system_clock::now()); }

// A failed open is recorded as a test failure and gives null.
std::shared_ptr<stores::BoardDb> open_board(const fs::path& dir) {
    auto db = stores::BoardDb::open(dir, {});
    EXPECT_TRUE(db) << db.error().message;
    return db ? *db : nullptr;
}

// Stores an entry in the one project these tests share and returns its id, or -1 after a recorded
// failure. The caller chooses the creation time, which lets a test make old entries without
// waiting.
std::int64_t add(stores::BoardDb& db, std::string kind, std::string summary, tov::codec::UtcTime at,
                 std::optional<std::string> detail = std::nullopt,
                 std::optional<std::string> session = std::nullopt) {
    auto id = db.insert_entry("/work/app", kind, summary, detail, session, std::nullopt,
                              std::nullopt, at);
    EXPECT_TRUE(id);
    return id.value_or(-1);
}

std::vector<std::string> summaries(const std::vector<tov::BoardEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.summary);
    return out;
}

TEST(BoardDb, LimitsAndOrder) {
    TempDir tmp("board-db");
    auto db = open_board(tmp.path());
    // All entries share one time, so the order checked below can only come from their ids.
    const auto t = now() - minutes(1);
    db->store().set_enabled(true);
    // One transaction spans all 2100 inserts, which spares a commit for each. SQLite refuses a
    // BEGIN inside a transaction, so insert_entry must not issue its own while this one is open.
    ASSERT_TRUE(db->store().with_connection(
        [](base::sqlite_store::Connection& c) { return c.exec("BEGIN"); }));
    for (int i = 0; i < 2100; ++i) add(*db, "FACT", "e" + std::to_string(i), t);
    ASSERT_TRUE(db->store().with_connection(
        [](base::sqlite_store::Connection& c) { return c.exec("COMMIT"); }));
    struct Case {
        std::int32_t limit;
        std::size_t count;
    };
    // Zero and negative limits mean the default of 200, 5000 is cut to the maximum of 2000, and
    // values between are taken as they are.
    for (const auto& c :
         std::vector<Case>{{0, 200}, {-3, 200}, {5000, 2000}, {1999, 1999}, {3, 3}}) {
        tov::BoardQuery q;
        q.limit = c.limit;
        // The trailing slash is ignored: the entries were stored under the same path without it.
        auto entries = db->read_entries("/work/app/", q);
        ASSERT_TRUE(entries) << entries.error().message;
        EXPECT_EQ(entries->size(), c.count) << c.limit;
    }
    tov::BoardQuery q;
    q.limit = 0;
    auto other = db->read_entries("/WORK/APP", q);  // another folder
    ASSERT_TRUE(other);
    EXPECT_TRUE(other->empty());
    auto entries = db->read_entries("/work/app", q);
    ASSERT_TRUE(entries && !entries->empty());
    // A limit picks the newest entries but returns them oldest first. Of e0 to e2099 the last 200
    // are e1900 to e2099.
    EXPECT_EQ(entries->front().summary, "e1900");
    EXPECT_EQ(entries->back().summary, "e2099");
    // Ids start at 1, so id 2097 belongs to e2096. The bound is exclusive, and the first entry
    // returned is e2097 with id 2098.
    q.after_id = 2097;
    EXPECT_EQ(summaries(*db->read_entries("/work/app", q)),
              (std::vector<std::string>{"e2097", "e2098", "e2099"}));
}

TEST(BoardDb, KindsPatternsAndAges) {
    TempDir tmp("board-db");
    auto db = open_board(tmp.path());
    const auto t = now();
    add(*db, "FAIL", "Build broke", t - minutes(5), "the FAIL in step 3");
    add(*db, "FACT", "build passed", t - minutes(4));
    add(*db, "OBSERVED", "Lint warnings", t - minutes(3), std::nullopt, "s1");
    // This claim and the fact below it have the same age, just over four hours. Only the claim
    // drops out of a plain read, so that expiry applies to claims alone.
    add(*db, "CLAIM", "old claim", t - hours(4) - seconds(1), std::nullopt, "s1");
    add(*db, "FACT", "old fact", t - hours(4) - seconds(1));
    // A week-old entry is still listed but marked stale, while one of 30 days counts as archived
    // and is left out unless the query asks for the archive.
    add(*db, "FACT", "week old", t - days(7));
    add(*db, "FACT", "month old", t - days(30));
    const auto read = [&](tov::BoardQuery q) {
        auto entries = db->read_entries("/work/app", q);
        EXPECT_TRUE(entries) << entries.error().message;
        return entries.value_or(std::vector<tov::BoardEntry>{});
    };
    // The result follows insertion order, not age: the old fact is older than the three before it
    // but was added after them.
    EXPECT_EQ(summaries(read({})),
              (std::vector<std::string>{"Build broke", "build passed", "Lint warnings", "old fact",
                                        "week old"}));
    // The two flags lift separate filters, one for the month-old fact and one for the old claim,
    // so both are needed to get all 7.
    tov::BoardQuery all;
    all.include_archive = true;
    all.include_expired_claims = true;
    EXPECT_EQ(read(all).size(), 7u);
    const auto entries = read({});
    EXPECT_EQ(entries.back().freshness, "stale");
    EXPECT_EQ(entries.front().freshness, "active");
    // A listing only tells that a detail exists; the text itself is left out.
    EXPECT_TRUE(entries.front().has_detail);
    EXPECT_FALSE(entries.front().detail);

    tov::BoardQuery kind;
    // The kind is trimmed and matched without regard to case. An unknown kind is an error, not an
    // empty result.
    kind.kind = " fail ";
    EXPECT_EQ(summaries(read(kind)), std::vector<std::string>{"Build broke"});
    kind.kind = "note";
    auto refused = db->read_entries("/work/app", kind);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message,
              "Invalid board entry kind 'note'. Valid kinds: FACT, OBSERVED, FAIL, CLAIM, "
              "PATCH_SUMMARY.");

    struct Case {
        std::string pattern;
        std::vector<std::string> expected;
    };
    // A comma separates alternatives, and an ampersand joins terms that must all match, ignoring
    // case and outer blanks. For the first pattern, the passed build has "build" but no "fail", so
    // only the broken one matches, and "lint" adds the warnings. Session ids and details are
    // searched too. A pattern without any term matches nothing, not everything.
    for (const auto& c : std::vector<Case>{
             {"build&fail,lint", {"Build broke", "Lint warnings"}},
             {" BUILD & PASSED ", {"build passed"}},
             {",&,", {}},
             {"s1", {"Lint warnings"}},
             {"step 3", {"Build broke"}},
         }) {
        tov::BoardQuery q;
        q.pattern = c.pattern;
        q.limit = 10;
        EXPECT_EQ(summaries(read(q)), c.expected) << c.pattern;
    }
    tov::BoardQuery limited;
    // The limit counts matches, not rows examined: later entries without "build" do not use it up,
    // and the newer of the two matches is returned.
    limited.pattern = "build";
    limited.limit = 1;
    EXPECT_EQ(summaries(read(limited)), std::vector<std::string>{"build passed"});
}

TEST(BoardDb, RetractionReleaseAndPruning) {
    TempDir tmp("board-db");
    auto db = open_board(tmp.path());
    const auto t = now();
    const auto fact = add(*db, "FACT", "f", t, "d", "s1");
    add(*db, "CLAIM", "c1", t, std::nullopt, "s1");
    add(*db, "CLAIM", "c2", t, std::nullopt, "s2");
    // A mismatch of project is no error: the call succeeds with nothing changed and no entry.
    auto elsewhere = db->retract_entry("/WORK/app", fact, "s7", "not theirs", t);  // another folder
    ASSERT_TRUE(elsewhere);
    EXPECT_FALSE(elsewhere->changed);
    EXPECT_FALSE(elsewhere->entry);
    auto first = db->retract_entry("/work/app", fact, "s9", "wrong", t);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->changed);
    // The first retraction wins. A repeat leaves its author and reason alone and returns the entry
    // as it stands, detail included.
    auto second = db->retract_entry("/work/app", fact, "s8", "again", t + seconds(5));
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->changed);
    ASSERT_TRUE(second->entry);
    EXPECT_EQ(second->entry->retracted_by, "s9");
    EXPECT_EQ(second->entry->retract_reason, "wrong");
    EXPECT_EQ(second->entry->detail, "d");
    EXPECT_EQ(summaries(*db->read_entries("/work/app", {})),
              (std::vector<std::string>{"c1", "c2"}));

    // A blank session releases nothing. The revision is still 0 after three inserts and a
    // retraction, so those store calls do not raise it themselves.
    db->release_session_claims("/work/app", "  ", std::nullopt);
    EXPECT_EQ(db->changes().revision(), 0);
    // The session id is trimmed and only its open claims are released. The fact of s1 keeps the
    // retraction by s9, and the missing reason becomes "session closed".
    db->release_session_claims("/work/app/", " s1 ", std::nullopt);
    EXPECT_EQ(db->changes().revision(), 1);
    EXPECT_EQ(
        strings(
            tmp / "board.sqlite",
            "SELECT summary || '|' || retracted_by || '|' || retracted_reason FROM board_entries "
            "WHERE retracted = 1 ORDER BY id"),
        (std::vector<std::string>{"f|s9|wrong", "c1|system|session closed"}));
    db->release_session_claims("/work/app", "s2", "session archived");
    EXPECT_EQ(
        number(tmp / "board.sqlite",
               "SELECT count(*) FROM board_entries WHERE retracted_reason='session archived'"),
        1);
    EXPECT_FALSE(db->get_entry("/other", fact, t).value());
    // The cutoff is inclusive: entries created at t survive a cutoff one second earlier and go
    // with a cutoff of t. Retracted ones are pruned as well.
    EXPECT_EQ(db->prune_entries(t - seconds(1)).value_or(-1), 0);
    EXPECT_EQ(db->prune_entries(t).value_or(-1), 3);
}

TEST(BoardDb, Version1FileIsMigrated) {
    TempDir tmp("board-db");
    // The three rows cover a time with a fraction, a time that cannot be parsed and a session id
    // with the swarm prefix.
    exec(tmp / "board.sqlite",
         "CREATE TABLE board_entries (id INTEGER PRIMARY KEY AUTOINCREMENT, project TEXT COLLATE "
         "NOCASE NOT NULL, "
         "kind TEXT NOT NULL, summary TEXT NOT NULL, detail TEXT, session_id TEXT, author_title "
         "TEXT, "
         "created_utc TEXT NOT NULL);"
         "INSERT INTO board_entries (project, kind, summary, session_id, created_utc) VALUES "
         "('/p', 'FACT', 'a', 's', '2026-01-02T03:04:05.5+00:00'), ('/p', 'FACT', 'b', 's', "
         "'never'), "
         "('/p', 'FACT', 'c', 'swarm:1', '2026-01-02T03:04:05Z');"
         "PRAGMA user_version=1;");
    // The store is not kept, so the checks below read what the migration left in the file.
    ASSERT_TRUE(open_board(tmp.path()));
    const fs::path file = tmp / "board.sqlite";
    EXPECT_EQ(number(file, "PRAGMA user_version"), 3);
    // Half a second becomes the final 500 in the milliseconds, the unreadable time becomes 0, and
    // the row of the swarm session is gone.
    EXPECT_EQ(
        strings(file, "SELECT summary || ':' || created_unix_ms FROM board_entries ORDER BY id"),
        (std::vector<std::string>{"a:1767323045500", "b:0"}));
    EXPECT_EQ(
        strings(file, "SELECT name FROM pragma_table_info('board_entries') ORDER BY cid").size(),
        14u);
}

}  // namespace
}  // namespace brelk::host
