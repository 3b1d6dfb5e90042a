/*
 * Pins down how a schedule text and a current instant give the next firing time, or an error
 * message. Three forms are covered: a clock time (daily or weekdays) read in a time zone, an
 * interval added to the current instant, and a five-field cron expression matched in UTC. Results
 * pass through one formatter that turns both outcomes into a string, so tables of cases can hold
 * times and errors side by side. Expected times are in UTC even where the schedule is read in New
 * York time.
 */
#include "brelk/tov_contracts/schedule.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace brelk::tov::schedule {
namespace {

using namespace std::chrono;

// A UTC instant.
Instant utc(int y, unsigned mo, unsigned d, int h = 0, int mi = 0, int s = 0) {
    return Instant{sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s}};
}

// Fractions of a second are floored away, so two results less than a second apart can look equal
// here. A test that cares about them has to compare the instants themselves.
std::string show(const Result<Instant>& r) {
    if (!r) return "error: " + r.error().message;
    const auto t = floor<seconds>(*r);
    const auto dp = floor<days>(t);
    const year_month_day ymd{dp};
    const hh_mm_ss hms{t - dp};
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02ld:%02ld:%02ld", int(ymd.year()),
                  unsigned(ymd.month()), unsigned(ymd.day()), long(hms.hours().count()),
                  long(hms.minutes().count()), long(hms.seconds().count()));
    return buf;
}

class ScheduleTest : public ::testing::Test {
  protected:
    // Fixed zones keep the expected values independent of the machine's own zone. The lookup
    // result is dereferenced directly, so these tests need a zone database that knows New York.
    const platform::TimeZone new_york = *platform::TimeZone::named("America/New_York");
    const platform::TimeZone utc_zone = platform::TimeZone::utc();

    std::string next(std::string_view text, Instant now) {
        return show(try_compute_next(text, now, new_york));
    }
};

struct Case {
    std::string_view text;
    Instant now;
    std::string expected;  // "YYYY-MM-DD HH:MM:SS" in UTC, or "error: <text>"
};

// EXPECT_EQ lets the remaining rows run after a mismatch, and the schedule text printed with it
// identifies the row.
void run_table(const std::vector<Case>& cases, const platform::TimeZone& zone) {
    for (const auto& c : cases)
        EXPECT_EQ(show(try_compute_next(c.text, c.now, zone)), c.expected) << c.text;
}

const std::string kClock = "error: Use a 24-hour time in HH:mm format.";
const std::string kIntervalOrCron =
    "error: Use an interval (e.g. 5m, 1h) or a 5-field cron expression (e.g. 0 9 * * 1-5).";
const std::string kMinimum = "error: Minimum timer interval is 5s.";

TEST_F(ScheduleTest, EmptyText) {
    // U+3000, the ideographic space, counts as blank just like ASCII spaces, tabs and newlines.
    for (const auto text : {"", "   ", "\t\n", "\u3000"})
        EXPECT_EQ(next(text, utc(2026, 1, 1)), "error: Schedule cannot be empty.") << text;
}

TEST_F(ScheduleTest, ClockFormSyntax) {
    const auto now = utc(2026, 6, 1, 12);  // 08:00 in New York (EDT)
    // The hour needs two digits, while the keyword ignores case and extra spaces are accepted. At
    // 08:00 local time, 07:59 has passed and moves to 2 June, 11:59 UTC. 23:59 is still ahead on 1
    // June, but in UTC it falls on 2 June at 03:59.
    run_table(
        {{"daily 9:00", now, kClock},
         {"daily 24:00", now, kClock},
         {"daily 09:60", now, kClock},
         {"daily 0900", now, kClock},
         {"daily 09-00", now, kClock},
         {"daily +9:00", now, kClock},
         {"daily", now, kClock},
         {"weekdays", now, kClock},
         {"weekdays 09:00 tomorrow", now, kClock},
         {"daily \xEF\xBC\x90\xEF\xBC\x99:00", now, kClock},  // full-width digits are not read
         {"Daily 09:00", now, "2026-06-01 13:00:00"},
         {"DAILY   09:00  ", now, "2026-06-01 13:00:00"},
         {"daily 07:59", now, "2026-06-02 11:59:00"},
         {"daily 08:00", now, "2026-06-02 12:00:00"},  // the same instant is not later
         {"daily 00:00", now, "2026-06-02 04:00:00"},
         {"daily 23:59", now, "2026-06-02 03:59:00"}},
        new_york);
}

