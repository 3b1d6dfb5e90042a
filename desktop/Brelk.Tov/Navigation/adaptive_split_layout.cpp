/*
 * Keeps one track per arrangement, a column for side by side and a row for stacked, and derives
 * the outputs from the active one. A size change either switches the arrangement, which saves the
 * old track's size and rebuilds both tracks, or only refreshes the limits. Saved sizes live
 * outside the tracks, because every rebuild resets these.
 */
#include "adaptive_split_layout.hpp"

#include <algorithm>

namespace brelk::desktop {

AdaptiveSplitLayout::AdaptiveSplitLayout(AdaptiveSplitOptions options, QObject* parent)
    : QObject(parent), options_(options), side_width_(options.DefaultSideWidth) {
    syncVisibility();
}

void AdaptiveSplitLayout::setSize(double width, double height) {
    if (width == width_ && height == height_) return;
    width_ = width;
    height_ = height;
    updateLayoutMode();
    emit layoutChanged();
}

void AdaptiveSplitLayout::setSecondaryVisible(bool visible) {
    if (visible == visible_) return;
    // Must come before syncVisibility, which clears the track holding the dragged size.
    if (!visible) captureActiveSize();
    visible_ = visible;
    syncVisibility();
    emit layoutChanged();
}

double AdaptiveSplitLayout::splitterSize() const noexcept {
    return splitter_shown_ ? options_.SplitterSize : 0;
}

double AdaptiveSplitLayout::secondarySize() const noexcept {
    const Track& track = stacked_ ? row_ : column_;
    if (track.size <= 0) return 0;
    // The stored size is limited only on reading, so it survives a temporary squeeze: with the
    // defaults, 500 reads as 485 at width 750 and as 500 again at 800.
    return std::max(track.minimum, std::min(track.size, track.maximum));
}

void AdaptiveSplitLayout::dragSecondary(double size) {
    if (!visible_) return;
    Track& track = stacked_ ? row_ : column_;
    track.size = std::max(track.minimum, std::min(size, track.maximum));
    emit layoutChanged();
}

void AdaptiveSplitLayout::updateLayoutMode() {
    if (width_ <= 0) return;
    const bool should_stack = width_ < options_.StackBelowWidth;
    if (should_stack != stacked_) {
        if (visible_) captureActiveSize();
        stacked_ = should_stack;
        syncVisibility();
    } else if (visible_) {
        updateLimits();
    }
}

void AdaptiveSplitLayout::captureActiveSize() {
    if (!stacked_ && column_.size > 0) side_width_ = column_.size;
    if (stacked_ && row_.size > 0) bottom_height_ = row_.size;
}

void AdaptiveSplitLayout::syncVisibility() {
    splitter_shown_ = false;
    column_ = Track{};
    row_ = Track{};
    if (!visible_) return;
    splitter_shown_ = true;
    updateLimits();
    if (!stacked_) {
        column_.size = side_width_;
    } else if (bottom_height_) {
        row_.size = *bottom_height_;
        bottom_applied_ = true;
    } else if (height_ > 0) {
        row_.size = initialBottomHeight();
        bottom_applied_ = true;
    } else {
        row_.size = options_.MinBottomHeight;
        bottom_applied_ = false;
    }
}

void AdaptiveSplitLayout::updateLimits() {
    if (!stacked_) {
        if (width_ <= 0) return;
        const double available = std::max(0.0, width_ - options_.SplitterSize);
        const double largest = available - std::min(options_.MinPrimaryWidth, available / 2);
        column_.minimum = std::min(options_.MinSideWidth, largest);
        column_.maximum = largest;
        return;
    }
    if (height_ <= 0) return;
    const double available = std::max(0.0, height_ - options_.SplitterSize);
    // The main pane gives way to an even split when space is short: at height 205, 200 is
    // available, so largest is 200 - 100 = 100 and the minimum drops from 160 to 100.
    const double largest = available - std::min(options_.MinPrimaryHeight, available / 2);
    row_.minimum = std::min(options_.MinBottomHeight, largest);
    row_.maximum = largest;
    // Replaces the provisional height chosen while the view's height was still unknown, once only,
    // so later resizes keep the user's size.
    if (!bottom_applied_) {
        row_.size = initialBottomHeight();
        bottom_applied_ = true;
    }
}

double AdaptiveSplitLayout::initialBottomHeight() const {
    const double available = std::max(0.0, height_ - options_.SplitterSize);
    if (available <= 0) return options_.MinBottomHeight;
    const double largest = available - std::min(options_.MinPrimaryHeight, available / 2);
    // At height 600, half of 595 gives 297.5, within 160 to 445. Capping the lower bound at
    // largest keeps the bounds in order, which std::clamp requires.
    return std::clamp(available * options_.DefaultBottomShare,
                      std::min(options_.MinBottomHeight, largest), largest);
}

}  // namespace brelk::desktop
