#pragma once

// The usage figures in the interface culture: separators, minus sign and
// month names of the interface language's QLocale (the default that start-up
// sets), times in the machine's zone.
//
//     CurrentUsageFormat().Percent(0.123)   // "12,3%" under German

#include <QLocale>
#include <QString>
#include <string_view>

#include "brelk/desktop/usage_format.hpp"

namespace brelk::desktop {

UsageCulture UsageCultureOf(const QLocale& locale);
UsageFormat CurrentUsageFormat();

inline QString ToQString(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

}  // namespace brelk::desktop
