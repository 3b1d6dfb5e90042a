/*
 * Fits a remembered window placement onto the screens that exist now. Fit picks the screen that
 * holds the window's corner, or else the nearest one, limits the size to that screen, and then
 * moves the corner so the window stays on it. Corners and screen areas are in pixels while window
 * lengths are in scaled units, so lengths are divided or multiplied by the scale where the two
 * meet. The size must be settled before the corner, whose limit depends on it.
 */
#include "brelk/desktop/window_placement_rules.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>

namespace brelk::desktop {

namespace {

std::int32_t saturate(std::int64_t value) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(
        value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// The corner clamped so that it stays on the area and, where the window is not
// larger than the area, so does the far edge.
std::int32_t place(std::int32_t corner, std::int32_t areaStart, std::int32_t areaLength,
                   std::int32_t windowPixels) {
    // For an area from 1920 with length 1080 and a window of 800, the corner may lie between 1920
    // and 2200, so 2500 becomes 2200. A window of 1200 leaves only 1920. The max with 0 keeps low
    // <= high, which std::clamp requires, and 64 bits keep the sums from overflowing.
    const std::int64_t low = areaStart;
    const std::int64_t high =
        low + std::max<std::int64_t>(0, std::int64_t{areaLength} - windowPixels);
    return saturate(std::clamp<std::int64_t>(corner, low, high));
}

// Distance from the point to the area along one axis. For an area from 0 to 100, both -30 and 130
// give 30, and 50 gives 0. The point 100 also gives 0, although Contains leaves that edge out.
double axisGap(std::int32_t areaStart, std::int32_t areaLength, std::int32_t point) {
    const std::int64_t before = std::int64_t{areaStart} - point;
    const std::int64_t after = std::int64_t{point} - (std::int64_t{areaStart} + areaLength);
    return static_cast<double>(std::max<std::int64_t>({before, after, 0}));
}

}  // namespace

// The result is finite and above zero, so callers can divide by it; NaN, infinity, zero and
// negative values count as 1.0.
double WindowPlacementRules::Scale(double scaling) {
    return std::isfinite(scaling) && scaling > 0 ? scaling : 1.0;
}

std::int32_t WindowPlacementRules::RoundToInt32(double value) {
    // NaN and values beyond the range are dealt with first, because casting them to an integer
    // further down would be undefined.
    if (std::isnan(value)) return 0;
    if (value >= 2147483648.0) return std::numeric_limits<std::int32_t>::max();
    if (value <= -2147483649.0) return std::numeric_limits<std::int32_t>::min();
    double rounded = std::round(value);  // halves away from zero
    // Exact halves go to the even neighbour: 2.5 gives 2 * round(1.25) = 2, and 3.5 gives 2 *
    // round(1.75) = 4.
    if (std::fabs(value - std::trunc(value)) == 0.5) rounded = 2.0 * std::round(value / 2.0);
    return saturate(static_cast<std::int64_t>(rounded));
}

double WindowPlacementRules::FitLength(double length, std::int32_t screenLength, double scaling,
                                       double minimum) {
    const double available = static_cast<double>(screenLength) / Scale(scaling);
    // Keeps the lower bound from passing the upper one on a small screen. With 1000 pixels at
    // scale 2, 500 units are available, so a minimum of 640 drops to 500. A length that is zero,
    // negative or not finite takes this lower bound.
    const double lower = std::min(minimum, available);
    if (!std::isfinite(length) || length <= 0) return lower;
    return std::clamp(length, lower, available);
}

// Tests the corner only, not the window's size. The far edges are excluded, so screens side by
// side don't both claim the border: X 0 with Width 1920 covers 0 to 1919.
bool WindowPlacementRules::Contains(const ScreenArea& area, const WindowPlacement& placement) {
    const std::int64_t x = placement.X;
    const std::int64_t y = placement.Y;
    return area.X <= x && x < std::int64_t{area.X} + area.Width && area.Y <= y &&
           y < std::int64_t{area.Y} + area.Height;
}

double WindowPlacementRules::Distance(const ScreenArea& area, const WindowPlacement& placement) {
    const double dx = axisGap(area.X, area.Width, placement.X);
    const double dy = axisGap(area.Y, area.Height, placement.Y);
    // Left squared, as FindScreen only compares distances.
    return dx * dx + dy * dy;
}

// Returns a reference into the caller's span, which must not be empty; Fit returns early in that
// case. Where screens overlap, the first in the list wins.
const ScreenArea& WindowPlacementRules::FindScreen(const WindowPlacement& placement,
                                                   std::span<const ScreenArea> screens) {
    assert(!screens.empty());
    for (const ScreenArea& screen : screens)
        if (Contains(screen, placement)) return screen;
    const ScreenArea* nearest = &screens.front();
    double best = Distance(*nearest, placement);
    for (const ScreenArea& screen : screens.subspan(1)) {
        const double distance = Distance(screen, placement);
        // Strictly less, so of two equally near screens the earlier one is kept.
        if (distance < best) {
            best = distance;
            nearest = &screen;
        }
    }
    return *nearest;
}

WindowPlacement WindowPlacementRules::Fit(const WindowPlacement& placement,
                                          std::span<const ScreenArea> screens, double minimumWidth,
                                          double minimumHeight) {
    if (screens.empty()) return placement;
    const ScreenArea& screen = FindScreen(placement, screens);
    const double scale = Scale(screen.Scaling);
    const double width = FitLength(placement.Width, screen.Width, screen.Scaling, minimumWidth);
    const double height = FitLength(placement.Height, screen.Height, screen.Scaling, minimumHeight);
    // Starts from a copy, so that Maximized is carried over unchanged.
    WindowPlacement fitted = placement;
    // Back to pixels for the position: a width of 500 at scale 2 takes up 1000 pixels.
    fitted.X = place(placement.X, screen.X, screen.Width, RoundToInt32(width * scale));
    fitted.Y = place(placement.Y, screen.Y, screen.Height, RoundToInt32(height * scale));
    fitted.Width = width;
    fitted.Height = height;
    return fitted;
}

}  // namespace brelk::desktop
