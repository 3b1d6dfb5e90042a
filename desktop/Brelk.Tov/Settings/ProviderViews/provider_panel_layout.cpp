/*
 * Turns a width into layout choices through stateless rules; setWidth feeds the stacked rule its
 * own last answer and signals only real changes.
 */
#include "provider_panel_layout.hpp"

#include <cmath>

namespace brelk::desktop {

bool ProviderPanelLayout::UpdateLayoutMode(double width, bool stacked) {
    // Written as a negated test so that NaN also keeps the old mode; `width <= 0` would let it
    // through.
    if (!(width > 0)) return stacked;
    return width < kStackBelow;
}

int ProviderPanelLayout::StepColumns(double width) {
    const double columns = std::trunc(width / kStepWidth);
    if (std::isnan(columns) || columns <= 0) return 1;
    // Limited before the cast, because converting infinity or 1e12 / 112 to int is undefined.
    if (columns > 3) return 3;
    return static_cast<int>(columns);
}

bool ProviderPanelLayout::Narrow(double width) { return width < kNarrowBelow; }

void ProviderPanelLayout::setWidth(double width) {
    if (width_ == width) return;
    width_ = width;
    emit widthChanged();
    const bool next = UpdateLayoutMode(width, stacked_);
    if (next == stacked_) return;
    stacked_ = next;
    emit stackedChanged();
}

}  // namespace brelk::desktop
