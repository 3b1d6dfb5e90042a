#pragma once

// The schedule cases that the library's suite and the test probe both run:
// a text, the instant to count from and the zone of clock times, and the next
// firing in the desktop's date-time form or the failure's message.

#include <string_view>
#include <vector>

namespace brelk::desktop::testing {

struct ScheduleCase {
    std::string_view text;
    std::string_view from;  // ISO 8601 with offset
    std::string_view zone;  // IANA name
    std::string_view expected;
};

inline constexpr std::string_view kEmptyText = "Schedule cannot be empty.";
inline constexpr std::string_view kClockForm = "Use a 24-hour time in HH:mm format.";
inline constexpr std::string_view kMinimum = "Minimum timer interval is 5s.";
inline constexpr std::string_view kTooLarge = "Timer interval is too large.";
inline constexpr std::string_view kIntervalOrCron =
    "Use an interval (e.g. 5m, 1h) or a 5-field cron expression (e.g. 0 9 * * 1-5).";
inline constexpr std::string_view kNoUpcoming = "Cron expression has no upcoming fire time.";

inline const std::vector<ScheduleCase>& schedule_cases() {
    constexpr std::string_view ny = "America/New_York";
    static const std::vector<ScheduleCase> cases = {
        {"", "2026-06-01T08:00:00-04:00", ny, kEmptyText},
        {"   ", "2026-06-01T08:00:00-04:00", ny, kEmptyText},
        {"\xE3\x80\x80\t", "2026-06-01T08:00:00-04:00", ny, kEmptyText},

        // Clock times on the zone's wall clock.
        {"daily 9:00", "2026-06-01T08:00:00-04:00", ny, kClockForm},
        {"daily", "2026-06-01T08:00:00-04:00", ny, kClockForm},
        {"daily 24:00", "2026-06-01T08:00:00-04:00", ny, kClockForm},
        {"daily 09:60", "2026-06-01T08:00:00-04:00", ny, kClockForm},
        {"weekdays 09:00 sharp", "2026-06-01T08:00:00-04:00", ny, kClockForm},
        {"daily \xEF\xBC\x90\xEF\xBC\x99:00", "2026-06-01T08:00:00-04:00", ny,
         kClockForm},  // full-width digits
        {"DAILY 23:59", "2026-06-01T08:00:00-04:00", ny, "2026-06-02T03:59:00+00:00"},
        {"daily 09:00", "2026-06-01T08:59:00-04:00", ny, "2026-06-01T13:00:00+00:00"},
        {"daily 09:00", "2026-06-01T09:00:00-04:00", ny, "2026-06-02T13:00:00+00:00"},
        {"daily 09:00", "2026-06-01T13:00:00Z", ny, "2026-06-02T13:00:00+00:00"},
        {"daily 09:00", "2026-06-01T08:00:00-04:00", "Asia/Tokyo", "2026-06-02T00:00:00+00:00"},
        {"weekdays 09:00", "2026-12-18T10:00:00-05:00", ny,
         "2026-12-21T14:00:00+00:00"},  // Friday to Monday
        {"weekdays 09:00", "2026-12-19T10:00:00-05:00", ny,
         "2026-12-21T14:00:00+00:00"},  // Saturday
        {"weekdays 09:00", "2026-12-18T08:00:00-05:00", ny, "2026-12-18T14:00:00+00:00"},
        // 8 March 2026: New York's clocks jump from 02:00 EST to 03:00 EDT.
        {"daily 02:30", "2026-03-08T01:00:00-05:00", ny, "2026-03-08T07:00:00+00:00"},
        {"daily 02:00", "2026-03-08T01:00:00-05:00", ny, "2026-03-08T07:00:00+00:00"},
        {"daily 02:30", "2026-03-08T03:00:00-04:00", ny, "2026-03-09T06:30:00+00:00"},
        {"daily 01:59", "2026-03-08T01:00:00-05:00", ny, "2026-03-08T06:59:00+00:00"},
        // 1 November 2026: back from 02:00 EDT to 01:00 EST, so 01:30 comes twice. The
        // host fires at the first, and the preview shows what the host will do.
        {"daily 01:30", "2026-11-01T00:30:00-04:00", ny, "2026-11-01T05:30:00+00:00"},
        {"daily 01:30", "2026-11-01T01:45:00-04:00", ny, "2026-11-02T06:30:00+00:00"},
        {"daily 01:30", "2026-11-01T01:10:00-05:00", ny, "2026-11-02T06:30:00+00:00"},
        {"daily 02:30", "2026-11-01T00:30:00-04:00", ny, "2026-11-01T07:30:00+00:00"},

        // Intervals count from the instant itself.
        {"4s", "2026-05-04T10:07:30Z", ny, kMinimum},
        {"0.05m", "2026-05-04T10:07:30Z", ny, kMinimum},
        {"5s", "2026-05-04T10:07:30Z", ny, "2026-05-04T10:07:35+00:00"},
        {"0.1m", "2026-05-04T10:07:30.5Z", ny, "2026-05-04T10:07:36.5+00:00"},
        {"every 15 MIN", "2026-05-04T10:07:30+02:00", ny, "2026-05-04T08:22:30+00:00"},
        {"EVERY   2 hrs", "2026-05-04T10:07:30Z", ny, "2026-05-04T12:07:30+00:00"},
        {"1.5h", "2026-05-04T10:07:30Z", ny, "2026-05-04T11:37:30+00:00"},
        {"3 days", "2026-05-04T10:07:30Z", ny, "2026-05-07T10:07:30+00:00"},
        {"30Sec", "2026-05-04T10:07:30Z", ny, "2026-05-04T10:08:00+00:00"},
        {"5 minutes", "2026-05-04T10:07:30Z", ny, kIntervalOrCron},
        {"0s", "2026-05-04T10:07:30Z", ny, kIntervalOrCron},
        {"5", "2026-05-04T10:07:30Z", ny, kIntervalOrCron},
        {".5m", "2026-05-04T10:07:30Z", ny, kIntervalOrCron},
        {"5.m", "2026-05-04T10:07:30Z", ny, kIntervalOrCron},
        {"every5m", "2026-05-04T10:07:30Z", ny, kIntervalOrCron},
        {"\xD9\xA5m", "2026-05-04T10:07:30Z", ny, kIntervalOrCron},      // an Arabic-Indic five
        {"\xEF\xBC\x95m", "2026-05-04T10:07:30Z", ny, kIntervalOrCron},  // a full-width five
        // The latest instant a date-time holds here lies in 2262; a product of 2^63
        // nanoseconds or more is no interval.
        {"100000d", "2026-05-04T10:07:30Z", ny, kTooLarge},
        {"110000d", "2026-05-04T10:07:30Z", ny, kIntervalOrCron},

        // Cron fields are UTC, whatever the zone.
        {"*/15 * * * *", "2026-05-04T10:07:30Z", ny, "2026-05-04T10:15:00+00:00"},
        {"*/15 * * * *", "2026-05-04T10:15:00Z", ny, "2026-05-04T10:30:00+00:00"},
        {"*/15 * * * *", "2026-05-04T10:14:59.9999999Z", ny, "2026-05-04T10:15:00+00:00"},
        {"0 9 * * 1-5", "2026-12-19T12:00:00Z", ny, "2026-12-21T09:00:00+00:00"},
        {"0 9 * * 1-5", "2026-12-19T12:00:00Z", "Asia/Tokyo", "2026-12-21T09:00:00+00:00"},
        {"0 9 * * 1-5", "2026-12-21T08:59:59+00:00", ny, "2026-12-21T09:00:00+00:00"},
        {"5/20 * * * *", "2026-05-04T10:06:00Z", ny, "2026-05-04T10:25:00+00:00"},
        {"5/20 * * * *", "2026-05-04T10:45:00Z", ny, "2026-05-04T11:05:00+00:00"},
        {"1,,3 * * * *", "2026-05-04T10:01:00Z", ny, "2026-05-04T10:03:00+00:00"},
        {"+5 * * * *", "2026-05-04T10:00:00Z", ny, "2026-05-04T10:05:00+00:00"},
        {"0 0 1-31/10 * *", "2026-05-04T10:00:00Z", ny, "2026-05-11T00:00:00+00:00"},
        {"59 23 31 12 0-7", "2026-05-04T10:00:00Z", ny, "2026-12-31T23:59:00+00:00"},
        {"0 0 * * 7", "2026-01-01T00:00:00Z", ny,
         "2026-01-04T00:00:00+00:00"},  // Thursday to Sunday
        {"0 0 * * 0", "2026-01-01T00:00:00Z", ny, "2026-01-04T00:00:00+00:00"},
        // Day of month and weekday must both hold: Friday the 13th.
        {"0 0 13 * 5", "2026-01-01T00:00:00Z", ny, "2026-02-13T00:00:00+00:00"},
        {"0 0 13 * 5", "2026-02-13T00:00:00Z", ny, "2026-03-13T00:00:00+00:00"},
        // The search ends with the year eight years after its start.
        {"0 0 31 2 *", "2026-01-01T00:00:00Z", ny, kNoUpcoming},
        {"0 0 29 2 1", "2026-01-01T00:00:00Z", ny, kNoUpcoming},  // 29 February on a Monday: 2044
        {"0 0 29 2 1", "2036-01-01T00:00:00Z", ny, "2044-02-29T00:00:00+00:00"},
        {"0 0 29 2 1", "2035-12-31T23:58:59Z", ny, kNoUpcoming},  // starts at 23:59 in 2035
        {"0 0 29 2 1", "2035-12-31T23:59:00Z", ny,
         "2044-02-29T00:00:00+00:00"},  // at 00:00 in 2036
        // Any white space separates fields, as the host reads them.
        {"0\t9 * * *", "2026-05-04T10:00:00Z", ny, "2026-05-05T09:00:00+00:00"},
        {"* * * *", "2026-05-04T10:00:00Z", ny, kIntervalOrCron},
        {"* * * * * *", "2026-05-04T10:00:00Z", ny, kIntervalOrCron},
        {"60 * * * *", "2026-05-04T10:00:00Z", ny, "Cron value out of bounds in '60'."},
        {"5-1 * * * *", "2026-05-04T10:00:00Z", ny, "Cron value out of bounds in '5-1'."},
        {"0 24 * * *", "2026-05-04T10:00:00Z", ny, "Cron value out of bounds in '24'."},
        {"0 0 0 * *", "2026-05-04T10:00:00Z", ny, "Cron value out of bounds in '0'."},
        {"0 0 * 1,13 *", "2026-05-04T10:00:00Z", ny, "Cron value out of bounds in '1,13'."},
        {"0 0 * * 8", "2026-05-04T10:00:00Z", ny, "Cron value out of bounds in '8'."},
        {"1-2-3 * * * *", "2026-05-04T10:00:00Z", ny, "Invalid cron range '1-2-3'."},
        {"*-5/2 * * * *", "2026-05-04T10:00:00Z", ny, "Invalid cron range '*-5'."},
        {"*/0 * * * *", "2026-05-04T10:00:00Z", ny, "Invalid cron step in '*/0'."},
        {"1,*/x * * * *", "2026-05-04T10:00:00Z", ny, "Invalid cron step in '1,*/x'."},
        {"1/2/3 * * * *", "2026-05-04T10:00:00Z", ny, "Invalid cron field '1/2/3'."},
        {"0 0 * * MON", "2026-05-04T10:00:00Z", ny, "Invalid cron token 'MON'."},
        {"0 0 ? * *", "2026-05-04T10:00:00Z", ny, "Invalid cron token '?'."},
        {"0 0 L * *", "2026-05-04T10:00:00Z", ny, "Invalid cron token 'L'."},
        {"0 0 \xD9\xA1 * *", "2026-05-04T10:00:00Z", ny, "Invalid cron token '\xD9\xA1'."},
        {", * * * *", "2026-05-04T10:00:00Z", ny, "Empty cron field ','."},
        // The first field that fails ends the reading.
        {"60 24 * * *", "2026-05-04T10:00:00Z", ny, "Cron value out of bounds in '60'."},
        {"0 0 * * MON/0", "2026-05-04T10:00:00Z", ny, "Invalid cron step in 'MON/0'."},
    };
    return cases;
}

}  // namespace brelk::desktop::testing
