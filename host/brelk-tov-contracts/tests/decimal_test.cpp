// Decimal amounts: exact from their text, rounded to 28 fraction digits and 96
// bits, written keeping their scale.
#include "brelk/tov_contracts/decimal.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace brelk::tov::codec {
namespace {

TEST(Decimal, ParsesExactlyAndKeepsTheScale) {
    const std::pair<const char*, const char*> cases[] = {
        {"0", "0"},
        {"-0", "0"},
        {"-0.00", "0.00"},
        {"1.50", "1.50"},
        {"1.5e2", "150"},
        {"1.50E+2", "150"},
        {"15e-1", "1.5"},
        {"-12E-3", "-0.012"},
        {"0.1", "0.1"},
        {"123456789012345678901234567.8", "123456789012345678901234567.8"},
        {"79228162514264337593543950335", "79228162514264337593543950335"},
        {"-79228162514264337593543950335", "-79228162514264337593543950335"},
        {"7.9228162514264337593543950335", "7.9228162514264337593543950335"},
        // Past 28 fraction digits: rounded half to even.
        {"0.12345678901234567890123456789", "0.1234567890123456789012345679"},
        {"0.00000000000000000000000000005", "0.0000000000000000000000000000"},
        {"0.00000000000000000000000000015", "0.0000000000000000000000000002"},
        {"0.000000000000000000000000000051", "0.0000000000000000000000000001"},
        {"1e-40", "0.0000000000000000000000000000"},
        // Past the 96-bit significand: fraction digits give way.
        {"7.92281625142643375935439503355", "7.922816251426433759354395034"},
        {"79228162514264337593543950334.6", "79228162514264337593543950335"},
        {"0e5", "0"},
        {"0.000e-3", "0.000000"},
    };
    for (const auto& [text, written] : cases) {
        const auto value = Decimal::parse(text);
        ASSERT_TRUE(value.has_value()) << text;
        EXPECT_EQ(value->to_string(), written) << text;
    }
}

// The two kinds of refusal are kept apart: text outside the number grammar is Syntax, including a
// leading plus, leading zeros and surrounding blanks, while a well-formed number that is too large
// is OutOfRange.
TEST(Decimal, RefusesWhatIsNoNumberOrOutOfRange) {
    for (const char* text : {"", "-", "+1", "01", "1.", ".5", "1e", "1e+", "0x10", "1 ", " 1",
                             "1.5.2", "NaN", "1e5x"}) {
        Decimal::ParseError error{};
        EXPECT_FALSE(Decimal::parse(text, &error).has_value()) << text;
        EXPECT_EQ(error, Decimal::ParseError::Syntax) << text;
    }
    // The first value is 2^96, one above the largest significand. Dropping fraction digits cannot
    // help when the integer part alone is too large, and a huge exponent must still be reported as
    // a range error.
    for (const char* text :
         {"79228162514264337593543950336", "-79228162514264337593543950336", "1e29", "8e28",
          "100000000000000000000000000000.0", "1e1000000000000"}) {
        Decimal::ParseError error{};
        EXPECT_FALSE(Decimal::parse(text, &error).has_value()) << text;
        EXPECT_EQ(error, Decimal::ParseError::OutOfRange) << text;
    }
    // The extra .4 rounds down onto the largest value, so this still fits.
    EXPECT_EQ(Decimal::parse("79228162514264337593543950335.4")->to_string(),
              "79228162514264337593543950335");
}

// Scale affects the written text but not equality: 1.0 and 1.00 print differently and compare
// equal.
TEST(Decimal, EqualByValue) {
    EXPECT_EQ(*Decimal::parse("1.0"), *Decimal::parse("1.00"));
    EXPECT_EQ(*Decimal::parse("0"), *Decimal::parse("-0.000"));
    EXPECT_EQ(*Decimal::parse("150"), *Decimal::parse("1.5e2"));
    EXPECT_FALSE(*Decimal::parse("1.5") == *Decimal::parse("-1.5"));
    EXPECT_FALSE(*Decimal::parse("1.5") == *Decimal::parse("1.05"));
    EXPECT_EQ(Decimal(), Decimal::from_int(0));
}

// Nanos are divided by 10^9 and trailing zeros removed, so 3'000'000'000 prints as 3. The smallest
// int64 is included because its magnitude does not fit in an int64, so simply negating it would
// overflow.
TEST(Decimal, FromNanosDoublesAndIntegers) {
    EXPECT_EQ(Decimal::from_nanos(125'000'000).to_string(), "0.125");
    EXPECT_EQ(Decimal::from_nanos(1).to_string(), "0.000000001");
    EXPECT_EQ(Decimal::from_nanos(-2'500'000'000).to_string(), "-2.5");
    EXPECT_EQ(Decimal::from_nanos(3'000'000'000).to_string(), "3");
    EXPECT_EQ(Decimal::from_nanos(0).to_string(), "0");
    EXPECT_EQ(Decimal::from_nanos(std::numeric_limits<std::int64_t>::min()).to_string(),
              "-9223372036.854775808");
    EXPECT_EQ(Decimal::from_int(std::numeric_limits<std::int64_t>::min()).to_string(),
              "-9223372036854775808");
    // The result is the short decimal 0.1, not the long binary expansion the double really holds.
    EXPECT_EQ(Decimal::from_double(0.1)->to_string(), "0.1");
    EXPECT_EQ(Decimal::from_double(1e-7)->to_string(), "0.0000001");
    EXPECT_EQ(Decimal::from_double(123456.789)->to_string(), "123456.789");
    EXPECT_EQ(Decimal::from_double(5.0)->to_string(), "5");
    EXPECT_EQ(Decimal::from_double(1e28)->to_string(), "10000000000000000000000000000");
    // Too large, infinite and NaN inputs give an empty result, so callers have to check before
    // dereferencing.
    EXPECT_FALSE(Decimal::from_double(1e300).has_value());
    EXPECT_FALSE(Decimal::from_double(std::numeric_limits<double>::infinity()).has_value());
    EXPECT_FALSE(Decimal::from_double(std::numeric_limits<double>::quiet_NaN()).has_value());
    EXPECT_EQ(Decimal::parse("0.1")->to_double(), 0.1);
    EXPECT_EQ(Decimal::parse("-2.5e-3")->to_double(), -0.0025);
}

}  // namespace
}  // namespace brelk::tov::codec
