#include "visible_lines.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace brelk::desktop {

VisibleLines::Range VisibleLines::Of(double contentY, double viewHeight, double lineHeight,
                                     int lineCount) {
    if (lineCount <= 0 || !(lineHeight > 0) || !(viewHeight > 0)) return {};
    const double top = std::max(contentY, 0.0);
    const int first =
        std::clamp(static_cast<int>(std::floor(top / lineHeight)) - 1, 0, lineCount - 1);
    const int last =
        std::clamp(static_cast<int>(std::ceil((top + viewHeight) / lineHeight)), 0, lineCount - 1);
    return {first, last - first + 1};
}

void VisibleLines::setContentY(double value) {
    if (value == content_y_) return;
    content_y_ = value;
    emit inputChanged();
    Update();
}

void VisibleLines::setViewHeight(double value) {
    if (value == view_height_) return;
    view_height_ = value;
    emit inputChanged();
    Update();
}

void VisibleLines::setLineHeight(double value) {
    if (value == line_height_) return;
    line_height_ = value;
    emit inputChanged();
    Update();
}

void VisibleLines::setLineCount(int value) {
    if (value == line_count_) return;
    line_count_ = value;
    emit inputChanged();
    Update();
}

void VisibleLines::Update() {
    const Range range = Of(content_y_, view_height_, line_height_, line_count_);
    const Range before = std::exchange(range_, range);
    if (range.First != before.First) emit firstChanged();
    if (range.Count != before.Count) emit countChanged();
}

}  // namespace brelk::desktop
