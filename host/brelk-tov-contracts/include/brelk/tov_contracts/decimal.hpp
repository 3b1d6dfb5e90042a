#pragma once

// A base-10 amount: a 96-bit significand, a sign and a scale of 0 to 28
// fraction digits. Money travels in it, never in binary floating point.
//
//     auto price = codec::Decimal::parse("1.50");      // 1.50, scale 2
//     price->to_string();                              // "1.50": the scale is kept
//     codec::Decimal::from_nanos(125'000'000);         // 0.125 exactly
//     *price == *codec::Decimal::parse("1.5");         // true: equal by value

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

namespace brelk::tov::codec {

class Decimal {
  public:
    static constexpr int kMaxScale = 28;

    enum class ParseError { Syntax, OutOfRange };

    // Zero with scale 0.
    constexpr Decimal() = default;

    // Exactly the value of a JSON number text ("-12.50", "1.5e2", "3E-4"):
    // the scale is the digits after the point less the exponent. Digits beyond
    // 28 fraction digits or the 96-bit significand are rounded half to even;
    // a value whose whole part does not fit is out of range.
    static std::optional<Decimal> parse(std::string_view number, ParseError* error = nullptr);
    static Decimal from_int(std::int64_t value);
    // Billionths, exactly, without trailing fraction zeros (125000000 -> 0.125).
    static Decimal from_nanos(std::int64_t nanos);
    // The value of the double's shortest text (0.1 -> 0.1); none when it is not
    // finite or outside the range.
    static std::optional<Decimal> from_double(double value);

    // The nearest double.
    double to_double() const;
    // Plain notation with every fraction digit the value carries ("1.50",
    // "-0.001", "0"); never an exponent.
    std::string to_string() const;

    int scale() const noexcept { return scale_; }
    bool is_zero() const noexcept { return lo_ == 0 && hi_ == 0; }
    bool is_negative() const noexcept { return negative_ && !is_zero(); }

    // By value: 1.0 equals 1.00.
    friend bool operator==(const Decimal& a, const Decimal& b) noexcept;
    friend std::ostream& operator<<(std::ostream& out, const Decimal& value);

  private:
    // The significand as two words: 32 high bits and 64 low bits.
    std::uint64_t lo_ = 0;
    std::uint32_t hi_ = 0;
    std::uint8_t scale_ = 0;
    bool negative_ = false;
};

}  // namespace brelk::tov::codec
