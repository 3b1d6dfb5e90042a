// The byte-size format: units, the one-decimal and whole patterns, rounding at the edges and
// the decimal point whatever the interface language.
#include <gtest/gtest.h>

#include <QLocale>
#include <cstdint>
#include <string>

#include "byte_size_format.hpp"

namespace brelk::desktop {
namespace {

struct Case {
    std::int64_t bytes;
    const char* text;
};

TEST(ByteSizeFormat, FormatsEverySize) {
    constexpr std::int64_t KB = 1024;
    constexpr std::int64_t TB = KB * KB * KB * KB;
    const Case cases[] = {
        {0, "0 B"},
        {-5, "0 B"},
        {1, "1 B"},
        {1023, "1023 B"},
        {1024, "1.0 KB"},
        {1536, "1.5 KB"},
        {102359, "100.0 KB"},  // 99.96 KB rounds up in the one-decimal pattern
        {102400, "100 KB"},
        {1048575, "1024 KB"},  // just under 1 MB stays in KB
        {1048576, "1.0 MB"},
        {1073741824, "1.0 GB"},
        {TB, "1.0 TB"},
        {1024 * TB, "1024 TB"},
        {1088, "1.1 KB"},  // 1.0625
        {1075, "1.0 KB"},  // 1.0498
        {INT64_MAX, "8388608 TB"},
    };
    for (const auto& c : cases) EXPECT_EQ(ByteSizeFormat::Format(c.bytes), c.text) << c.bytes;
}

TEST(ByteSizeFormat, KeepsThePointUnderADecimalCommaLanguage) {
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(ByteSizeFormat::Format(1536), "1.5 KB");
    QLocale::setDefault(before);
}

}  // namespace
}  // namespace brelk::desktop
