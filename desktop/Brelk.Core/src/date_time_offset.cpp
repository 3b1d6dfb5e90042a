#include "brelk/core/date_time_offset.hpp"

#include <date/tz.h>

#include <chrono>
#include <cstdio>

#include "brelk/platform/time_zone.hpp"

namespace brelk::core {
namespace {

constexpr std::int64_t kTicksPerMinute = 60 * DateTimeOffset::kTicksPerSecond;
constexpr std::int64_t kTicksPerDay = 24 * 60 * kTicksPerMinute;
// Days from 0001-01-01 to 1970-01-01.
constexpr std::int64_t kUnixEpochDays = 719'162;
constexpr std::int64_t kMaxTicks = 3'155'378'975'999'999'999;  // 9999-12-31T23:59:59.9999999

// Reads exactly `count` ASCII digits at `pos`.
std::optional<int> digits(std::string_view s, std::size_t& pos, std::size_t count) {
    if (pos + count > s.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const char c = s[pos + i];
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    pos += count;
    return value;
}

// The machine's offset, in minutes, for a local clock time.
std::int32_t local_offset_minutes(std::int64_t localTicks) {
    const auto* zone = platform::TimeZone::local().rules();
    if (!zone) return 0;
    const auto seconds = localTicks / DateTimeOffset::kTicksPerSecond - kUnixEpochDays * 86'400;
    const date::local_seconds local{std::chrono::seconds{seconds}};
    const auto info = zone->get_info(local);
    // A time in a gap or an overlap takes the offset in force before it.
    return static_cast<std::int32_t>(
        std::chrono::duration_cast<std::chrono::minutes>(info.first.offset).count());
}

}  // namespace

std::optional<DateTimeOffset> DateTimeOffset::FromLocal(int year, int month, int day, int hour,
                                                        int minute, int second,
                                                        std::int64_t subTicks,
                                                        std::int32_t offsetMinutes) {
    const date::year_month_day ymd{date::year{year}, date::month{static_cast<unsigned>(month)},
                                   date::day{static_cast<unsigned>(day)}};
    if (year < 1 || year > 9999 || !ymd.ok() || hour > 23 || minute > 59 || second > 59 ||
        subTicks < 0 || subTicks >= kTicksPerSecond || offsetMinutes < -14 * 60 ||
        offsetMinutes > 14 * 60) {
        return std::nullopt;
    }
    const std::int64_t days = date::sys_days{ymd}.time_since_epoch().count() + kUnixEpochDays;
    const std::int64_t local = days * kTicksPerDay +
                               (std::int64_t{hour} * 60 + minute) * kTicksPerMinute +
                               std::int64_t{second} * kTicksPerSecond + subTicks;
    const std::int64_t utc = local - std::int64_t{offsetMinutes} * kTicksPerMinute;
    if (utc < 0 || utc > kMaxTicks) return std::nullopt;
    return DateTimeOffset{utc, offsetMinutes};
}

std::optional<DateTimeOffset> DateTimeOffset::Parse(std::string_view s) {
    std::size_t pos = 0;
    const auto year = digits(s, pos, 4);
    if (!year || pos >= s.size() || s[pos++] != '-') return std::nullopt;
    const auto month = digits(s, pos, 2);
    if (!month || pos >= s.size() || s[pos++] != '-') return std::nullopt;
    const auto day = digits(s, pos, 2);
    if (!day) return std::nullopt;
    int hour = 0, minute = 0, second = 0;
    std::int64_t sub = 0;
    if (pos < s.size() && (s[pos] == 'T' || s[pos] == 't')) {
        ++pos;
        const auto h = digits(s, pos, 2);
        if (!h || pos >= s.size() || s[pos++] != ':') return std::nullopt;
        const auto m = digits(s, pos, 2);
        if (!m) return std::nullopt;
        hour = *h;
        minute = *m;
        if (pos < s.size() && s[pos] == ':') {
            ++pos;
            const auto sec = digits(s, pos, 2);
            if (!sec) return std::nullopt;
            second = *sec;
            if (pos < s.size() && s[pos] == '.') {
                ++pos;
                std::int64_t scale = kTicksPerSecond;
                const std::size_t start = pos;
                while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
                    scale /= 10;
                    sub += (s[pos] - '0') * scale;  // digits beyond the seventh add nothing
                    ++pos;
                }
                if (pos == start) return std::nullopt;
            }
        }
    }
    std::optional<std::int32_t> offset;
    if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
        ++pos;
        offset = 0;
    } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
        const int sign = s[pos++] == '-' ? -1 : 1;
        const auto h = digits(s, pos, 2);
        if (!h) return std::nullopt;
        int m = 0;
        if (pos < s.size()) {
            if (s[pos] == ':') ++pos;
            const auto mm = digits(s, pos, 2);
            if (!mm) return std::nullopt;
            m = *mm;
        }
        if (m > 59) return std::nullopt;
        offset = sign * (*h * 60 + m);
    }
    if (pos != s.size()) return std::nullopt;
    if (!offset) {
        const auto probe = FromLocal(*year, *month, *day, hour, minute, second, sub, 0);
        if (!probe) return std::nullopt;
        offset = local_offset_minutes(probe->UtcTicks);
    }
    return FromLocal(*year, *month, *day, hour, minute, second, sub, *offset);
}

namespace TimestampText {

std::string Format(const DateTimeOffset& value) {
    const std::int64_t local = value.LocalTicks();
    const std::int64_t days = local / kTicksPerDay;
    const std::int64_t in_day = local % kTicksPerDay;
    const date::year_month_day ymd{date::sys_days{date::days{days - kUnixEpochDays}}};
    const std::int64_t seconds = in_day / DateTimeOffset::kTicksPerSecond;
    const std::int64_t sub = in_day % DateTimeOffset::kTicksPerSecond;
    char buffer[64];
    int n = std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02d",
                          static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                          static_cast<unsigned>(ymd.day()), static_cast<int>(seconds / 3600),
                          static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
    std::string out(buffer, static_cast<std::size_t>(n));
    if (sub != 0) {
        n = std::snprintf(buffer, sizeof buffer, ".%07lld", static_cast<long long>(sub));
        std::string fraction(buffer, static_cast<std::size_t>(n));
        while (fraction.back() == '0') fraction.pop_back();
        out += fraction;
    }
    const int offset = value.OffsetMinutes;
    const int magnitude = offset < 0 ? -offset : offset;
    n = std::snprintf(buffer, sizeof buffer, "%c%02d:%02d", offset < 0 ? '-' : '+', magnitude / 60,
                      magnitude % 60);
    return out.append(buffer, static_cast<std::size_t>(n));
}

}  // namespace TimestampText

}  // namespace brelk::core
