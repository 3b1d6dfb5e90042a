#pragma once

// The one place where usage figures become text: token counts with K, M and B
// steps, plain counts, rates, US-dollar costs, durations, the labels of time
// buckets and the names of usage sources.
//
//     UsageFormat format(culture, platform::TimeZone::local());
//     format.Tokens(12'350);                   // "12.4K"
//     format.Cost(Decimal::parse("0.004"), 1)  // "$0.0040"
//     format.Duration(125'000);                // "2m 5s"
//
// Fractions round half away from zero on their decimal digits: a double is first
// taken to 15 significant digits, so 12.35 (stored just below) still rounds to
// 12.4; a decimal amount rounds exactly. Separators, the minus sign and month
// names come from the culture; the dollar sign never does.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "brelk/platform/time_zone.hpp"
#include "brelk/tov_contracts/codec.hpp"
#include "brelk/tov_contracts/decimal.hpp"

namespace brelk::desktop {

// What a number or a date needs of the interface culture.
struct UsageCulture {
    std::string DecimalSeparator = ".";
    std::string GroupSeparator = ",";
    std::string NegativeSign = "-";
    // January first: the abbreviations of the culture's date formats ("Mar", "März").
    std::array<std::string, 12> MonthAbbreviations = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

    friend bool operator==(const UsageCulture&, const UsageCulture&) = default;
};

class UsageFormat {
  public:
    // English figures in UTC unless told otherwise.
    explicit UsageFormat(UsageCulture culture = {},
                         platform::TimeZone zone = platform::TimeZone::utc());

    // 999, 1.23K, 12.4K, 1000K, 1.5M, 2B; negative counts as plain grouped digits.
    std::string Tokens(std::int64_t count) const;
    // Grouped digits without decimals: 12,345.
    std::string Count(std::int64_t count) const;
    // A rate (1 is 100 %) clamped into 0 to 100 %: 0%, 12.3%, 99.9%, 100%.
    std::string Percent(double rate) const;
    // "—" when no request carried a price, else $0.00, $0.0040 below a cent, $0.015, $12.50.
    std::string Cost(const tov::codec::Decimal& amount, std::int64_t pricedCount) const;
    // "—" for nothing, 250 ms, 1.5s, 2m 5s.
    std::string Duration(double milliseconds) const;
    // A bucket's start in local time: "14:00" for hour buckets, else "5 Mar".
    std::string BucketAxisLabel(tov::codec::UtcTime start, std::string_view granularity) const;
    // "5 Mar, 14:00" for hour buckets, "Week of 5 Mar 2025" for weeks, else "5 Mar 2025".
    std::string BucketTooltipTitle(tov::codec::UtcTime start, std::string_view granularity) const;

    // The cached share of input, at most 1; 0 without input.
    static double CacheTokenShare(std::int64_t cachedInput, std::int64_t input);
    // The text of a usage row's source code ("session" is "Sessions"); an unknown code unchanged.
    static std::string SourceLabel(std::string_view source);

    const UsageCulture& Culture() const noexcept { return culture_; }

  private:
    struct LocalTime {
        int Year;
        unsigned Month;  // 1 to 12
        unsigned Day;
        int Hour;
        int Minute;
    };
    LocalTime Local(tov::codec::UtcTime instant) const;
    std::string DayMonth(const LocalTime& time) const;

    UsageCulture culture_;
    platform::TimeZone zone_;
};

}  // namespace brelk::desktop
