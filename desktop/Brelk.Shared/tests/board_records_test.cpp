// The board's records on the desktop: the query and write request as the
// desktop writes them, entries as it reads them, the kinds and the age labels.
#include "brelk/desktop/board_records.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "brelk/desktop/tov_web_json_context.hpp"
#include "brelk/tov_contracts/project_records.hpp"
#include "brelk/tov_contracts/requests.hpp"
#include "parity.hpp"

namespace brelk::desktop {
namespace {

using namespace std::chrono_literals;
using tov::codec::UtcTime;

// The entry the desktop reads from `json`; a failed read fails the test.
tov::BoardEntry read_entry(std::string_view json) {
    // Read gives two layers: the outer one is empty on a failed read, the inner one when the JSON
    // is the literal null. Both must hold before the double dereference.
    const auto entry = TovWebJsonContext::Read<tov::BoardEntry>(json);
    EXPECT_TRUE(entry && *entry) << (entry ? "null" : entry.error().message);
    // A default entry is returned on failure, so the caller's own checks still run after the
    // failure reported above.
    return entry && *entry ? **entry : tov::BoardEntry{};
}

TEST(DesktopBoardRecords, ANewQueryAndAWriteRequestAsWritten) {
    // Unset members are written as null instead of being left out. The comparison is on text, so
    // key order and the defaults, such as a limit of 200, are fixed too.
    EXPECT_EQ(TovWebJsonContext::Write(tov::BoardQuery{}),
              R"({"kind":null,"pattern":null,"afterId":null,"limit":200,"includeDetail":false,)"
              R"("includeArchive":false,"includeRetracted":false,"includeExpiredClaims":false})");
    tov::BoardWriteRequest post;
    post.kind = "FACT";
    post.summary = "Build \"passes\"\non main";
    EXPECT_EQ(
        TovWebJsonContext::Write(post),
        R"({"kind":"FACT","summary":"Build \u0022passes\u0022\non main","detail":null,"sessionId":null,)"
        R"("authorTitle":null,"authorModel":null})");
}

TEST(DesktopBoardRecords, AnEntryAsRead) {
    const auto entry =
        read_entry(R"({"ID":"9007199254740993","project":"/p","kind":"CLAIM","summary":"mine",)"
                   R"("createdUtc":"2025-03-01T10:00:00+02:00","retractedUtc":null})");
    // The id is 2^53 + 1, which a double cannot hold and would round to 9007199254740992. Reading
    // it through a floating-point number would fail here. It also arrives as a string under the
    // key "ID".
    EXPECT_EQ(entry.id, 9007199254740993);
    EXPECT_EQ(entry.kind, "CLAIM");
    EXPECT_EQ(entry.freshness, "active");  // absent
    // 10:00 at +02:00 is 08:00 UTC, so the offset has to be subtracted.
    EXPECT_EQ(entry.created_utc, UtcTime{std::chrono::sys_days{2025y / 3 / 1} + 8h});
    EXPECT_FALSE(entry.retracted_utc);

    EXPECT_EQ(read_entry(R"({"freshness":"stale"})").freshness, "stale");
    // An explicit null gives the empty string, while an absent key keeps the default "active".
    EXPECT_EQ(read_entry(R"({"freshness":null})").freshness, "");
    EXPECT_EQ(read_entry("{}").id, 0);

    // A null where no value can be fails the whole reply.
    for (const char* json : {R"({"id":null})", R"({"hasDetail":null})", R"({"createdUtc":null})",
                             R"({"id":"x"})", R"({"createdUtc":"2025-02-30T00:00:00Z"})"}) {
        EXPECT_FALSE(TovWebJsonContext::Read<tov::BoardEntry>(json)) << json;
    }
}

TEST(DesktopBoardRecords, KindsInTheirOrder) {
    EXPECT_EQ(BoardEntryKinds::All.size(), 5u);
    EXPECT_EQ(BoardEntryKinds::All[0], "FACT");
    EXPECT_EQ(BoardEntryKinds::All[1], "OBSERVED");
    EXPECT_EQ(BoardEntryKinds::All[2], "FAIL");
    EXPECT_EQ(BoardEntryKinds::All[3], "CLAIM");
    EXPECT_EQ(BoardEntryKinds::All[4], "PATCH_SUMMARY");
}

TEST(DesktopBoardRecords, AgeLabels) {
    // The test fixes its own now and subtracts each age from it, so no label depends on the clock.
    const UtcTime now{std::chrono::sys_days{2025y / 6 / 15} + 12h};
    const struct {
        std::chrono::nanoseconds age;
        const char* label;
    } cases[] = {
        {0s, "<1m"},
        {59900ms, "<1m"},
        {-5min, "<1m"},  // created after now
        {-std::chrono::days(400), "<1m"},
        {60s, "1m"},
        {119s, "1m"},
        {59min + 59s, "59m"},
        {60min, "1h"},
        {23h + 59min, "23h"},
        {24h, "1d"},
        {std::chrono::days(400), "400d"},
        {60s - 100ns, "<1m"},
    };
    // Ages are cut down to the unit below, never rounded: 119s is "1m" and 23h 59min is "23h". One
    // step of 100ns short of a minute still gives "<1m", as do negative ages.
    for (const auto& c : cases) {
        EXPECT_EQ(BoardFreshness::FormatAge(now - c.age, now), c.label) << c.age.count() << " ns";
    }
    // Far apart times do not overflow.
    const UtcTime earliest{std::chrono::sys_days{1700y / 1 / 1}};
    // The two dates lie 550 years apart, about 1.7e19 ns, while a signed 64-bit count ends near
    // 9.2e18. Each date fits such a count but their difference does not, so a plain nanosecond
    // subtraction would overflow.
    const UtcTime latest{std::chrono::sys_days{2250y / 1 / 1}};
    EXPECT_EQ(BoardFreshness::FormatAge(earliest, latest), "200883d");
    EXPECT_EQ(BoardFreshness::FormatAge(latest, earliest), "<1m");
}

TEST(DesktopBoardRecords, FullySetRecordsCrossBothWays) {
    tov::BoardEntry entry;
    entry.id = 42;
    entry.project = "/p";
    entry.kind = "PATCH_SUMMARY";
    // The summary has markup characters and the detail a non-ASCII letter, which JSON writers may
    // either escape or write as they are.
    entry.summary = "changed <a> & 'b'";
    entry.detail = "d\u00e9tail";
    entry.has_detail = true;
    entry.session_id = "user";
    entry.author_title = "User";
    entry.author_model = "user";
    entry.freshness = "archive";
    entry.retracted = true;
    entry.retracted_by = "system";
    entry.retract_reason = "stale";
    // The division and multiplication cut 1234567ns to 1234500ns, a whole number of 100ns steps.
    entry.retracted_utc =
        UtcTime{std::chrono::sys_days{2025y / 1 / 2} + 3h + 1234567ns / 100 * 100};
    entry.created_utc = UtcTime{std::chrono::sys_days{2024y / 12 / 31}};
    testing::expect_parity(entry);

    tov::BoardQuery query;
    query.kind = "FAIL";
    query.pattern = "a&b,c";
    query.after_id = 7;
    query.limit = 150;
    query.include_detail = query.include_archive = query.include_retracted =
        query.include_expired_claims = true;
    testing::expect_parity(query);

    // The members are filled by position: kind, summary, detail, session id, author title, author
    // model. Reordering the struct would still compile, since all six take text.
    tov::BoardWriteRequest post{"OBSERVED", "flaky", "seen twice", "user", "User", "user"};
    testing::expect_parity(post);
}

}  // namespace
}  // namespace brelk::desktop
