#pragma once

// A number as its decimal digits, for formats that round on decimal digits
// rather than on the binary value.

#include <cstdint>
#include <string>

#include "brelk/desktop/usage_format.hpp"

namespace brelk::desktop::decimal_digits {

struct DecimalDigits {
    bool negative = false;
    std::string whole = "0";  // no leading zeros
    std::string fraction;     // no trailing zeros

    // A finite double taken to 15 significant digits.
    static DecimalDigits Of(double value);
    // Every digit the amount carries.
    static DecimalDigits Of(const tov::codec::Decimal& amount);

    // Rounded to at most `decimals` fraction digits, half away from zero.
    DecimalDigits Rounded(int decimals) const;
    bool IsZero() const { return whole == "0" && fraction.empty(); }
};

// The number rounded to at most `maxDecimals` fraction digits and written with at
// least `minDecimals` of them (custom patterns "0.00##": min 2, max 4), with the
// culture's separators; the sign is dropped when the written value is zero.
std::string Write(const DecimalDigits& number, int minDecimals, int maxDecimals, bool grouped,
                  const UsageCulture& culture);

}  // namespace brelk::desktop::decimal_digits
