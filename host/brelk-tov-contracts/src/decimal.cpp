// Base-10 amounts: parsing a number text exactly, rounding to 28 fraction
// digits and 96 bits, and the plain text form.
#include "brelk/tov_contracts/decimal.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <ostream>

namespace brelk::tov::codec {
namespace {

// Holds a decimal as a sign, a whole significand of up to 96 bits split over hi_ and lo_, and a
// scale that counts fraction digits, so 1.50 is 150 with scale 2. Text goes through parse, which
// checks the syntax, applies the exponent and rounds until the value fits; from_double takes the
// same path by way of text. The integer factories fill the parts directly. Trailing zeros survive
// parsing and show in to_string, and operator== strips them before it compares.
__extension__ typedef unsigned __int128 Wide;

// This is 79228162514264337593543950335, itself 29 digits long, so some 29-digit numbers are still
// too large and a digit count alone cannot decide whether a value fits.
constexpr Wide kMaxSignificand = (Wide{1} << 96) - 1;
// At most 29 decimal digits fit below 2^96.
constexpr std::size_t kMaxDigits = 29;

bool decimal_is_digit(char c) { return c >= '0' && c <= '9'; }

// Has no overflow check: 128 bits hold any 38-digit number, and parse removes enough digits to
// pass at most 29. An empty view gives 0.
Wide digits_value(std::string_view digits) {
    Wide v = 0;
    for (const char c : digits) v = v * 10 + static_cast<unsigned>(c - '0');
    return v;
}

// The digits with the last `drop` of them removed, rounded half to even.
Wide rounded_prefix(std::string_view digits, std::size_t drop) {
    if (drop == 0) return digits_value(digits);
    // More places are dropped than there are digits, so the value is below a tenth of the last
    // kept place and rounds to 0. "1e-30" arrives as "1" with drop 2.
    if (drop > digits.size()) return 0;
    const std::string_view kept = digits.substr(0, digits.size() - drop);
    const std::string_view gone = digits.substr(digits.size() - drop);
    Wide v = digits_value(kept);
    const char first = gone.front();
    bool up = first > '5';
    if (first == '5') {
        const bool rest_zero = gone.substr(1).find_first_not_of('0') == std::string_view::npos;
        // An exact half goes to the even neighbour, and a nonzero digit after the 5 makes it more
        // than half. With one digit dropped, "25" gives 2 and "35" gives 4; "251" with two dropped
        // gives 3.
        up = !rest_zero || (v % 2 == 1);
    }
    return up ? v + 1 : v;
}

std::string wide_text(Wide v) {
    // The loop below writes no digit for zero, so it would return an empty string.
    if (v == 0) return "0";
    char buf[48];
    char* p = buf + sizeof buf;
    while (v != 0) {
        *--p = static_cast<char>('0' + static_cast<int>(v % 10));
        v /= 10;
    }
    return std::string(p, buf + sizeof buf);
}

}  // namespace

std::optional<Decimal> Decimal::parse(std::string_view text, ParseError* error) {
    // Sets *error only on failure; after a successful parse the caller's variable is unchanged.
    const auto fail = [&](ParseError e) -> std::optional<Decimal> {
        if (error) *error = e;
        return std::nullopt;
    };
    std::size_t i = 0;
    const bool negative = i < text.size() && text[i] == '-';
    if (negative) ++i;
    // Integer part: "0" or a digit run without a leading zero.
    const std::size_t int_start = i;
    if (i < text.size() && text[i] == '0') {
        // Takes a single zero, so in "01" the 1 is left over and fails the end-of-text check.
        ++i;
    } else {
        while (i < text.size() && decimal_is_digit(text[i])) ++i;
    }
    // Catches empty text, a lone "-" and forms such as ".5" or "+1".
    if (i == int_start) return fail(ParseError::Syntax);
    std::string digits(text.substr(int_start, i - int_start));
    long long fraction_digits = 0;
    if (i < text.size() && text[i] == '.') {
        const std::size_t start = ++i;
        while (i < text.size() && decimal_is_digit(text[i])) ++i;
        if (i == start) return fail(ParseError::Syntax);
        digits.append(text.substr(start, i - start));
        fraction_digits = static_cast<long long>(i - start);
    }
    long long exponent = 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool exponent_negative = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-'))
            exponent_negative = text[i++] == '-';
        const std::size_t start = i;
        while (i < text.size() && decimal_is_digit(text[i])) {
            // Clamped at each step, so a long run of exponent digits cannot overflow. The cap is
            // far beyond the 29-digit range, so a nonzero number of ordinary length still ends as
            // out of range or as zero.
            exponent = std::min(exponent * 10 + (text[i] - '0'), 1'000'000'000LL);
            ++i;
        }
        if (i == start) return fail(ParseError::Syntax);
        if (exponent_negative) exponent = -exponent;
    }
    if (i != text.size()) return fail(ParseError::Syntax);

    // value = digits x 10^-scale
    const std::size_t lead = digits.find_first_not_of('0');
    const std::string_view significant =
        lead == std::string::npos ? std::string_view() : std::string_view(digits).substr(lead);
    long long scale = fraction_digits - exponent;

    Decimal out;
    out.negative_ = negative;
    // Zero skips the range checks but keeps its fraction digits up to kMaxScale: "0.00" has scale
    // 2 and "0e5" has scale 0.
    if (significant.empty()) {
        out.scale_ =
            static_cast<std::uint8_t>(std::clamp(scale, 0LL, static_cast<long long>(kMaxScale)));
        return out;
    }
    std::string scaled(significant);
    if (scale < 0) {
        // scale is negative here, so this adds the zeros about to be appended. Testing first keeps
        // a huge exponent from allocating a huge string: "1e28" needs 29 digits and passes, "1e29"
        // needs 30 and fails.
        if (static_cast<long long>(scaled.size()) - scale > static_cast<long long>(kMaxDigits))
            return fail(ParseError::OutOfRange);
        scaled.append(static_cast<std::size_t>(-scale), '0');
        scale = 0;
    }
    // More than 29 whole digits never fit.
    if (static_cast<long long>(scaled.size()) - scale > static_cast<long long>(kMaxDigits))
        return fail(ParseError::OutOfRange);
    // Digits to drop: those past 28 fraction digits and those past 29 digits in all.
    long long drop =
        std::max({0LL, scale - kMaxScale, static_cast<long long>(scaled.size() - kMaxDigits)});
    drop = std::min(drop, scale);
    Wide v = 0;
    for (;;) {
        // Each pass rounds the original digits again, never an already rounded result, which would
        // round twice. A 9 followed by 28 fraction nines exceeds 96 bits at drop 0; at drop 1 it
        // becomes 10 with 27 fraction zeros.
        v = rounded_prefix(scaled, static_cast<std::size_t>(drop));
        if (v <= kMaxSignificand) break;
        // Only fraction digits may be dropped; once they are used up, the whole part itself is too
        // large.
        if (drop >= scale) return fail(ParseError::OutOfRange);
        ++drop;
    }
    scale -= drop;
    out.lo_ = static_cast<std::uint64_t>(v);
    out.hi_ = static_cast<std::uint32_t>(v >> 64);
    out.scale_ = static_cast<std::uint8_t>(scale);
    return out;
}

Decimal Decimal::from_int(std::int64_t value) {
    Decimal out;
    out.negative_ = value < 0;
    // Negating in unsigned arithmetic also covers the smallest int64, whose positive counterpart
    // does not fit the signed type.
    out.lo_ = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    return out;
}

Decimal Decimal::from_nanos(std::int64_t nanos) {
    Decimal out = from_int(nanos);
    out.scale_ = 9;
    // Strips trailing zeros: 1500000000 nanos becomes 15 with scale 1, or "1.5". Zero would lose
    // every place this way, so it is excluded and reset below.
    while (out.scale_ > 0 && out.lo_ % 10 == 0 && out.lo_ != 0) {
        out.lo_ /= 10;
        --out.scale_;
    }
    if (out.lo_ == 0) out.scale_ = 0;
    return out;
}

std::optional<Decimal> Decimal::from_double(double value) {
    if (!std::isfinite(value)) return std::nullopt;
    char buf[64];
    // Without a precision, to_chars gives the shortest text that reads back as the same double, so
    // 0.1 becomes exactly 0.1 and not its long binary expansion.
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    std::string_view text(buf, static_cast<std::size_t>(r.ptr - buf));
    // to_chars writes exponents as "1e-07" or "1e+300": a form parse takes.
    std::string normal;
    if (const auto e = text.find('e'); e != std::string_view::npos && text[e + 1] == '+') {
        normal = std::string(text.substr(0, e + 1)) + std::string(text.substr(e + 2));
        text = normal;
    }
    return parse(text);
}

double Decimal::to_double() const { return std::strtod(to_string().c_str(), nullptr); }

std::string Decimal::to_string() const {
    const Wide v = (Wide{hi_} << 64) | lo_;
    std::string digits = wide_text(v);
    // Pads so that a digit remains before the point: 5 with scale 2 becomes "005" and then "0.05".
    if (digits.size() <= scale_) digits.insert(0, scale_ + 1 - digits.size(), '0');
    if (scale_ > 0) digits.insert(digits.size() - scale_, 1, '.');
    if (is_negative()) digits.insert(0, 1, '-');
    return digits;
}

bool operator==(const Decimal& a, const Decimal& b) noexcept {
    const auto normal = [](const Decimal& d) {
        Wide v = (Wide{d.hi_} << 64) | d.lo_;
        int scale = d.scale_;
        while (scale > 0 && v % 10 == 0) {
            v /= 10;
            --scale;
        }
        if (v == 0) scale = 0;
        return std::pair<Wide, int>(v, scale);
    };
    const auto [va, sa] = normal(a);
    const auto [vb, sb] = normal(b);
    // The sign counts only for nonzero values, so -0 equals 0.
    return va == vb && sa == sb && (va == 0 || a.negative_ == b.negative_);
}

std::ostream& operator<<(std::ostream& out, const Decimal& value) {
    return out << value.to_string();
}

}  // namespace brelk::tov::codec