TEST_F(ScheduleTest, WeekdaysSkipTheWeekend) {
    // Friday 18 December 2026, 19:00 in New York (EST, UTC-5).
    const auto friday_evening = utc(2026, 12, 19, 0);
    // The weekday comes from the local date: in UTC it is already Saturday, in New York still
    // Friday. 18:00 has passed, so Saturday and Sunday are skipped, and Monday 18:00 EST is 23:00
    // UTC.
    EXPECT_EQ(next("weekdays 18:00", friday_evening), "2026-12-21 23:00:00");  // Monday 18:00 local
    EXPECT_EQ(next("weekdays 18:00", utc(2026, 12, 19, 15)), "2026-12-21 23:00:00");  // Saturday
    EXPECT_EQ(next("weekdays 18:00", utc(2026, 12, 18, 22, 59)),
              "2026-12-18 23:00:00");  // Friday 17:59
    EXPECT_EQ(next("daily 18:00", friday_evening), "2026-12-19 23:00:00");
}

TEST_F(ScheduleTest, SpringGapFiresAtTheFirstExistingMinute) {
    // 8 March 2026: New York goes from 02:00 EST straight to 03:00 EDT.
    EXPECT_EQ(next("daily 02:30", utc(2026, 3, 8, 5)), "2026-03-08 07:00:00");  // 03:00 EDT
    // 08:00 UTC is 03:00 EST on 7 March, just past that day's 02:30, so the search reaches the gap
    // from the previous day.
    EXPECT_EQ(next("daily 02:30", utc(2026, 3, 7, 8)),
              "2026-03-08 07:00:00");  // from the day before
    // The current instant is the shifted firing itself. Since a result must be strictly later, it
    // must not be returned again.
    EXPECT_EQ(next("daily 02:30", utc(2026, 3, 8, 7)),
              "2026-03-09 06:30:00");  // next day, 02:30 EDT
    EXPECT_EQ(next("daily 02:00", utc(2026, 3, 8, 5)), "2026-03-08 07:00:00");
    EXPECT_EQ(next("daily 01:59", utc(2026, 3, 8, 5)),
              "2026-03-08 06:59:00");  // 01:59 EST still exists
    // On this day 02:00, 02:30 and 03:00 all give the same instant, 07:00 UTC; the missing half
    // hour is not carried over to 03:30.
    EXPECT_EQ(next("daily 03:00", utc(2026, 3, 8, 5)), "2026-03-08 07:00:00");
}

TEST_F(ScheduleTest, AutumnOverlapFiresAtTheEarlierTime) {
    // 1 November 2026: New York goes back from 02:00 EDT to 01:00 EST; 01:30 happens twice.
    EXPECT_EQ(next("daily 01:30", utc(2026, 11, 1, 4)), "2026-11-01 05:30:00");  // 01:30 EDT
    // Once fired, the second 01:30 (EST, 06:30 UTC) is not a new firing.
    EXPECT_EQ(next("daily 01:30", utc(2026, 11, 1, 5, 30)), "2026-11-02 06:30:00");
    // Between the two 01:30s the next is the following day.
    EXPECT_EQ(next("daily 01:30", utc(2026, 11, 1, 6)), "2026-11-02 06:30:00");
    // 02:30 occurs once that day, already in EST, so the offset is five hours and the result 07:30
    // UTC.
    EXPECT_EQ(next("daily 02:30", utc(2026, 11, 1, 4)),
              "2026-11-01 07:30:00");  // after the overlap
}

TEST_F(ScheduleTest, ClockFormUsesTheGivenZone) {
    const auto now = utc(2026, 6, 1, 12);
    EXPECT_EQ(show(try_compute_next("daily 09:00", now, utc_zone)), "2026-06-02 09:00:00");
    // At 12:00 UTC it is 21:00 in Tokyo, so the next 09:00 is on 2 June local time, which is
    // midnight UTC.
    EXPECT_EQ(show(try_compute_next("daily 09:00", now, *platform::TimeZone::named("Asia/Tokyo"))),
              "2026-06-02 00:00:00");
    // The machine's zone gives what its zone object gives.
    EXPECT_EQ(show(try_compute_next("daily 09:00", now)),
              show(try_compute_next("daily 09:00", now, platform::TimeZone::local())));
}

TEST_F(ScheduleTest, ClockFormBeyondTheLastInstant) {
    // One hour before the last instant, the next matching clock time can no longer be represented.
    // With 64-bit nanoseconds since 1970 the range ends on 11 April 2262 at 23:47:16 UTC, so even
    // 23:59 on that day lies beyond it. This has to come back as an error, not as a wrapped date.
    const auto near_end = Instant::max() - hours{1};
    EXPECT_EQ(next("daily 00:00", near_end), "error: Schedule exceeds maximum supported date.");
    EXPECT_EQ(show(try_compute_next("weekdays 23:59", near_end, utc_zone)),
              "error: Schedule exceeds maximum supported date.");
}

