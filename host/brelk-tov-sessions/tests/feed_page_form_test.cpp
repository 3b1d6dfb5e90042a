/*
 * Checks that a feed page gives the same JSON text whether a stored payload is passed on untouched
 * or is parsed and written again. A table of payloads, some in the exact form the writer produces
 * and some departing from it, goes into the database through raw SQL, since append takes a FeedRow
 * and cannot store odd text. Two routes then fetch each payload, read_page on one side and
 * read_rows followed by raw_rows on the other, and their texts are compared. A second test repeats
 * the comparison for rows appended through a kept connection, and once more after release.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "brelk/test_support/temp_dir.hpp"
#include "brelk/tov_sessions/feed_db_handle.hpp"
#include "brelk/tov_sessions/feed_row_form.hpp"
#include "feed_test_support.hpp"

namespace brelk::sessions::feed_db {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;
using testing::payload;
using testing::raw_connection;

// A false as_stored says only that the text differs from the written form. Both routes must still
// agree on such a payload, even when it yields no row at all.
struct StoredCase {
    const char* name;
    std::string stored;  // the payload as it sits in the rows table
    bool as_stored;      // the page carries it without reading it
};

// Leaves images, changes and round_changes unset, because payloads holding those are expected not
// to pass as stored. Setting one of them here would turn the "every flat field set" case false.
FeedRow full_row() {
    FeedRow row = FeedRow::make("tool", "run \"ls\"\n\ttab \\ back", "done");
    row.model = "model-é";
    row.scheduled = true;
    row.system_instruction = true;
    row.is_background_task_notice = false;
    // Comes to 2025-03-01T08:00:00.123Z, so the payload carries a fraction of a second.
    row.timestamp = tov::codec::UtcTime(std::chrono::sys_days(std::chrono::year(2025) / 3 / 1)) +
                    std::chrono::hours(8) + std::chrono::milliseconds(123);
    row.index = 7;
    row.key = "call-1";
    row.output = std::string("\x01\x1f\b\f\r", 5) + "日本語 😀";
    row.failed_connection = "conn";
    row.failed_provider = "prov";
    row.hook_name = "check";
    row.hook_iteration = -3;
    // The largest signed 32-bit value; together with the -3 above it covers the sign and the full
    // digit width.
    row.hook_max_iterations = 2147483647;
    return row;
}

std::string large_output_payload() {
    FeedRow row = FeedRow::make("tool", "big");
    std::string output;
    // Each line holds five characters that JSON must escape: two quotes, a tab, a backslash and a
    // line feed. Over 20000 lines that makes 100000 escapes among plain and non-ASCII text.
    for (int i = 0; i < 20000; ++i) output += "line \"" + std::to_string(i) + "\" é\t\\\n";
    row.output = std::move(output);
    row.index = 3;
    return payload(row);
}

std::string with_changes_payload() {
    FeedRow row = FeedRow::make("tool", "edit");
    row.changes = std::vector<FileChange>{FileChange{"a.txt", 1, 2, {"+x", "-y"}, 1, false}};
    row.images = std::vector<FeedImage>{FeedImage{"shot.png", "img-1", 4}};
    return payload(row);
}

std::string with_round_changes_payload() {
    FeedRow row = FeedRow::make("agent", "done");
    row.round_changes =
        RoundFileChanges{{FileChange{"b.txt", 0, 0, {}, std::nullopt, true}}, {}, true};
    return payload(row);
}

// Starts with a comma and ends with the closing brace, so it must follow an object that is still
// open and already ends in a complete member.
const std::string kTail =
    R"(,"index":0,"key":null,"status":null,"output":null,"images":null,"changes":null,)"
    R"("roundChanges":null,"failedConnection":null,"failedProvider":null})";
// A row in the written form up to its timestamp, with the given text (already in JSON).
std::string written(std::string_view text_json, std::string_view timestamp_json = "null") {
    // The text is pasted in without quoting, so callers pass their own quotes. That also lets them
    // pass a bare null or an escape spelled in an unusual way.
    return R"({"kind":"user","text":)" + std::string(text_json) +
           R"(,"model":null,"systemInstruction":false,"timestamp":)" + std::string(timestamp_json) +
           kTail;
}

// Most refused cases change one detail of the written form, so a failure points at one rule. For
// example, a fraction of six digits passes, while one or seven digits do not. To add a key, a case
// cuts the final brace off written() and appends the key with a new brace.
std::vector<StoredCase> stored_cases() {
    return {
        {"plain row", payload(FeedRow::make("user", "hello")), true},
        {"every flat field set", payload(full_row()), true},
        {"large output with escapes", large_output_payload(), true},
        {"raw unicode", written("\"é 日本語 😀\""), true},
        {"control characters", written(R"("\u0000\u001f\b\t\n\f\r\"\\")"), true},
        {"time with fraction", written("\"x\"", R"("2025-03-01T08:05:09.123456Z")"), true},
        {"background notice false", payload([] {
             // A notice set to false must still give a payload in the written form, whereas
             // "scheduled":false further down is refused.
             FeedRow row = FeedRow::make("user", "n");
             row.is_background_task_notice = false;
             return row;
         }()),
         true},
        {"images and changes", with_changes_payload(), false},
        {"round changes", with_round_changes_payload(), false},
        {"pascal-case keys", R"({"Kind":"user","Text":"old","Index":0})", false},
        {"keys missing", R"({"kind":"user","text":"short"})", false},
        {"keys out of order",
         R"({"text":"t","kind":"user","model":null,"systemInstruction":false,"timestamp":null)" +
             kTail,
         false},
        {"unknown key", written("\"u\"").substr(0, written("\"u\"").size() - 1) + R"(,"extra":1})",
         false},
        {"white space", R"({ "kind": "user", "text": "spaced" })", false},
        {"legacy line end", written("\"line\"") + "\n", false},
        {"escaped slash", written(R"("a\/b")"), false},
        {"escaped non-ascii", written(R"("caf\u00e9")"), false},
        {"upper-case hex", written(R"("\u001F")"), false},
        {"long form of a short escape", written(R"("\u000a")"), false},
        {"surrogate pair", written(R"("\ud83d\ude00")"), false},
        {"time with offset", written("\"x\"", R"("2025-03-01T09:05:09+01:00")"), false},
        {"time with seven digits", written("\"x\"", R"("2025-03-01T08:05:09.1234567Z")"), false},
        {"time with one digit", written("\"x\"", R"("2025-03-01T08:05:09.5Z")"), false},
        {"index with fraction",
         R"({"kind":"user","text":"i","model":null,"systemInstruction":false,"timestamp":null,)"
         R"("index":1.0,"key":null,"status":null,"output":null,"images":null,"changes":null,)"
         R"("roundChanges":null,"failedConnection":null,"failedProvider":null})",
         false},
        {"index with leading zero",
         R"({"kind":"user","text":"i","model":null,"systemInstruction":false,"timestamp":null,)"
         R"("index":01,"key":null,"status":null,"output":null,"images":null,"changes":null,)"
         R"("roundChanges":null,"failedConnection":null,"failedProvider":null})",
         false},
        {"hook name null",
         written("\"h\"").substr(0, written("\"h\"").size() - 1) + R"(,"hookName":null})", false},
        {"scheduled false",
         R"({"kind":"user","text":"s","model":null,"scheduled":false,"systemInstruction":false,)"
         R"("timestamp":null)" +
             kTail,
         false},
        {"text null", written("null"), false},
        {"invalid utf-8", written("\"bad \xff byte\""), false},
        {"duplicate key", R"({"kind":"user","text":"a","text":"b"})", false},
        {"no kind", R"({"text":"kindless"})", false},
        {"not an object", "[1,2]", false},
        {"empty", "", false},
    };
}

std::vector<std::string> page_texts(const std::vector<tov::codec::RawJson>& rows) {
    std::vector<std::string> out;
    for (const auto& row : rows) out.push_back(row.json);
    return out;
}

// The page as it is given, and as the rows read and written again give it.
std::vector<std::string> page_as_given(FeedDb& feed, std::int32_t from, std::int32_t limit) {
    return page_texts(feed.read_page(from, limit));
}
std::vector<std::string> page_read_again(FeedDb& feed, std::int32_t from, std::int32_t limit) {
    return page_texts(raw_rows(feed.read_rows(from, limit)));
}

TEST(FeedPageForm, PageRepliesAreTheSameForEveryStoredForm) {
    TempDir tmp("feed-page-form");
    const fs::path folder = tmp / "s1";
    const std::vector<StoredCase> cases = stored_cases();
    FeedDb feed(folder);
    // Creates one row for each case, so that the updates below have a row to overwrite. The
    // position of a case then serves as its row id and as its page start.
    for (std::size_t i = 0; i < cases.size(); ++i)
        feed.append(FeedRow::make("user", "placeholder"));
    {
        // The inner scope ends the raw connection before the feed reads the changed rows.
        auto db = raw_connection(feed.database_path());
        for (std::size_t i = 0; i < cases.size(); ++i) {
            auto st = db.prepare("UPDATE rows SET payload = ?1 WHERE id = ?2");
            ASSERT_TRUE(st.has_value());
            ASSERT_TRUE(st->bind(1, std::string_view(cases[i].stored)).has_value());
            // Ids count from 0. An UPDATE that matches no row still succeeds in SQLite, so a wrong
            // id would leave a placeholder behind without failing here.
            ASSERT_TRUE(st->bind(2, static_cast<std::int64_t>(i)).has_value());
            ASSERT_TRUE(st->run().has_value()) << cases[i].name;
        }
    }
    // Checks the verdict on its own, because the page comparison below would also hold if every
    // payload took the slow route.
    for (const StoredCase& c : cases) EXPECT_EQ(is_written_form(c.stored), c.as_stored) << c.name;

    // Each case alone, so a difference names its form.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto from = static_cast<std::int32_t>(i);
        EXPECT_EQ(page_as_given(feed, from, 1), page_read_again(feed, from, 1)) << cases[i].name;
    }
    // The limit of 100 exceeds the number of cases, so one page spans them all.
    const auto page = page_as_given(feed, 0, 100);
    EXPECT_EQ(page, page_read_again(feed, 0, 100));
    // Rows that do not read are left out of both.
    EXPECT_LT(page.size(), cases.size());
    // Guards against both routes agreeing on a page that is nearly empty.
    EXPECT_GE(page.size(), 20u);
}

TEST(FeedPageForm, RowsStoredWithTheKeptConnectionPassAsStored) {
    TempDir tmp("feed-page-kept");
    FeedDb feed(tmp / "s1");
    feed.set_keep_open(true);
    for (int i = 0; i < 150; ++i) {
        FeedRow row =
            FeedRow::make(i % 2 == 0 ? "user" : "agent", "row \"" + std::to_string(i) + "\"\n");
        // Every third row gets a time in whole seconds, so rows with and without a timestamp are
        // mixed.
        if (i % 3 == 0)
            row.timestamp = tov::codec::UtcTime(std::chrono::seconds(1'700'000'000 + i));
        feed.append(std::move(row));
    }
    // The open group is read through the kept connection.
    const auto page = page_as_given(feed, 40, 500);
    // From row 40 there are 110 rows left and 500 are asked for, yet 100 come back. A caller must
    // therefore not take a page shorter than its limit as the end of the feed.
    ASSERT_EQ(page.size(), 100u);
    EXPECT_EQ(page, page_read_again(feed, 40, 500));
    for (const auto& json : page) EXPECT_TRUE(is_written_form(json)) << json;
    feed.release();
    // Reading must go on working after release, with the same agreement between both routes.
    EXPECT_EQ(page_as_given(feed, 140, 100), page_read_again(feed, 140, 100));
    EXPECT_EQ(feed.read_page(140, 100).size(), 10u);
    // Rows 140 to 149 are the last ten; a start just past them gives an empty page, not an error.
    EXPECT_TRUE(feed.read_page(150, 100).empty());
}

}  // namespace
}  // namespace brelk::sessions::feed_db
