/*
 * Holds tables of inputs and expected texts for UsageFormat, which turns counts, rates, costs,
 * durations and bucket start times into display strings. A format is built from a culture, which
 * supplies separators and month names, and a time zone; without arguments it uses English texts
 * and UTC. Most rows sit at a rounding or unit boundary, so a change of rounding rule shows up
 * here first.
 */
#include "brelk/desktop/usage_format.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace brelk::desktop {
namespace {

using tov::codec::Decimal;

UsageCulture German() {
    UsageCulture culture;
    culture.DecimalSeparator = ",";
    culture.GroupSeparator = ".";
    // Months are indexed from zero, so 2 is March. The other names keep their defaults.
    culture.MonthAbbreviations[2] = "März";
    return culture;
}

// The parse result is dereferenced unchecked, here and in Utc, so pass only text that parses.
Decimal Dollars(const char* text) { return *Decimal::parse(text); }

tov::codec::UtcTime Utc(const char* text) { return *tov::codec::parse_time(text); }

TEST(UsageFormat, Tokens) {
    const UsageFormat format;
    // Below 10K there are two decimals, from 10K one, with trailing zeros cut: 1,235 gives 1.24K
    // and 12,350 gives 12.4K. The unit is chosen before rounding, so 999,999 reads 1000K and not
    // 1M. Negative counts are not shortened but written in full with group separators.
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "0"},
        {999, "999"},
        {1'000, "1K"},
        {1'234, "1.23K"},
        {1'235, "1.24K"},
        {9'999, "10K"},
        {12'345, "12.3K"},
        {12'350, "12.4K"},
        {999'999, "1000K"},
        {1'500'000, "1.5M"},
        {1'234'567, "1.23M"},
        {2'000'000'000, "2B"},
        {-5, "-5"},
        {-12'345, "-12,345"},
        {INT64_MAX, "9223372036.85B"},
    };
    for (const auto& [count, expected] : cases) EXPECT_EQ(format.Tokens(count), expected) << count;
}

TEST(UsageFormat, CountGroupsByThrees) {
    const UsageFormat format;
    EXPECT_EQ(format.Count(12'345), "12,345");
    EXPECT_EQ(format.Count(0), "0");
    EXPECT_EQ(format.Count(-1'234'567), "-1,234,567");
    // INT64_MIN has no positive counterpart in 64 bits, so simply negating it before grouping
    // would overflow.
    EXPECT_EQ(format.Count(INT64_MIN), "-9,223,372,036,854,775,808");
}

TEST(UsageFormat, Percent) {
    const UsageFormat format;
    // Rates are clamped to 0 to 1 and shown with at most one decimal. 0.0005 is 0.05 %, which
    // rounds up to 0.1%, and 0.9995 is 99.95 %, which reaches 100%.
    const std::pair<double, const char*> cases[] = {
        {0, "0%"},          {0.0004, "0%"},   {0.0005, "0.1%"},  {0.123, "12.3%"},
        {0.99949, "99.9%"}, {0.9995, "100%"}, {1, "100%"},       {1.7, "100%"},
        {-0.2, "0%"},       {0.5, "50%"},     {0.00125, "0.1%"}, {0.1235, "12.4%"},
    };
    for (const auto& [rate, expected] : cases) EXPECT_EQ(format.Percent(rate), expected) << rate;
    EXPECT_EQ(format.Percent(std::nan("")), "0%");
}

TEST(UsageFormat, Cost) {
    const UsageFormat format;
    // The second argument is the number of costed requests; at zero or below the amount is ignored
    // and a dash is shown.
    EXPECT_EQ(format.Cost(Dollars("5"), 0), "\u2014");
    EXPECT_EQ(format.Cost(Dollars("5"), -1), "\u2014");
    // From one cent up there are two to four decimals, so 12.5 gives $12.50 and 1.23455 gives
    // $1.2346. Smaller non-zero amounts get exactly four, and negative ones take that path too,
    // hence -$5.0000. A negative amount that rounds to zero loses its sign.
    const std::pair<const char*, const char*> cases[] = {
        {"0", "$0.00"},         {"0.000", "$0.00"},       {"0.004", "$0.0040"},
        {"0.00004", "$0.0000"}, {"0.00005", "$0.0001"},   {"0.01", "$0.01"},
        {"0.015", "$0.015"},    {"1.23456", "$1.2346"},   {"1.23455", "$1.2346"},
        {"12.5", "$12.50"},     {"0.0099999", "$0.0100"}, {"1234.5", "$1234.50"},
        {"-5", "-$5.0000"},     {"-0.00001", "$0.0000"},
    };
    for (const auto& [amount, expected] : cases)
        EXPECT_EQ(format.Cost(Dollars(amount), 1), expected) << amount;
}

TEST(UsageFormat, Duration) {
    const UsageFormat format;
    // Milliseconds round halves to even: 250.5 gives 250, 251.5 gives 252. The unit is chosen
    // before rounding, so 59,960 ms reads 60s. From a minute up, whole seconds are rounded before
    // the split, so 119,600 ms becomes 2m 0s rather than 1m 60s. Minutes are not carried into
    // hours.
    const std::pair<double, const char*> cases[] = {
        {0, "\u2014"},      {-3, "\u2014"},        {0.4, "0 ms"},      {250.4, "250 ms"},
        {250.5, "250 ms"},  {251.5, "252 ms"},     {999.4, "999 ms"},  {1'500, "1.5s"},
        {59'960, "60s"},    {60'000, "1m 0s"},     {125'000, "2m 5s"}, {125'500, "2m 6s"},
        {119'600, "2m 0s"}, {3'600'000, "60m 0s"},
    };
    for (const auto& [ms, expected] : cases) EXPECT_EQ(format.Duration(ms), expected) << ms;
    EXPECT_EQ(format.Duration(std::nan("")), "\u2014");
}

TEST(UsageFormat, GermanSeparators) {
    const UsageFormat format(German());
    EXPECT_EQ(format.Tokens(1'500), "1,5K");
    EXPECT_EQ(format.Tokens(12'345), "12,3K");
    EXPECT_EQ(format.Tokens(-12'345), "-12.345");
    EXPECT_EQ(format.Count(1'234'567), "1.234.567");
    EXPECT_EQ(format.Percent(0.123), "12,3%");
    EXPECT_EQ(format.Cost(Dollars("12.5"), 1), "$12,50");
    EXPECT_EQ(format.Duration(1'500), "1,5s");
    EXPECT_EQ(format.BucketTooltipTitle(Utc("2025-03-05T13:00:00Z"), "day"), "5 März 2025");
}

TEST(UsageFormat, BucketLabelsInTheLocalZone) {
    const UsageFormat format({}, *platform::TimeZone::named("Europe/Berlin"));  // UTC+1 in March
    const auto start = Utc("2025-03-05T13:00:00Z");
    EXPECT_EQ(format.BucketAxisLabel(start, "hour"), "14:00");
    EXPECT_EQ(format.BucketAxisLabel(start, "day"), "5 Mar");
    // The granularity is matched by exact case; anything unknown is labelled like a day.
    EXPECT_EQ(format.BucketAxisLabel(start, "Hour"), "5 Mar");
    EXPECT_EQ(format.BucketTooltipTitle(start, "hour"), "5 Mar, 14:00");
    // 14:45 local time is cut to the full hour.
    EXPECT_EQ(format.BucketTooltipTitle(Utc("2025-03-05T13:45:00Z"), "hour"), "5 Mar, 14:00");
    EXPECT_EQ(format.BucketTooltipTitle(start, "week"), "Week of 5 Mar 2025");
    EXPECT_EQ(format.BucketTooltipTitle(start, "day"), "5 Mar 2025");
    EXPECT_EQ(format.BucketTooltipTitle(start, ""), "5 Mar 2025");
    // Midnight UTC on New Year's Eve is already the next year in Berlin.
    EXPECT_EQ(format.BucketTooltipTitle(Utc("2024-12-31T23:30:00Z"), "day"), "1 Jan 2025");
    EXPECT_EQ(UsageFormat().BucketAxisLabel(start, "hour"), "13:00");
}

TEST(UsageFormat, TheMachinesZoneFollowsTz) {
    const char* saved = std::getenv("TZ");
    // Copied into a string because the setenv call below may invalidate the pointer from getenv.
    const std::optional<std::string> before =
        saved ? std::optional<std::string>(saved) : std::nullopt;
    ::setenv("TZ", "Europe/Berlin", 1);
    const UsageFormat format({}, platform::TimeZone::local());
    EXPECT_EQ(format.BucketAxisLabel(Utc("2025-03-05T13:00:00Z"), "hour"), "14:00");
    // TZ belongs to the whole process, so it is put back for later tests. A variable that was
    // unset is removed again rather than left empty.
    if (before) {
        ::setenv("TZ", before->c_str(), 1);
    } else {
        ::unsetenv("TZ");
    }
}

TEST(UsageFormat, CacheTokenShare) {
    EXPECT_EQ(UsageFormat::CacheTokenShare(8'000, 10'000), 0.8);
    EXPECT_EQ(UsageFormat::CacheTokenShare(12, 0), 0);
    EXPECT_EQ(UsageFormat::CacheTokenShare(12, -4), 0);
    // The share is capped at 1 when more tokens are cached than were read, here 30 of 10.
    EXPECT_EQ(UsageFormat::CacheTokenShare(30, 10), 1);
    EXPECT_EQ(UsageFormat::CacheTokenShare(-5, 10), -0.5);  // no lower bound
}

TEST(UsageFormat, SourceLabel) {
    EXPECT_EQ(UsageFormat::SourceLabel("session"), "Sessions");
    EXPECT_EQ(UsageFormat::SourceLabel("subagent"), "Subagents");
    EXPECT_EQ(UsageFormat::SourceLabel("flow_session"), "Flow chat");
    EXPECT_EQ(UsageFormat::SourceLabel("flow"), "Flow runs");
    // A source without a label of its own is shown with its first letter in upper case.
    EXPECT_EQ(UsageFormat::SourceLabel("hook"), "Hook");
    EXPECT_EQ(UsageFormat::SourceLabel("Session"), "Session");
    EXPECT_EQ(UsageFormat::SourceLabel(""), "");
}

}  // namespace
}  // namespace brelk::desktop
