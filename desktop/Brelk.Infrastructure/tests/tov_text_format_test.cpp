// Texts formatted under the interface culture: QtCore only, no application
// object and no window.

#include "brelk/desktop/tov_text_format.hpp"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QLocale>
#include <chrono>
#include <string>
#include <tuple>
#include <vector>

#include "brelk/desktop/interface_language.hpp"
#include "brelk/tov_contracts/codec.hpp"
#include "brelk/tov_contracts/tov_text.hpp"

namespace brelk::desktop {
namespace {

using namespace std::chrono_literals;

// Each test runs under the culture it applies; the process default comes back after.
class InterfaceCulture : public ::testing::Test {
  protected:
    // Runs after a failed assertion as well, so one test's culture does not reach the next.
    void TearDown() override { QLocale::setDefault(saved_); }
    // Sets the process-wide default locale, which a default-constructed QLocale then reports.
    static void Use(std::string_view code) { ApplyInterfaceLanguage(TovLanguage::Resolve(code)); }

  private:
    // A default-constructed QLocale takes the default of that moment. The fixture is built before
    // the test body, so this is the locale from before the first Use.
    QLocale saved_;
};

using DesktopTovTextFormat = InterfaceCulture;
using DesktopTovText = InterfaceCulture;
using DesktopTovLanguage = InterfaceCulture;

// A local wall-clock time as an instant.
TovArgument::Instant LocalInstant(int hour, int minute) {
    // Built in the machine's own time zone, so the formatted hour is the one given here wherever
    // the test runs.
    const QDateTime local(QDate(2026, 12, 17), QTime(hour, minute), Qt::LocalTime);
    return TovArgument::Instant(std::chrono::milliseconds(local.toMSecsSinceEpoch()));
}

QString Q(const char* utf8) { return QString::fromUtf8(utf8); }

// One argument into a composite format.
Result<QString> ComposeOne(std::string_view pattern, const TovArgument& argument) {
    // The span points at the caller's argument and is needed only during the call.
    return TovText::Compose(pattern, {&argument, 1});
}

TEST_F(DesktopTovText, TextsStayEnglishUnderAnotherCulture) {
    Use("ja");
    // Shows that the culture really changed; without this the loop could pass under English and
    // prove nothing.
    ASSERT_EQ(QLocale().language(), QLocale::Japanese);
    for (const auto key : TovText::Keys()) {
        const auto text = TovText::TryGet(key);
        ASSERT_TRUE(text) << key;
        EXPECT_EQ(*text, tov::tov_text::table("en", key).value()) << key;
    }
    EXPECT_EQ(TovText::Get(tov_keys::Cancelled), "Cancelled");
}

TEST_F(DesktopTovTextFormat, TokenQuotaGroupsThousandsTheCulturesWay) {
    Use("en");
    EXPECT_EQ(TovText::Format(tov_keys::TokenQuota, 1234, 5000), Q("tokens: 1,234 of 5,000"));
    Use("de");
    EXPECT_EQ(TovText::Format(tov_keys::TokenQuota, 1234, 5000), Q("tokens: 1.234 of 5.000"));
    Use("es");  // grouped from the first thousand, as in every interface language
    EXPECT_EQ(TovText::Format(tov_keys::TokenQuota, 1234, 1234567),
              Q("tokens: 1.234 of 1.234.567"));
    Use("fr");
    // French groups with U+202F, a narrow no-break space; an ordinary space would not match.
    EXPECT_EQ(TovText::Format(tov_keys::TokenQuota, 1234, 5000),
              Q("tokens: 1\u202f234 of 5\u202f000"));
}

TEST_F(DesktopTovTextFormat, GroupedNumbersRoundToWholeNumbersHalfAwayFromZero) {
    Use("en");
    // Integers must be exact to both ends of the 64-bit ranges. Fractions round half away from
    // zero, so -2.5 gives -3, and -0.4 gives 0 without a minus sign. The 23-digit decimal keeps
    // its digits, which a detour through double would lose. The smallest integer is written as a
    // subtraction because its positive literal does not fit in 64 signed bits.
    const std::vector<std::pair<TovArgument, QString>> cases = {
        {0, Q("0")},
        {-1234567, Q("-1,234,567")},
        {std::int64_t{-9223372036854775807 - 1}, Q("-9,223,372,036,854,775,808")},
        {std::uint64_t{18446744073709551615u}, Q("18,446,744,073,709,551,615")},
        {999.5, Q("1,000")},
        {-2.5, Q("-3")},
        {-0.4, Q("0")},
        {1234.49, Q("1,234")},
        {*tov::codec::Decimal::parse("1234.50"), Q("1,235")},
        {*tov::codec::Decimal::parse("-999.5"), Q("-1,000")},
        {*tov::codec::Decimal::parse("99999999999999999999999.4"),
         Q("99,999,999,999,999,999,999,999")},
        {*tov::codec::Decimal::parse("-0.25"), Q("0")},
    };
    for (const auto& [argument, expected] : cases) {
        const auto text = ComposeOne("{0:N0}", argument);
        ASSERT_TRUE(text);
        EXPECT_EQ(*text, expected) << expected.toStdString();
    }
}

TEST_F(DesktopTovTextFormat, PlainPlaceholdersWriteValuesInTheirCulturalForm) {
    Use("de");
    // Without N0 there is no grouping, so 1234567 stays as it is. The decimal keeps its last zero,
    // and only the decimal sign changes with the culture.
    const std::vector<TovArgument> arguments = {std::string("Bericht"), 1234567, 1.5,
                                                *tov::codec::Decimal::parse("-12.50")};
    EXPECT_EQ(TovText::Compose("{0} {1} {2} {3}", arguments).value(),
              Q("Bericht 1234567 1,5 -12,50"));
    Use("en");
    EXPECT_EQ(TovText::Compose("{0} {1} {2} {3}", arguments).value(),
              Q("Bericht 1234567 1.5 -12.50"));
}

TEST_F(DesktopTovTextFormat, ShortTimeFollowsTheCulture) {
    const auto afternoon = LocalInstant(14, 5);
    Use("en");
    EXPECT_EQ(TovText::Format(tov_keys::TodayAt, afternoon), Q("Today, 2:05 PM"));
    EXPECT_EQ(ComposeOne("{0:t}", afternoon).value(), Q("2:05 PM"));
    Use("de");
    EXPECT_EQ(TovText::Format(tov_keys::YesterdayAt, afternoon), Q("Yesterday, 14:05"));
    EXPECT_EQ(ComposeOne("{0:t}", afternoon).value(), Q("14:05"));
    // Any precision of instant, codec times included.
    const tov::codec::UtcTime precise =
        std::chrono::time_point_cast<std::chrono::nanoseconds>(afternoon) + 999us;
    // The extra 999 microseconds must not change the text.
    EXPECT_EQ(TovText::Format(tov_keys::TodayAt, precise), Q("Today, 14:05"));
}

// One form per kind under the culture, the same as the texts' own placeholders write.
TEST_F(DesktopTovTextFormat, LocalTimesHaveOneFormPerKind) {
    const auto afternoon = LocalInstant(14, 5);
    const tov::codec::UtcTime precise =
        std::chrono::time_point_cast<std::chrono::nanoseconds>(afternoon) + 999us;
    // The columns after the language are the time, the date, and both together.
    const std::tuple<std::string_view, const char*, const char*, const char*> cases[] = {
        {"en", "2:05 PM", "12/17/26", "12/17/26 2:05 PM"},
        {"de", "14:05", "17.12.26", "17.12.26 14:05"},
    };
    for (const auto& [language, time, date, both] : cases) {
        Use(language);
        EXPECT_EQ(TovText::LocalTime(afternoon), Q(time)) << language;
        EXPECT_EQ(TovText::LocalTime(precise), Q(time)) << language;
        EXPECT_EQ(TovText::LocalDate(precise), Q(date)) << language;
        EXPECT_EQ(TovText::LocalDateTime(precise), Q(both)) << language;
        // Ties the direct call to the placeholder, so the same instant cannot read differently in
        // a composed text.
        EXPECT_EQ(ComposeOne("{0:t}", precise).value(), TovText::LocalTime(precise)) << language;
    }
}

// Entries seconds apart read apart: the short forms with the seconds after the minutes.
TEST_F(DesktopTovTextFormat, TimesWithSecondsTellEntriesOfOneMinuteApart) {
    // The hour after midnight shows the difference between the clocks: 12 in English, 00 in
    // German.
    const auto at = LocalInstant(0, 29);
    const std::tuple<std::string_view, std::chrono::seconds, const char*, const char*> cases[] = {
        {"en", 0s, "12:29:00 AM", "12/17/26 12:29:00 AM"},
        {"en", 20s, "12:29:20 AM", "12/17/26 12:29:20 AM"},
        {"en", 40s, "12:29:40 AM", "12/17/26 12:29:40 AM"},
        {"de", 20s, "00:29:20", "17.12.26 00:29:20"},
    };
    for (const auto& [language, offset, time, both] : cases) {
        Use(language);
        // The three English offsets lie within one minute, so the form without seconds would give
        // the same text for each. The seconds go before the AM mark, not at the end.
        EXPECT_EQ(TovText::LocalTimeWithSeconds(at + offset), Q(time)) << language;
        EXPECT_EQ(TovText::LocalDateTimeWithSeconds(at + offset), Q(both)) << language;
    }
}
TEST_F(DesktopTovTextFormat, DoubledBracesStandForOneAndArgumentsAreNotTemplates) {
    Use("en");
    // In the pattern {{0}} becomes the plain text {0}, while the single {0} takes the argument.
    // The argument is copied as it is: its own {1:N0} is not filled, and its double braces stay
    // double.
    EXPECT_EQ(ComposeOne("{{0}} is {0}; }}{{", "{1:N0} {{x}}").value(),
              Q("{0} is {1:N0} {{x}}; }{"));
    EXPECT_EQ(TovText::Format(tov_keys::UnsupportedFile, "a{0}b.png"),
              Q("Unsupported file: a{0}b.png"));
    EXPECT_EQ(TovText::Format(tov_keys::Cancelled), Q("Cancelled"));
}

TEST_F(DesktopTovTextFormat, TheDynamicFormReturnsTheFormattersError) {
    Use("en");
    // With one argument the sole valid index is 0, so {1} is the first one out of range.
    const TovArgument one[] = {TovArgument(1)};
    // Three groups: an index past the list, including one too large for an integer type; a
    // malformed placeholder or lone brace, with a width such as {0,5} among them; and an unknown
    // specifier after the colon.
    const std::pair<std::string_view, std::string_view> bad[] = {
        {"{1}",
         "Index (zero based) must be greater than or equal to zero and less than the size of the "
         "argument list."},
        {"{99999999999999999999}",
         "Index (zero based) must be greater than or equal to zero and less than the size of the "
         "argument list."},
        {"{0", "Input string was not in a correct format."},
        {"a } b", "Input string was not in a correct format."},
        {"{}", "Input string was not in a correct format."},
        {"{x}", "Input string was not in a correct format."},
        {"{-1}", "Input string was not in a correct format."},
        {"{0,5}", "Input string was not in a correct format."},
        {"{0:X}", "Format specifier was invalid."},
    };
    for (const auto& [pattern, message] : bad) {
        const auto text = TovText::Compose(pattern, one);
        ASSERT_FALSE(text) << pattern;
        EXPECT_EQ(text.error().kind, ErrorKind::Input);
        EXPECT_EQ(text.error().message, message) << pattern;
    }
    // The text needs two values and gets one, which comes back as an error value.
    EXPECT_FALSE(TovText::TryFormat("TokenQuota", one));
    // Keys are case-sensitive, so this spelling is not found.
    const auto missing = TovText::TryFormat("tokenQuota", one);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "Missing TOV string: tokenQuota");
    // A signed and an unsigned number may stand side by side in one list.
    EXPECT_EQ(TovText::TryFormat("TokenQuota", std::vector<TovArgument>{1234, 5000u}).value(),
              Q("tokens: 1,234 of 5,000"));
}

TEST_F(DesktopTovTextFormat, EveryTableTextComposes) {
    Use("de");
    // The kinds do not fit every text: TokenQuota gets an instant in the place of its first
    // number, and Cancelled uses no argument at all. Composing must still succeed; what the text
    // says is not checked.
    const std::vector<TovArgument> three = {LocalInstant(9, 30), 1234, "text"};
    for (const auto key : TovText::Keys()) {
        EXPECT_TRUE(TovText::TryFormat(key, three)) << key;
    }
}

TEST_F(DesktopTovLanguage, CultureOfEachLanguage) {
    // The codes mostly name a language alone, so the territory is a fixed choice for each. It
    // matters because number and date forms depend on it.
    const std::tuple<std::string_view, QLocale::Language, QLocale::Territory> cases[] = {
        {"en", QLocale::English, QLocale::UnitedStates},
        {"de", QLocale::German, QLocale::Germany},
        {"es", QLocale::Spanish, QLocale::Spain},
        {"fr", QLocale::French, QLocale::France},
        {"ja", QLocale::Japanese, QLocale::Japan},
        {"pt-BR", QLocale::Portuguese, QLocale::Brazil},
        {"ru", QLocale::Russian, QLocale::Russia},
        {"zh-Hans", QLocale::Chinese, QLocale::China},
    };
    for (const auto& [code, language, territory] : cases) {
        // CultureOf only returns the locale, so the default stays as it was and no Use is needed
        // in the loop.
        const auto culture = CultureOf(TovLanguage::Resolve(code));
        EXPECT_EQ(culture.language(), language) << code;
        EXPECT_EQ(culture.territory(), territory) << code;
    }
    EXPECT_EQ(CultureOf(TovLanguage::Resolve("zh-Hans")).script(), QLocale::SimplifiedHanScript);
    // Applying a language must carry its territory into the default locale, not just the language.
    Use("pt-BR");
    EXPECT_EQ(QLocale().territory(), QLocale::Brazil);
}

}  // namespace
}  // namespace brelk::desktop
