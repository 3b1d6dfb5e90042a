#pragma once

// Fitting a stored window placement to the screens attached now: which screen
// it belongs to, how large it may be there and where it must move to be seen.
//
//     std::vector<ScreenArea> screens{{0, 0, 1920, 1040, 1.5}};
//     auto fitted = WindowPlacementRules::Fit({4000, 10, 5000, 600, false}, screens, 700, 400);
//     // fitted == {0, 10, 1280, 600, false}: on the screen, at most its width
//
// Nothing here fails: sizes that are not numbers or not positive become the
// minimum, a minimum larger than the screen gives way to the screen, a scale
// factor that is not usable counts as 1, and a corner on no screen moves to the
// nearest one.

#include <cstdint>
#include <span>

#include "brelk/desktop/window_placement.hpp"

namespace brelk::desktop {

// One screen as the rules see it: its working area (without task bars and docks)
// in physical pixels and its scale factor (physical pixels per device-independent unit).
struct ScreenArea {
    std::int32_t X = 0;
    std::int32_t Y = 0;
    std::int32_t Width = 0;
    std::int32_t Height = 0;
    double Scaling = 1;

    friend bool operator==(const ScreenArea&, const ScreenArea&) = default;
};

struct WindowPlacementRules {
    // The placement moved and sized to fit the screen it belongs to; unchanged
    // without screens. The minimums are in device-independent units.
    static WindowPlacement Fit(const WindowPlacement& placement,
                               std::span<const ScreenArea> screens, double minimumWidth,
                               double minimumHeight);

    // The first screen whose area holds the placement's corner, else the nearest
    // (the first of equally near ones). `screens` must not be empty.
    static const ScreenArea& FindScreen(const WindowPlacement& placement,
                                        std::span<const ScreenArea> screens);

    // Whether the corner lies in the area; the right and bottom edges are outside.
    static bool Contains(const ScreenArea& area, const WindowPlacement& placement);

    // The squared distance from the corner to the area (0 inside and on its edges).
    static double Distance(const ScreenArea& area, const WindowPlacement& placement);

    // A length in device-independent units fitted to a screen length in pixels:
    // at most the screen, at least the minimum unless the screen is smaller.
    static double FitLength(double length, std::int32_t screenLength, double scaling,
                            double minimum);

    // The factor when it is finite and positive, else 1.
    static double Scale(double scaling);

    // The nearest 32-bit integer, halves to the even neighbour; NaN gives 0 and
    // values out of range the nearest bound.
    static std::int32_t RoundToInt32(double value);
};

}  // namespace brelk::desktop
