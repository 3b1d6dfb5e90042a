#pragma once

// A point in time with the UTC offset it was written with, as flow files carry their
// creation and change times. The zero value is 0001-01-01T00:00:00+00:00.
//
//     auto t = DateTimeOffset::Parse("2024-05-01T10:00:00.25+02:00");   // 08:00:00.25 UTC
//     TimestampText::Format(*t);                                        // the same text back
//
// Two values are equal when they denote the same instant, whatever their offsets.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brelk::core {

struct DateTimeOffset {
    static constexpr std::int64_t kTicksPerSecond = 10'000'000;

    std::int64_t UtcTicks = 0;       // 100 ns units since 0001-01-01T00:00:00Z
    std::int32_t OffsetMinutes = 0;  // local time minus UTC

    // The local clock time of the value, in ticks since 0001-01-01T00:00:00.
    std::int64_t LocalTicks() const {
        return UtcTicks + std::int64_t{OffsetMinutes} * 60 * kTicksPerSecond;
    }

    // A local date and time and its offset; none when out of range.
    static std::optional<DateTimeOffset> FromLocal(int year, int month, int day, int hour,
                                                   int minute, int second, std::int64_t subTicks,
                                                   std::int32_t offsetMinutes);

    // ISO 8601: a date, optionally 'T' and a time (minutes, seconds and a fraction of up
    // to seven digits optional), optionally 'Z' or an offset ±hh:mm, ±hhmm or ±hh. A text
    // without an offset takes the machine's offset at that local time.
    static std::optional<DateTimeOffset> Parse(std::string_view text);

    friend bool operator==(const DateTimeOffset& a, const DateTimeOffset& b) {
        return a.UtcTicks == b.UtcTicks;
    }
};

namespace TimestampText {

// yyyy-MM-ddTHH:mm:ss of the local clock time, a fraction of up to seven digits without
// trailing zeros when not zero, then +hh:mm or -hh:mm (never Z).
std::string Format(const DateTimeOffset& value);

}  // namespace TimestampText

}  // namespace brelk::core
