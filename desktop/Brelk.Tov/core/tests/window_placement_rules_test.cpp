#include "brelk/desktop/window_placement_rules.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace brelk::desktop {
namespace {

using Rules = WindowPlacementRules;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

WindowPlacement at(int x, int y, double width = 800, double height = 600, bool maximized = false) {
    return {x, y, width, height, maximized};
}

TEST(WindowPlacementRulesTest, ScaleKeepsOnlyFinitePositiveFactors) {
    EXPECT_EQ(Rules::Scale(1.5), 1.5);
    EXPECT_EQ(Rules::Scale(0.25), 0.25);
    for (const double unusable : {0.0, -1.0, kNaN, kInf, -kInf})
        EXPECT_EQ(Rules::Scale(unusable), 1.0) << unusable;
}

TEST(WindowPlacementRulesTest, FitLengthKeepsTheLengthBetweenTheMinimumAndTheScreen) {
    struct Case {
        double length;
        std::int32_t screen;
        double scaling;
        double minimum;
        double expected;
    };
    const Case cases[] = {
        {1000, 1920, 1, 700, 1000},    // fits as it is
        {5000, 1920, 1.5, 700, 1280},  // too large: the working area in units
        {300, 1920, 1, 700, 700},      // too small: the minimum
        {0, 1920, 1, 700, 700},        // zero: the minimum
        {-5, 1920, 1, 700, 700},       // negative: the minimum
        {kNaN, 1920, 1, 700, 700},     // not a number: the minimum
        {kInf, 1920, 1, 700, 700},     // infinite: the minimum
        {-kInf, 1920, 1, 700, 700},    // negative infinity: the minimum
        {1000, 600, 1, 700, 600},      // the minimum gives way to a smaller screen
        {0, 600, 1, 700, 600},         // unusable length on a small screen: the screen
        {1000, 1200, 2, 700, 600},     // scale 2: 1200 pixels are 600 units
        {1000, 1920, 0, 700, 1000},    // an unusable factor counts as 1
        {1000, 1920, kNaN, 700, 1000}, {2500, 1920, -2, 700, 1920},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Rules::FitLength(c.length, c.screen, c.scaling, c.minimum), c.expected)
            << c.length << " on " << c.screen << " at " << c.scaling << " min " << c.minimum;
}

TEST(WindowPlacementRulesTest, ContainsExcludesTheRightAndBottomEdges) {
    const ScreenArea area{100, 50, 200, 100, 1};
    struct Case {
        int x, y;
        bool inside;
    };
    const Case cases[] = {
        {100, 50, true},    // top-left corner
        {299, 149, true},   // last pixel
        {300, 50, false},   // right edge
        {100, 150, false},  // bottom edge
        {300, 150, false},  // bottom-right corner
        {99, 60, false},    // left of it
        {150, 49, false},   // above it
    };
    for (const Case& c : cases)
        EXPECT_EQ(Rules::Contains(area, at(c.x, c.y)), c.inside) << c.x << "," << c.y;
}

TEST(WindowPlacementRulesTest, DistanceIsTheSquaredGapToTheArea) {
    const ScreenArea area{100, 50, 200, 100, 1};
    struct Case {
        int x, y;
        double distance;
    };
    const Case cases[] = {
        {150, 80, 0},    // inside
        {300, 150, 0},   // on the right and bottom edges: not contained, but no gap
        {97, 80, 9},     // 3 to the left
        {310, 80, 100},  // 10 to the right
        {150, 46, 16},   // 4 above
        {97, 46, 25},    // 3 left and 4 above
        {303, 154, 25},  // 3 right and 4 below
    };
    for (const Case& c : cases)
        EXPECT_EQ(Rules::Distance(area, at(c.x, c.y)), c.distance) << c.x << "," << c.y;
    // Far corners do not overflow.
    const ScreenArea edge{std::numeric_limits<int>::max() - 10, 0, 10, 10, 1};
    EXPECT_EQ(Rules::Distance(edge, at(std::numeric_limits<int>::min(), 0)),
              std::pow(static_cast<double>(std::numeric_limits<int>::max()) - 10 -
                           std::numeric_limits<int>::min(),
                       2));
}

TEST(WindowPlacementRulesTest, FindScreenTakesTheContainingScreenElseTheNearestFirstWins) {
    const std::vector<ScreenArea> screens{
        {0, 0, 1920, 1040, 1},     // left
        {1920, 0, 1280, 984, 1},   // right
        {0, 1040, 1920, 1040, 1},  // below the left one
    };
    EXPECT_EQ(&Rules::FindScreen(at(10, 10), screens), &screens[0]);
    EXPECT_EQ(&Rules::FindScreen(at(1920, 10), screens),
              &screens[1]);  // the left one's right edge is not its own
    EXPECT_EQ(&Rules::FindScreen(at(10, 1040), screens), &screens[2]);
    EXPECT_EQ(&Rules::FindScreen(at(4000, 100), screens),
              &screens[1]);  // off to the right: the nearest
    EXPECT_EQ(&Rules::FindScreen(at(2500, 990), screens), &screens[1]);
    // (1920, 1040) lies on no screen: 0 from the first and the third, 56 below the second.
    EXPECT_EQ(&Rules::FindScreen(at(1920, 1040), screens), &screens[0]);
    const std::vector<ScreenArea> apart{{0, 0, 100, 100, 1}, {200, 0, 100, 100, 1}};
    EXPECT_EQ(&Rules::FindScreen(at(150, 50), apart),
              &apart[0]);  // 50 from either: the first in order
    const std::vector<ScreenArea> reversed{apart[1], apart[0]};
    EXPECT_EQ(&Rules::FindScreen(at(150, 50), reversed), &reversed[0]);
}

TEST(WindowPlacementRulesTest, RoundToInt32GoesHalfToEvenAndSaturates) {
    struct Case {
        double value;
        std::int32_t expected;
    };
    const Case cases[] = {
        {0.5, 0},
        {1.5, 2},
        {2.5, 2},
        {3.5, 4},
        {-0.5, 0},
        {-1.5, -2},
        {-2.5, -2},
        {2.4, 2},
        {2.6, 3},
        {kNaN, 0},
        {kInf, 2147483647},
        {2147483648.0, 2147483647},
        {2147483647.4, 2147483647},
        {1e300, 2147483647},
        {-kInf, std::numeric_limits<std::int32_t>::min()},
        {-3e9, std::numeric_limits<std::int32_t>::min()},
    };
    for (const Case& c : cases) EXPECT_EQ(Rules::RoundToInt32(c.value), c.expected) << c.value;
}

TEST(WindowPlacementRulesTest, FitMovesAndSizesThePlacementOntoItsScreen) {
    const std::vector<ScreenArea> one{{0, 0, 1920, 1040, 1.5}};
    const std::vector<ScreenArea> two{{0, 0, 1920, 1040, 1}, {1920, 0, 1280, 984, 1}};
    struct Case {
        const char* what;
        WindowPlacement stored;
        const std::vector<ScreenArea>* screens;
        WindowPlacement expected;
    };
    const Case cases[] = {
        {"fits as stored", at(100, 80, 1000, 700), &two, at(100, 80, 1000, 700)},
        {"too wide at 1.5: the area's width, left edge", at(400, 10, 5000, 600), &one,
         at(0, 10, 1280, 600)},
        {"zero width: the minimum", at(10, 10, 0, 600), &two, at(10, 10, 700, 600)},
        {"right edge kept on the screen", at(1500, 10, 800, 600), &two, at(1120, 10, 800, 600)},
        {"on a screen no longer attached: the nearest, inside", at(5000, 2000, 800, 600), &two,
         at(2400, 384, 800, 600)},
        {"a corner on the right edge of the last screen", at(3200, 100, 800, 600), &two,
         at(2400, 100, 800, 600)},
        {"maximized stays maximized", at(-50, -50, 1280, 810, true), &two,
         at(0, 0, 1280, 810, true)},
        {"scale 1.5: 801 units are 1201.5 pixels, 1202 when halves go even", at(1000, 0, 801, 600),
         &one, at(718, 0, 801, 600)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Rules::Fit(c.stored, *c.screens, 700, 400), c.expected) << c.what;
}

TEST(WindowPlacementRulesTest, FitOnANarrowScreenTakesTheScreenAndWithoutScreensChangesNothing) {
    const std::vector<ScreenArea> narrow{{0, 0, 640, 360, 1}};
    EXPECT_EQ(Rules::Fit(at(30, 30, 1280, 810), narrow, 700, 400), at(0, 0, 640, 360));
    EXPECT_EQ(Rules::Fit(at(30, 30, kNaN, -1), {}, 700, 400).X, 30);
    const auto kept = Rules::Fit(at(30, 30, 100, 100), {}, 700, 400);
    EXPECT_EQ(kept, at(30, 30, 100, 100));
}

TEST(WindowPlacementRulesTest, FitSaturatesAtTheEdgesOfTheIntegerRange) {
    constexpr int kMax = std::numeric_limits<int>::max();
    const std::vector<ScreenArea> far{{kMax - 100, 0, 100, 100, 1}};
    // A window wider than the area keeps its left edge on the area's left edge.
    EXPECT_EQ(Rules::Fit(at(kMax, 0, 800, 600), far, 700, 400).X, kMax - 100);
    const std::vector<ScreenArea> low{{std::numeric_limits<int>::min(), 0, 100, 100, 1}};
    EXPECT_EQ(Rules::Fit(at(std::numeric_limits<int>::min(), 0, 80, 60), low, 10, 10).X,
              std::numeric_limits<int>::min());
}

}  // namespace
}  // namespace brelk::desktop
