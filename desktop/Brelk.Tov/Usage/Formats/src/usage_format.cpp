/*
 * Writes usage figures as text in the number style of one culture and the local time of one zone,
 * both fixed at construction. The numeric methods choose a unit and a number of decimals, then
 * leave rounding and separators to DecimalDigits and Write. The bucket labels first convert their
 * instant through Local and build the date from its parts. Methods that need a culture or zone are
 * const and only read the two members; the static ones need neither.
 */
#include "brelk/desktop/usage_format.hpp"

#include <date/tz.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "brelk/desktop/tov_text.hpp"
#include "decimal_digits.hpp"
#include "table_text.hpp"

namespace brelk::desktop {
namespace {

using decimal_digits::DecimalDigits;
using decimal_digits::Write;

constexpr std::string_view kDash = "\u2014";

// A whole number with ties going to the even neighbour (2.5 gives 2).
double ToEven(double value) { return std::nearbyint(value); }

std::string TwoDigits(int value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%02d", value);
    return buffer;
}

}  // namespace

UsageFormat::UsageFormat(UsageCulture culture, platform::TimeZone zone)
    : culture_(std::move(culture)), zone_(zone) {}

std::string UsageFormat::Tokens(std::int64_t count) const {
    const double value = static_cast<double>(count);
    // The unit is chosen from the unrounded count, largest first. So 999,999 stays in thousands
    // and rounds to "1000K", and 9,999 keeps the two-decimal branch and gives "10K".
    if (count >= 1'000'000'000)
        return Write(DecimalDigits::Of(value / 1e9), 0, 2, false, culture_) + "B";
    if (count >= 1'000'000)
        return Write(DecimalDigits::Of(value / 1e6), 0, 2, false, culture_) + "M";
    if (count >= 10'000) return Write(DecimalDigits::Of(value / 1000), 0, 1, false, culture_) + "K";
    if (count >= 1'000) return Write(DecimalDigits::Of(value / 1000), 0, 2, false, culture_) + "K";
    return Count(count);
}

std::string UsageFormat::Count(std::int64_t count) const {
    const bool negative = count < 0;
    // The magnitude is taken in unsigned arithmetic, because negating the smallest 64-bit value
    // would overflow as a signed number.
    const auto size = negative ? std::uint64_t{0} - static_cast<std::uint64_t>(count)
                               : static_cast<std::uint64_t>(count);
    return Write(DecimalDigits{negative, std::to_string(size), {}}, 0, 0, true, culture_);
}

std::string UsageFormat::Percent(double rate) const {
    // NaN has to be replaced first, since clamp would let it through.
    double p = std::isnan(rate) ? 0.0 : rate * 100;
    p = std::clamp(p, 0.0, 100.0);
    if (p == 0 || p >= 99.95)
        return Write(DecimalDigits::Of(ToEven(p)), 0, 0, false, culture_) + "%";
    // 99.94 gives "99.9%" here, while 0.04 rounds down to "0%".
    return Write(DecimalDigits::Of(p), 0, 1, false, culture_) + "%";
}

std::string UsageFormat::Cost(const tov::codec::Decimal& amount, std::int64_t pricedCount) const {
    if (pricedCount <= 0) return std::string(kDash);
    const auto digits = DecimalDigits::Of(amount);
    // Appending "00" lets short fractions be tested too: "5" becomes "500" and is not below a
    // cent, while "004" is, so 0.004 gives "$0.0040". 0.015 has "015" and needs only two decimals,
    // giving "$0.015". Negative amounts also take four decimals.
    const bool below_a_cent =
        digits.negative || (digits.whole == "0" && (digits.fraction + "00").starts_with("00"));
    const int minDecimals = digits.IsZero() ? 2 : below_a_cent ? 4 : 2;
    const int maxDecimals = digits.IsZero() ? 2 : 4;
    std::string text = Write(digits, minDecimals, maxDecimals, false, culture_);
    // The dollar sign belongs to the pattern and stands after a minus sign: "-$5.0000".
    if (digits.negative && text.starts_with(culture_.NegativeSign)) {
        // Reached only if Write kept the sign; -0.00001 rounds to zero, loses it and ends as
        // "$0.0000".
        return culture_.NegativeSign + "$" + text.substr(culture_.NegativeSign.size());
    }
    return "$" + text;
}

std::string UsageFormat::Duration(double milliseconds) const {
    // Written as a negated comparison so that NaN is caught as well.
    if (!(milliseconds > 0) || !std::isfinite(milliseconds)) return std::string(kDash);
    if (milliseconds < 1000)
        return Write(DecimalDigits::Of(ToEven(milliseconds)), 0, 0, false, culture_) + " ms";
    const double seconds = milliseconds / 1000;
    if (seconds < 60) return Write(DecimalDigits::Of(seconds), 0, 1, false, culture_) + "s";
    // Whole seconds first, so that 119.6 s reads 2m 0s rather than 1m 60s.
    const double whole = ToEven(seconds);
    // Minutes are the largest unit, so an hour reads "60m 0s".
    const double minutes = std::floor(whole / 60);
    const double rest = whole - minutes * 60;
    return Write(DecimalDigits::Of(minutes), 0, 0, false, culture_) + "m " +
           Write(DecimalDigits::Of(rest), 0, 0, false, culture_) + "s";
}

UsageFormat::LocalTime UsageFormat::Local(tov::codec::UtcTime instant) const {
    // Floor rounds towards the past, so instants before 1970 fall into the right second; the floor
    // to days below does the same for the date and keeps the time of day from going negative.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(instant);
    // Without zone rules the UTC time is taken as local time unchanged.
    const auto local = zone_.rules() ? date::make_zoned(zone_.rules(), seconds).get_local_time()
                                     : date::local_seconds(seconds.time_since_epoch());
    const auto day = date::floor<date::days>(local);
    const date::year_month_day ymd(day);
    const date::hh_mm_ss clock(local - day);
    return {static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
            static_cast<unsigned>(ymd.day()), static_cast<int>(clock.hours().count()),
            static_cast<int>(clock.minutes().count())};
}

// "d MMM": the day without a leading zero and the culture's month abbreviation.
std::string UsageFormat::DayMonth(const LocalTime& time) const {
    // Months count from 1 and the array from 0, so March, 3, reads index 2.
    return std::to_string(time.Day) + " " + culture_.MonthAbbreviations[time.Month - 1];
}

std::string UsageFormat::BucketAxisLabel(tov::codec::UtcTime start,
                                         std::string_view granularity) const {
    const auto time = Local(start);
    // The minutes come from the converted time, so a start at 14:00 UTC reads "19:30" in a zone at
    // +5:30.
    return granularity == "hour" ? TwoDigits(time.Hour) + ":" + TwoDigits(time.Minute)
                                 : DayMonth(time);
}

std::string UsageFormat::BucketTooltipTitle(tov::codec::UtcTime start,
                                            std::string_view granularity) const {
    const auto time = Local(start);
    if (granularity == "hour") return DayMonth(time) + ", " + TwoDigits(time.Hour) + ":00";
    char year[16];
    std::snprintf(year, sizeof year, "%04d", time.Year);
    const std::string date = DayMonth(time) + " " + year;
    // The whole date goes into the interface text as one argument, so a translation can place it
    // anywhere in the phrase.
    if (granularity == "week") return table_text::Fill(TovText::Get(tov_keys::UsageWeekOf), {date});
    return date;
}

double UsageFormat::CacheTokenShare(std::int64_t cachedInput, std::int64_t input) {
    if (input <= 0) return 0;
    // The cap covers a cached count above the input: 120 of 100 gives 1, not 1.2.
    return std::min(1.0, static_cast<double>(cachedInput) / static_cast<double>(input));
}

std::string UsageFormat::SourceLabel(std::string_view source) {
    if (source == "session") return std::string(TovText::Get(tov_keys::UsageSourceSession));
    if (source == "subagent") return std::string(TovText::Get(tov_keys::UsageSourceSubagent));
    if (source == "flow_session")
        return std::string(TovText::Get(tov_keys::UsageSourceFlowSession));
    if (source == "flow") return std::string(TovText::Get(tov_keys::UsageSourceFlow));
    if (source == "hook") return std::string(TovText::Get(tov_keys::UsageSourceHook));
    return std::string(source);
}

}  // namespace brelk::desktop
