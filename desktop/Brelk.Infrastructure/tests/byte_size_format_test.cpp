// The byte-size format: units, the one-decimal and whole patterns, rounding at the edges
// (halves away from zero) and the decimal point whatever the interface language.
#include "brelk/desktop/byte_size_format.hpp"

#include <gtest/gtest.h>

#include <QLocale>
#include <cstdint>
#include <locale>
#include <string>

namespace brelk::desktop {
namespace {

struct Case {
    std::int64_t bytes;
    const char* text;
};

constexpr std::int64_t KB = 1024;
constexpr std::int64_t MB = KB * KB;
constexpr std::int64_t GB = MB * KB;
constexpr std::int64_t TB = GB * KB;

const Case kCases[] = {
    {0, "0 B"},
    {-5, "0 B"},
    {INT64_MIN, "0 B"},
    {1, "1 B"},
    {1023, "1023 B"},
    {1024, "1.0 KB"},
    {1536, "1.5 KB"},
    {1280, "1.3 KB"},      // exactly 1.25: the half goes away from zero, not to the even 1.2
    {1792, "1.8 KB"},      // exactly 1.75
    {2304, "2.3 KB"},      // exactly 2.25
    {1088, "1.1 KB"},      // 1.0625
    {1075, "1.0 KB"},      // 1.0498
    {102359, "100.0 KB"},  // 99.96 KB rounds up in the one-decimal pattern
    {102400, "100 KB"},
    {103936, "102 KB"},    // exactly 101.5: whole pattern, half away from zero
    {104960, "103 KB"},    // exactly 102.5, not the even 102
    {1048575, "1024 KB"},  // just under 1 MB stays in KB
    {MB, "1.0 MB"},
    {MB + MB / 20, "1.0 MB"},  // 1.04999… MB
    {3 * MB / 2, "1.5 MB"},
    {512 * GB, "512 GB"},
    {GB, "1.0 GB"},
    {TB, "1.0 TB"},
    {1024 * TB, "1024 TB"},  // TB is the largest unit
    {INT64_MAX, "8388608 TB"},
};

void ExpectTable() {
    for (const auto& c : kCases) EXPECT_EQ(ByteSizeFormat::Format(c.bytes), c.text) << c.bytes;
}

// A decimal comma for the C++ global locale, as a German one has.
struct CommaPoint final : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
};

TEST(ByteSizeFormat, FormatsEverySize) { ExpectTable(); }

TEST(ByteSizeFormat, KeepsThePointUnderAGermanLocale) {
    const QLocale qtBefore;
    const std::locale before =
        std::locale::global(std::locale(std::locale::classic(), new CommaPoint));
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    ASSERT_EQ(QLocale().toString(1.5, 'f', 1), "1,5");  // the culture does write a comma

    ExpectTable();

    QLocale::setDefault(qtBefore);
    std::locale::global(before);
}

}  // namespace
}  // namespace brelk::desktop
