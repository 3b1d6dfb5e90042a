/*
 * Builds the usage format from the default QLocale and the local time zone anew at each call, so a
 * changed default locale shows from the next call on.
 */
#include "usage_culture.hpp"

namespace brelk::desktop {

UsageCulture UsageCultureOf(const QLocale& locale) {
    UsageCulture culture;
    culture.DecimalSeparator = locale.decimalPoint().toStdString();
    culture.GroupSeparator = locale.groupSeparator().toStdString();
    culture.NegativeSign = locale.negativeSign().toStdString();
    for (int month = 1; month <= 12; ++month) {
        // QLocale numbers months from 1: January goes to index 0.
        culture.MonthAbbreviations[static_cast<std::size_t>(month - 1)] =
            locale.monthName(month, QLocale::ShortFormat).toStdString();
    }
    return culture;
}

UsageFormat CurrentUsageFormat() {
    return UsageFormat(UsageCultureOf(QLocale()), platform::TimeZone::local());
}

}  // namespace brelk::desktop
