/*
 * Computes the next instant, strictly after now, at which a schedule text fires. The text is tried
 * as a clock form (daily or weekdays with a time), then as an interval, then as a five-field cron
 * expression, and the first form that fits decides both the result and the error message. Only the
 * clock form uses the time zone. Nothing is kept between calls, so a repeating schedule is
 * followed by calling again with a later now.
 */
#include "brelk/tov_contracts/schedule.hpp"

#include <date/date.h>
#include <date/tz.h>

#include <array>
#include <bitset>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "brelk/common/text.hpp"
#include "brelk/contracts/text.hpp"

namespace brelk::tov::schedule {
namespace {
namespace text = common::text;
using std::chrono::duration_cast;
using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::nanoseconds;
using std::chrono::seconds;

constexpr std::string_view kEmpty = "Schedule cannot be empty.";
constexpr std::string_view kClockFormat = "Use a 24-hour time in HH:mm format.";
constexpr std::string_view kBeyondMaxDate = "Schedule exceeds maximum supported date.";
constexpr std::string_view kBelowMinimum = "Minimum timer interval is 5s.";
constexpr std::string_view kTooLarge = "Timer interval is too large.";
constexpr std::string_view kIntervalOrCron =
    "Use an interval (e.g. 5m, 1h) or a 5-field cron expression (e.g. 0 9 * * 1-5).";
constexpr std::string_view kNoUpcoming = "Cron expression has no upcoming fire time.";

constexpr int kClockSearchDays = 4000;
// Five seconds in nanoseconds; the text of kBelowMinimum names the same limit and has to change
// with it.
constexpr std::int64_t kMinimumIntervalNs = 5'000'000'000;

std::unexpected<Error> refuse(std::string_view message) {
    return fail(ErrorKind::Input, std::string(message));
}

// A cron text with "{0}" filled in.
std::unexpected<Error> refuse_naming(std::string_view before, std::string_view what) {
    return fail(ErrorKind::Input, std::string(before) + "'" + std::string(what) + "'.");
}

// Words separated by White_Space.
std::vector<std::string_view> words(std::string_view s) {
    constexpr auto npos = std::string_view::npos;
    std::vector<std::string_view> out;
    std::size_t pos = 0;
    std::size_t start = npos;
    while (pos < s.size()) {
        // decode_next moves pos past the character, so the start of that character must be saved
        // before the call.
        const auto at = pos;
        const bool blank = text::is_white_space(contracts::text::decode_next(s, pos));
        if (blank && start != npos) {
            out.push_back(s.substr(start, at - start));
            start = npos;
        } else if (!blank && start == npos) {
            start = at;
        }
    }
    // The last word has no blank after it to close it. The words are views into s, which has to
    // outlive them.
    if (start != npos) out.push_back(s.substr(start));
    return out;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A run of ASCII digits as an int; none when empty, not digits or too large.
std::optional<int> parse_digits(std::string_view s) {
    if (s.empty()) return std::nullopt;
    // from_chars would accept a leading minus, so the digits are checked first. Signs are left to
    // the cron helpers.
    for (const char c : s)
        if (!is_digit(c)) return std::nullopt;
    int value = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
    return value;
}

// ---- Clock form --------------------------------------------------------------------

struct ClockTime {
    int hour;
    int minute;
};

std::optional<ClockTime> parse_clock_time(std::string_view s) {
    // Exactly five bytes are needed, so "09:00" passes and "9:00" is refused.
    if (s.size() != 5 || s[2] != ':') return std::nullopt;
    const auto h = parse_digits(s.substr(0, 2));
    const auto m = parse_digits(s.substr(3, 2));
    if (!h || !m || *h > 23 || *m > 59) return std::nullopt;
    return ClockTime{*h, *m};
}

// The instant of a local time: a time in a gap moves forward a minute at a time
// until it exists; a time that occurs twice is the earlier one.
date::sys_seconds resolve_local(const date::time_zone* zone, date::local_seconds local) {
    // Without a zone the local time is taken as UTC.
    if (!zone) return date::sys_seconds{local.time_since_epoch()};
    // If clocks jump from 02:00 to 03:00, a local 02:30 is stepped thirty times and resolves as
    // 03:00.
    while (true) {
        const auto info = zone->get_info(local);
        // For a time that occurs once, first holds its only offset. For one that occurs twice it
        // holds the offset before the change, which gives the earlier instant.
        if (info.result != date::local_info::nonexistent)
            return date::sys_seconds{local.time_since_epoch() - info.first.offset};
        local += minutes{1};
    }
}

// The search must start from the zone's own date: at 23:30 UTC a zone two hours ahead is already
// in the next day.
date::local_days local_date(const date::time_zone* zone, Instant now) {
    const auto secs = date::floor<seconds>(now);
    const auto local = zone ? zone->to_local(secs) : date::local_seconds{secs.time_since_epoch()};
    return date::floor<date::days>(local);
}

Result<Instant> next_clock_time(bool weekdays_only, ClockTime at, Instant now,
                                const date::time_zone* zone) {
    // Instant counts nanoseconds in 64 bits and ends in the year 2262. The limit is kept in
    // seconds so that later dates can be compared with it without overflow.
    constexpr auto kLast = date::floor<seconds>(Instant::max());
    const auto first = local_date(zone, now);
    for (int i = 0; i < kClockSearchDays; ++i) {
        const auto day = first + date::days{i};
        // Saturday and Sunday are judged on the local date. "weekdays 09:00" asked on a Friday
        // evening therefore gives Monday.
        if (weekdays_only) {
            const date::weekday wd{day};
            if (wd == date::Saturday || wd == date::Sunday) continue;
        }
        const auto local = date::local_seconds{day} + hours{at.hour} + minutes{at.minute};
        // Beyond what an instant can hold there is nothing to resolve.
        if (local.time_since_epoch() > kLast.time_since_epoch() - hours{48})
            return refuse(kBeyondMaxDate);
        const auto fire = resolve_local(zone, local);
        // Has to come before the conversion to Instant below, which would overflow for a later
        // time.
        if (fire > kLast) return refuse(kBeyondMaxDate);
        // The comparison is strict, so asking at exactly 09:00 for "daily 09:00" gives the
        // following day and does not fire twice for one instant.
        if (Instant{fire} > now) return Instant{fire};
    }
    return refuse(kBeyondMaxDate);
}

// ---- Interval form -----------------------------------------------------------------

// The interval of a text such as "5m", "every 1.5 h" or "30secs"; none when the text
// is not one (it is then read as cron).
std::optional<std::int64_t> parse_interval_ns(std::string_view s) {
    if (s.size() >= 6 && text::iequals_ascii(s.substr(0, 6), "every ")) s = text::trim(s.substr(6));
    std::size_t n = 0;
    std::size_t dots = 0;
    while (n < s.size() && (is_digit(s[n]) || s[n] == '.')) {
        if (s[n] == '.') ++dots;
        ++n;
    }
    const auto number = s.substr(0, n);
    // Refuses "1.2.3", ".5" and "5.", while "1.5" is fine.
    if (number.empty() || dots > 1 || number.front() == '.' || number.back() == '.')
        return std::nullopt;
    // Units are compared in lower case, so "5M" means five minutes. A bare "30" has an empty unit
    // and is not an interval.
    const auto unit = text::ascii_lower(text::trim_start(s.substr(n)));
    double unit_seconds = 0;
    if (unit == "s" || unit == "sec" || unit == "secs")
        unit_seconds = 1;
    else if (unit == "m" || unit == "min" || unit == "mins")
        unit_seconds = 60;
    else if (unit == "h" || unit == "hr" || unit == "hrs")
        unit_seconds = 3600;
    else if (unit == "d" || unit == "day" || unit == "days")
        unit_seconds = 86400;
    else
        return std::nullopt;

    double value = 0;
    const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (ec != std::errc{} || end != number.data() + number.size()) return std::nullopt;
    // "1.5 h" becomes 1.5 * 3600 * 1e9 = 5400000000000 nanoseconds.
    const double ns = value * unit_seconds * 1e9;
    constexpr double kLimit = 9223372036854775808.0;  // 2^63
    // Converting a double of 2^63 or more to int64 is undefined, so the range is checked before
    // the cast. "0s" also ends here as not an interval, while "3s" goes on to the minimum check.
    if (!std::isfinite(ns) || ns <= 0 || ns >= kLimit) return std::nullopt;
    return static_cast<std::int64_t>(ns);
}

Result<Instant> next_interval(std::int64_t interval_ns, Instant now) {
    if (interval_ns < kMinimumIntervalNs) return refuse(kBelowMinimum);
    const auto since = now.time_since_epoch().count();
    // Subtracting from the maximum keeps the test itself from overflowing, which adding first
    // would not. It relies on the interval being positive, as checked above.
    if (since > std::numeric_limits<std::int64_t>::max() - interval_ns) return refuse(kTooLarge);
    return now + nanoseconds{interval_ns};
}

// ---- Cron form ---------------------------------------------------------------------

struct FieldRange {
    int min;
    int max;
};

// In the order minute, hour, day of month, month, day of week. The last range reaches 7 because
// both 0 and 7 stand for Sunday.
constexpr std::array<FieldRange, 5> kFieldRanges = {{{0, 59}, {0, 23}, {1, 31}, {1, 12}, {0, 7}}};
constexpr std::size_t kDayOfWeek = 4;

using ValueSet = std::bitset<64>;

// A number of a cron base: ASCII digits with an optional leading "+".
std::optional<int> parse_cron_number(std::string_view s) {
    if (s.starts_with('+')) s.remove_prefix(1);
    return parse_digits(s);
}

// A step: a signed decimal number.
std::optional<int> parse_step(std::string_view s) {
    // A negative step is parsed only so that parse_field can refuse it by value, as it does zero.
    if (s.starts_with('-')) {
        const auto magnitude = parse_digits(s.substr(1));
        return magnitude ? std::optional<int>(-*magnitude) : std::nullopt;
    }
    return parse_cron_number(s);
}

// Collects the union of the comma-separated items. For minutes, "0-30/10,45" gives 0, 10, 20, 30
// and 45.
Result<ValueSet> parse_field(std::string_view field, FieldRange range) {
    ValueSet values;
    std::string_view rest = field;
    while (true) {
        const auto comma = rest.find(',');
        const auto item = rest.substr(0, comma);
        // Empty items are skipped, so "1,,2" equals "1,2". A field made only of commas is caught
        // by the empty check at the end.
        if (!item.empty()) {
            const auto slash = item.find('/');
            const auto base = item.substr(0, slash);
            int step = 1;
            if (slash != std::string_view::npos) {
                const auto step_text = item.substr(slash + 1);
                if (step_text.find('/') != std::string_view::npos)
                    return refuse_naming("Invalid cron field ", field);
                const auto parsed = parse_step(step_text);
                if (!parsed || *parsed < 1) return refuse_naming("Invalid cron step in ", field);
                step = *parsed;
            }
            int first = range.min;
            int last = range.max;
            if (base != "*") {
                if (const auto dash = base.find('-'); dash != std::string_view::npos) {
                    const auto low = parse_cron_number(base.substr(0, dash));
                    const auto high_text = base.substr(dash + 1);
                    const auto high = high_text.find('-') == std::string_view::npos
                                          ? parse_cron_number(high_text)
                                          : std::nullopt;
                    if (!low || !high) return refuse_naming("Invalid cron range ", base);
                    first = *low;
                    last = *high;
                } else {
                    const auto value = parse_cron_number(base);
                    if (!value) return refuse_naming("Invalid cron token ", base);
                    first = *value;
                    // A single value with a step runs on to the end of the range: "5/15" in the
                    // minute field gives 5, 20, 35 and 50, while plain "5" gives just 5.
                    last = slash == std::string_view::npos ? *value : range.max;
                }
                // Ranges do not wrap around, so "5-1" is refused. The check also keeps the values
                // below within the 64 bits of the set.
                if (first < range.min || first > range.max || last < range.min ||
                    last > range.max || last < first)
                    return refuse_naming("Cron value out of bounds in ", field);
            }
            for (int v = first; v <= last; v += step) {
                values.set(static_cast<std::size_t>(v));
                // Stops before v += step could pass the largest int, since a step has no upper
                // bound of its own.
                if (last - v < step) break;
            }
        }
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    if (values.none()) return refuse_naming("Empty cron field ", field);
    return values;
}

// Expects exactly five fields, which the caller has checked; more would index past the arrays. The
// search skips whole months, days and hours that cannot match and then steps by minutes.
Result<Instant> next_cron_time(const std::vector<std::string_view>& fields, Instant now) {
    std::array<ValueSet, 5> sets;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        auto set = parse_field(fields[i], kFieldRanges[i]);
        if (!set) return std::unexpected(set.error());
        sets[i] = *set;
    }
    // c_encoding() numbers Sunday as 0 and never returns 7, so 7 is folded into 0 before the
    // search.
    if (sets[kDayOfWeek].test(7)) sets[kDayOfWeek].set(0).reset(7);
    const auto& [minute_set, hour_set, day_set, month_set, weekday_set] = sets;

    // Starts at the next whole minute, so the current one is not returned: both 10:00:00 and
    // 10:00:30 begin at 10:01.
    auto candidate = date::floor<minutes>(now) + minutes{1};
    const date::year_month_day start_date{date::floor<date::days>(candidate)};
    // Eight years are enough to reach the next 29 February even across 2100, which is not a leap
    // year. A date such as 30 February finds nothing and ends the loop here.
    const auto end = date::sys_days{(start_date.year() + date::years{8}) / date::December / 31} +
                     hours{23} + minutes{59};
    const auto last_instant = date::floor<minutes>(Instant::max());
    while (true) {
        if (candidate > end || candidate > last_instant) return refuse(kNoUpcoming);
        const auto day = date::floor<date::days>(candidate);
        const date::year_month_day ymd{day};
        const auto month = static_cast<unsigned>(ymd.month());
        if (!month_set.test(month)) {
            const auto next_month = date::year_month{ymd.year(), ymd.month()} + date::months{1};
            // Lands on the first day at 00:00, with December carrying over into the next year.
            // Each jump restarts the checks from the month, since it may have entered a new one.
            candidate = date::sys_days{next_month / 1};
            continue;
        }
        const auto weekday = date::weekday{day}.c_encoding();
        // Day of month and day of week must both match, so "0 0 13 * 5" fires only on a Friday the
        // 13th.
        if (!day_set.test(static_cast<unsigned>(ymd.day())) || !weekday_set.test(weekday)) {
            candidate = day + date::days{1};
            continue;
        }
        const auto time = candidate - day;
        const auto hour = date::floor<hours>(time);
        if (!hour_set.test(static_cast<std::size_t>(hour.count()))) {
            // Goes to the start of the next hour, so 10:47 becomes 11:00 and no earlier matching
            // minute is missed. After 23 it reaches the next day.
            candidate = day + hour + hours{1};
            continue;
        }
        if (!minute_set.test(static_cast<std::size_t>((time - hour).count()))) {
            candidate += minutes{1};
            continue;
        }
        return Instant{candidate};
    }
}

}  // namespace

Result<Instant> try_compute_next(std::string_view schedule, Instant now) {
    return try_compute_next(schedule, now, platform::TimeZone::local());
}

Result<Instant> try_compute_next(std::string_view schedule, Instant now,
                                 const platform::TimeZone& zone) {
    const auto trimmed = text::trim(schedule);
    if (trimmed.empty()) return refuse(kEmpty);

    const auto parts = words(trimmed);
    const auto keyword = text::ascii_lower(parts.front());
    if (keyword == "daily" || keyword == "weekdays") {
        // Once the keyword is recognised the other forms are not tried, so a bad time gets the
        // clock message and not the general one.
        if (parts.size() != 2) return refuse(kClockFormat);
        const auto at = parse_clock_time(parts[1]);
        if (!at) return refuse(kClockFormat);
        return next_clock_time(keyword == "weekdays", *at, now, zone.rules());
    }

    // Takes the whole text and not the words, because "every 5 m" is an interval of three words.
    // It must come before the count of five.
    if (const auto interval = parse_interval_ns(trimmed)) return next_interval(*interval, now);

    if (parts.size() != 5) return refuse(kIntervalOrCron);
    // The zone is not passed on: cron fields are matched in UTC, so "0 9 * * *" fires at 09:00
    // UTC.
    return next_cron_time(parts, now);
}

}  // namespace brelk::tov::schedule
