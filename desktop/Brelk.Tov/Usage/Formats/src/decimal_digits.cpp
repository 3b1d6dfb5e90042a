/*
 * Turns doubles and decimal amounts into strings of decimal digits, then rounds, groups and pads
 * those strings without going back to binary arithmetic. A value enters through one of the two Of
 * overloads; Write passes it through Rounded and adds the sign, separators and padding. Digits
 * that were parsed or changed by rounding go through Normalise, because IsZero recognises zero
 * only as whole "0" with an empty fraction.
 */
#include "decimal_digits.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace brelk::desktop::decimal_digits {
namespace {

// Whole digits "007" become "7" and "000" becomes "0"; a fraction "500" becomes "5" and "00"
// becomes empty.
void Normalise(DecimalDigits& number) {
    const auto first = number.whole.find_first_not_of('0');
    number.whole = first == std::string::npos ? "0" : number.whole.substr(first);
    const auto last = number.fraction.find_last_not_of('0');
    number.fraction.resize(last == std::string::npos ? 0 : last + 1);
}

std::string Grouped(std::string_view digits, const std::string& separator) {
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A separator precedes a digit when the digits left, itself included, are a multiple of
        // three: "1234567" gets one at i = 1 and i = 4.
        if (i > 0 && (digits.size() - i) % 3 == 0) out += separator;
        out += digits[i];
    }
    return out;
}

}  // namespace

DecimalDigits DecimalDigits::Of(double value) {
    DecimalDigits out;
    // NaN and the infinities have no digits to take, so they come out as zero.
    if (!std::isfinite(value) || value == 0) return out;
    // "d.dddddddddddddde±x": 15 significant digits.
    std::array<char, 64> buffer{};
    const auto end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), std::fabs(value),
                                   std::chars_format::scientific, 14)
                         .ptr;
    const std::string_view text(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
    const auto e = text.find('e');
    std::string digits;
    for (const char c : text.substr(0, e)) {
        if (c != '.') digits += c;
    }
    const int exponent = std::atoi(std::string(text.substr(e + 1)).c_str());
    out.negative = value < 0;
    if (exponent >= 0) {
        const auto whole_size = static_cast<std::size_t>(exponent) + 1;
        // 1e20 needs 21 whole digits but only 15 exist, so six zeros are appended; the substr
        // calls below rely on that length.
        if (digits.size() < whole_size) digits.append(whole_size - digits.size(), '0');
        out.whole = digits.substr(0, whole_size);
        out.fraction = digits.substr(whole_size);
    } else {
        out.whole = "0";
        // 0.00123 is 1.23e-3, so two zeros go before its digits.
        out.fraction = std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    }
    Normalise(out);
    return out;
}

DecimalDigits DecimalDigits::Of(const tov::codec::Decimal& amount) {
    const std::string text = amount.to_string();  // "-1234.50": never an exponent
    DecimalDigits out;
    std::string_view rest = text;
    if (rest.starts_with('-')) {
        out.negative = true;
        rest.remove_prefix(1);
    }
    const auto point = rest.find('.');
    out.whole = std::string(rest.substr(0, point));
    if (point != std::string_view::npos) out.fraction = std::string(rest.substr(point + 1));
    Normalise(out);
    return out;
}

DecimalDigits DecimalDigits::Rounded(int decimals) const {
    const auto keep = static_cast<std::size_t>(decimals);
    if (fraction.size() <= keep) return *this;
    DecimalDigits out{negative, whole, fraction.substr(0, keep)};
    if (fraction[keep] >= '5') {
        std::string all = out.whole + out.fraction;
        // The carry runs leftwards through whole and fraction as one string: 9.96 kept to one
        // decimal is "99", turns into "00", then gains a leading 1 and is split again as "10" and
        // "0".
        std::size_t i = all.size();
        while (i > 0 && all[i - 1] == '9') all[--i] = '0';
        if (i == 0) {
            all.insert(all.begin(), '1');
        } else {
            ++all[i - 1];
        }
        out.whole = all.substr(0, all.size() - keep);
        out.fraction = all.substr(all.size() - keep);
    }
    Normalise(out);
    return out;
}

std::string Write(const DecimalDigits& number, int minDecimals, int maxDecimals, bool grouped,
                  const UsageCulture& culture) {
    DecimalDigits rounded = number.Rounded(maxDecimals);
    std::string out;
    // Tested after rounding, so -0.004 written with two decimals has no minus sign.
    if (rounded.negative && !rounded.IsZero()) out += culture.NegativeSign;
    out += grouped ? Grouped(rounded.whole, culture.GroupSeparator) : rounded.whole;
    auto fraction = rounded.fraction;
    if (fraction.size() < static_cast<std::size_t>(minDecimals)) {
        fraction.append(static_cast<std::size_t>(minDecimals) - fraction.size(), '0');
    }
    if (!fraction.empty()) out += culture.DecimalSeparator + fraction;
    return out;
}

}  // namespace brelk::desktop::decimal_digits
