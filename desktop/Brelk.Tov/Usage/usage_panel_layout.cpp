/*
 * Picks layout values by width, testing column thresholds from the widest down: 600 misses 880,
 * passes 540 and gives 3 key-figure columns.
 */
#include "usage_panel_layout.hpp"

#include <array>

namespace brelk::desktop {

int UsagePanelLayout::KpiColumns(double width) {
    if (width >= 880) return 5;
    if (width >= 540) return 3;
    if (width >= 340) return 2;
    return 1;
}

int UsagePanelLayout::ChartColumns(double width) { return width >= 820 ? 2 : 1; }

bool UsagePanelLayout::Compact(double width) { return width > 0 && width < 520; }

int UsagePanelLayout::TableColumnWidth(int column) {
    static constexpr std::array<int, 8> widths{70, 115, 82, 82, 82, 82, 74, 78};
    // A negative column gives 0 as well, instead of reading before the array.
    return column >= 0 && column < static_cast<int>(widths.size())
               ? widths[static_cast<std::size_t>(column)]
               : 0;
}

}  // namespace brelk::desktop
