#include "usage_panel_layout.hpp"

namespace brelk::desktop {

int UsagePanelLayout::KpiColumns(double width) {
    if (width >= 880) return 5;
    if (width >= 540) return 3;
    if (width >= 340) return 2;
    return 1;
}

int UsagePanelLayout::ChartColumns(double width) { return width >= 820 ? 2 : 1; }

bool UsagePanelLayout::Compact(double width) { return width > 0 && width < 520; }

}  // namespace brelk::desktop
