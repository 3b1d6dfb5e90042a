// The routine editor's schedule preview.
#include "brelk/desktop/routine_schedule.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "brelk/tov_contracts/codec.hpp"
#include "schedule_cases.hpp"

namespace brelk::desktop {
namespace {

using tov::codec::UtcTime;

// A text that does not parse fails the test but does not stop it: the caller goes on with the
// default UtcTime, so a second mismatch may follow from the first.
UtcTime desktop_time(std::string_view text) {
    std::string error;
    const auto time = tov::codec::parse_desktop_time(text, &error);
    EXPECT_TRUE(time) << text << ": " << error;
    return time.value_or(UtcTime{});
}

// The next firing in the desktop's date-time form, or the failure's message.
std::string next(std::optional<std::string_view> text, UtcTime from,
                 const platform::TimeZone& zone) {
    const auto result = RoutineSchedule::TryComputeNext(text, from, zone);
    if (!result) {
        // Success and failure both come back as text, so this is the one place where the error's
        // kind is checked; a failure of another kind fails the test even if its message matches.
        EXPECT_EQ(result.error().kind, ErrorKind::Input);
        return result.error().message;
    }
    return tov::codec::format_desktop_time(*result);
}

TEST(DesktopRoutineSchedule, Table) {
    for (const auto& c : testing::schedule_cases()) {
        const auto zone = platform::TimeZone::named(c.zone);
        // An unknown zone name ends the whole table here, before the zone is dereferenced.
        ASSERT_TRUE(zone) << c.zone;
        EXPECT_EQ(next(c.text, desktop_time(c.from), *zone), c.expected)
            << c.text << " from " << c.from;
    }
}

TEST(DesktopRoutineSchedule, NoTextIsEmpty) {
    EXPECT_EQ(next(std::nullopt, desktop_time("2026-01-01T00:00:00Z"), platform::TimeZone::utc()),
              testing::kEmptyText);
}

TEST(DesktopRoutineSchedule, ResultsAreUtcAndLaterThanTheStart) {
    // This is 12:00 UTC, when Chatham's clock already reads 00:45 on 2 June. Its next midnight
    // therefore starts 3 June there, which is 11:15 UTC on 2 June.
    const auto from = desktop_time("2026-06-01T08:00:00-04:00");
    const auto zone =
        *platform::TimeZone::named("Pacific/Chatham");  // +12:45 in winter, +13:45 in summer
    for (const auto text : {"daily 00:00", "weekdays 12:15", "5m", "* * * * *"}) {
        const auto result = RoutineSchedule::TryComputeNext(text, from, zone);
        ASSERT_TRUE(result) << text;
        EXPECT_GT(*result, from) << text;
    }
    // Chatham's clock reads 00:00 at 11:15 UTC in June.
    EXPECT_EQ(next("daily 00:00", from, zone), "2026-06-02T11:15:00+00:00");
}

TEST(DesktopRoutineSchedule, ClockTimesAtTheEndOfTheRange) {
    // The last instant a date-time holds here is in April 2262.
    const auto near_end = UtcTime::max() - std::chrono::hours{1};
    // The end of the range falls at 23:47:16 UTC, so the next New York midnight, the next 23:59
    // UTC and a day's interval all lie past it. Each form of schedule has its own message for
    // that.
    EXPECT_EQ(next("daily 00:00", near_end, *platform::TimeZone::named("America/New_York")),
              "Schedule exceeds maximum supported date.");
    EXPECT_EQ(next("weekdays 23:59", near_end, platform::TimeZone::utc()),
              "Schedule exceeds maximum supported date.");
    EXPECT_EQ(next("1d", near_end, platform::TimeZone::utc()), testing::kTooLarge);
    EXPECT_EQ(next("* * * * *", UtcTime::max(), platform::TimeZone::utc()), testing::kNoUpcoming);
}

}  // namespace
}  // namespace brelk::desktop
