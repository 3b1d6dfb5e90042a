#pragma once

// The usage figures in the interface culture: separators, minus sign and
// month names of the interface language's QLocale (the default that start-up
// sets), times in the machine's zone.
//
//     CurrentUsageFormat().Percent(0.123)   // "12,3%" under German

#include <QLocale>
#include <QString>
#include <string_view>

#include "brelk/desktop/tov_text_format.hpp"
#include "brelk/desktop/usage_format.hpp"

namespace brelk::desktop {

UsageCulture UsageCultureOf(const QLocale& locale);
UsageFormat CurrentUsageFormat();

}  // namespace brelk::desktop
