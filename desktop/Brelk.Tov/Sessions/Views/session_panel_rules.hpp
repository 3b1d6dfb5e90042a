#pragma once

// The session panel's fixed rules, apart from any window: the size classes that restyle the
// panel as it shrinks, the width of the session tab's right pane, the two tests of how near the
// feed's viewport is to its end, and what the usage badge shows of a summary.
//
//     PanelSizeClasses::For(330, 220, 120)   // compact, ultraCompact, short and veryShort
//     RightPaneWidth(1000)                   // 250
//     WithinEndSlack(968, 1000)              // true: 32 units above the end still follows

#include <QStringList>

namespace brelk::desktop {

struct PanelSizeClasses {
    bool Compact = false;       // 0 < width < 520
    bool UltraCompact = false;  // 0 < width < 340
    bool Short = false;         // 0 < height < 340
    bool VeryShort = false;     // 0 < height < 230
    bool FeedTooShort = false;  // 0 < height of the feed's host < 44

    static PanelSizeClasses For(double width, double height, double feedHostHeight);
    // The names of the classes that hold, in the order above.
    QStringList Names() const;
    friend bool operator==(const PanelSizeClasses&, const PanelSizeClasses&) = default;
};

// A quarter of the view's width, held within 148 and 280.
double RightPaneWidth(double viewWidth);

// The feed's viewport is at its end (within a unit) or within the 32 units that still count as
// following it. Offsets are vertical, from the top of the content.
bool AtEnd(double offset, double maxOffset);
bool WithinEndSlack(double offset, double maxOffset);
inline constexpr double kEndSlack = 32;

// What the usage badge shows after its icon, by what the summary knows.
struct UsageBadgeParts {
    bool Tokens = false;     // "Tokens" and the total
    bool Divider = false;    // between the token part and the cost
    bool CostLabel = false;  // "Cost" before the cost, when no tokens are shown
    bool Cost = false;

    static UsageBadgeParts For(bool hasTokens, bool hasCost);
    friend bool operator==(const UsageBadgeParts&, const UsageBadgeParts&) = default;
};

}  // namespace brelk::desktop