TEST_F(ScheduleTest, Intervals) {
    const auto now = utc(2026, 5, 4, 10, 7, 30);
    // Intervals count from the current instant without rounding to a minute, hence the kept 30
    // seconds. The minimum of 5s is inclusive; 0.05m is 3 seconds and falls below it, whereas 0s
    // gets the general format message. 106751 days still fit in 63 bits of nanoseconds, but added
    // to a 2026 date they pass the last instant, so that row has its own error.
    run_table({{"5m", now, "2026-05-04 10:12:30"},
               {"5 min", now, "2026-05-04 10:12:30"},
               {"every 5M", now, "2026-05-04 10:12:30"},
               {"EVERY 1.5h", now, "2026-05-04 11:37:30"},
               {"every   10 secs", now, "2026-05-04 10:07:40"},
               {"5s", now, "2026-05-04 10:07:35"},
               {"2 HRS", now, "2026-05-04 12:07:30"},
               {"1d", now, "2026-05-05 10:07:30"},
               {"3 days", now, "2026-05-07 10:07:30"},
               {"4s", now, kMinimum},
               {"4.999 sec", now, kMinimum},
               {"0.05m", now, kMinimum},
               {"5", now, kIntervalOrCron},
               {"5 minutes", now, kIntervalOrCron},
               {".5m", now, kIntervalOrCron},
               {"5.m", now, kIntervalOrCron},
               {"1.2.3m", now, kIntervalOrCron},
               {"0s", now, kIntervalOrCron},
               {"-5m", now, kIntervalOrCron},
               {"1e3s", now, kIntervalOrCron},
               {"every5m", now, kIntervalOrCron},
               {"\xD9\xA5m", now, kIntervalOrCron},  // an Arabic-Indic five is not a digit here
               {"106752d", now, kIntervalOrCron},    // 2^63 ns or more
               {"106751d", now, "error: Timer interval is too large."}},
              new_york);
    // Text after the unit makes the whole interval invalid; it is not dropped.
    const auto precise = try_compute_next("1.5s5", now, new_york);
    EXPECT_FALSE(precise.has_value());
    // The difference is compared because the formatter would hide the single nanosecond that must
    // survive parsing.
    EXPECT_EQ(*try_compute_next("every 5.000000001 s", now, new_york) - now,
              nanoseconds{5'000'000'001});
}

TEST_F(ScheduleTest, CronFiresInUtc) {
    // New York is passed in, yet the fields match UTC. A match must be strictly later than now, so
    // 10:15:00 leads to 10:30. A start with a step runs to the end of the field: 5/20 means
    // minutes 5, 25 and 45. Sunday may be 0 or 7, also as a range end, so 5-7 covers Friday to
    // Sunday. 8-10/2 gives hours 8 and 10, and a leading plus sign is accepted.
    run_table({{"*/15 * * * *", utc(2026, 5, 4, 10, 7, 30), "2026-05-04 10:15:00"},
               {"*/15 * * * *", utc(2026, 5, 4, 10, 15), "2026-05-04 10:30:00"},
               {"*/15 * * * *", utc(2026, 5, 4, 23, 59, 59), "2026-05-05 00:00:00"},
               {"0 9 * * 1-5", utc(2026, 10, 17, 8), "2026-10-19 09:00:00"},  // Saturday to Monday
               {"0 9 * * 1-5", utc(2026, 10, 19, 8, 59, 59), "2026-10-19 09:00:00"},
               {"5/20 * * * *", utc(2026, 5, 4, 10, 0, 30), "2026-05-04 10:05:00"},
               {"5/20 * * * *", utc(2026, 5, 4, 10, 5), "2026-05-04 10:25:00"},
               {"5/20 * * * *", utc(2026, 5, 4, 10, 25), "2026-05-04 10:45:00"},
               {"5/20 * * * *", utc(2026, 5, 4, 10, 45), "2026-05-04 11:05:00"},
               {"0 0 * * 7", utc(2026, 10, 17, 8), "2026-10-18 00:00:00"},  // 7 is Sunday
               {"0 0 * * 0", utc(2026, 10, 17, 8), "2026-10-18 00:00:00"},
               {"0 0 * * 5-7", utc(2026, 10, 17, 8), "2026-10-18 00:00:00"},
               {"0 0 1 1 *", utc(2026, 6, 15), "2027-01-01 00:00:00"},
               {"30 2 29 2 *", utc(2026, 3, 1), "2028-02-29 02:30:00"},
               {"+5 +1 * * *", utc(2026, 5, 4, 10), "2026-05-05 01:05:00"},
               {"0,30 8-10/2 * * *", utc(2026, 5, 4, 8, 30), "2026-05-04 10:00:00"},
               {"  0   12  *  *  *  ", utc(2026, 5, 4, 12), "2026-05-05 12:00:00"},
               {"59 23 31 12 *", utc(2026, 12, 31, 23, 59), "2027-12-31 23:59:00"}},
              new_york);
    // The zone does not move cron times.
    EXPECT_EQ(show(try_compute_next("0 9 * * 1-5", utc(2026, 10, 17, 8), utc_zone)),
              "2026-10-19 09:00:00");
}

TEST_F(ScheduleTest, FridayTheThirteenth) {
    // When both day of month and day of week are restricted, both must match. If either were
    // enough, the first row would give 2 January 2026, a Friday, in place of 13 February.
    run_table({{"0 0 13 * 5", utc(2026, 1, 1), "2026-02-13 00:00:00"},
               {"0 0 13 * 5", utc(2026, 2, 13), "2026-03-13 00:00:00"},
               {"0 0 13 * 5", utc(2026, 3, 13), "2026-11-13 00:00:00"},
               {"0 0 13 * 5", utc(2026, 11, 13), "2027-08-13 00:00:00"}},
              new_york);
}

TEST_F(ScheduleTest, CronWithoutUpcomingTime) {
    // Each field is within its own bounds, so parsing succeeds and it is the search that finds no
    // such date. The search therefore has to end by itself for dates that do not exist in any
    // year.
    EXPECT_EQ(next("0 0 31 2 *", utc(2026, 1, 1)),
              "error: Cron expression has no upcoming fire time.");
    EXPECT_EQ(next("0 0 30 2 *", utc(2026, 1, 1)),
              "error: Cron expression has no upcoming fire time.");
    EXPECT_EQ(next("0 0 31 4,6,9,11 *", utc(2026, 1, 1)),
              "error: Cron expression has no upcoming fire time.");
    // Near the end of the representable range there is nothing left to give.
    EXPECT_EQ(next("0 0 1 1 *", Instant::max() - hours{24 * 30}),
              "error: Cron expression has no upcoming fire time.");
}

TEST_F(ScheduleTest, CronErrors) {
    const auto now = utc(2026, 1, 1);
    // The rows fix which error is reported and which text it quotes. A wrong number of fields
    // gives the general message. Field, step and bounds errors quote the whole field, as in
    // '1,5-2', while range and token errors quote just the failing piece: '0,a-5/2' reports 'a-5'.
    // A number too large for 32 bits is an invalid token, not out of bounds, and a reversed range
    // such as 5-2 counts as out of bounds.
    run_table({{"* * * *", now, kIntervalOrCron},
               {"* * * * * *", now, kIntervalOrCron},
               {"hello", now, kIntervalOrCron},
               {", * * * *", now, "error: Empty cron field ','."},
               {"* ,, * * *", now, "error: Empty cron field ',,'."},
               {"5/2/3 * * * *", now, "error: Invalid cron field '5/2/3'."},
               {"1,*/5/2 * * * *", now, "error: Invalid cron field '1,*/5/2'."},
               {"*/0 * * * *", now, "error: Invalid cron step in '*/0'."},
               {"*/-1 * * * *", now, "error: Invalid cron step in '*/-1'."},
               {"*/x * * * *", now, "error: Invalid cron step in '*/x'."},
               {"0,5/ * * * *", now, "error: Invalid cron step in '0,5/'."},
               {"1-5-7 * * * *", now, "error: Invalid cron range '1-5-7'."},
               {"0,a-5/2 * * * *", now, "error: Invalid cron range 'a-5'."},
               {"-5 * * * *", now, "error: Invalid cron range '-5'."},
               {"* * * * MON", now, "error: Invalid cron token 'MON'."},
               {"* * * JAN *", now, "error: Invalid cron token 'JAN'."},
               {"* * ? * *", now, "error: Invalid cron token '?'."},
               {"* * L * *", now, "error: Invalid cron token 'L'."},
               {"/5 * * * *", now, "error: Invalid cron token ''."},
               {"\xD9\xA5 * * * *", now, "error: Invalid cron token '\xD9\xA5'."},
               {"99999999999 * * * *", now, "error: Invalid cron token '99999999999'."},
               {"60 * * * *", now, "error: Cron value out of bounds in '60'."},
               {"0 24 * * *", now, "error: Cron value out of bounds in '24'."},
               {"0 0 0 * *", now, "error: Cron value out of bounds in '0'."},
               {"0 0 32 * *", now, "error: Cron value out of bounds in '32'."},
               {"0 0 * 13 *", now, "error: Cron value out of bounds in '13'."},
               {"0 0 * 0 *", now, "error: Cron value out of bounds in '0'."},
               {"0 0 * * 8", now, "error: Cron value out of bounds in '8'."},
               {"0 0 * * 1,5-2", now, "error: Cron value out of bounds in '1,5-2'."},
               {"0-60/10 * * * *", now, "error: Cron value out of bounds in '0-60/10'."}},
              new_york);
}

}  // namespace
}  // namespace brelk::tov::schedule
