/*
 * Answers the panel's layout and scroll questions from plain numbers and flags, keeping no state
 * between calls.
 */
#include "session_panel_rules.hpp"

#include <algorithm>

namespace brelk::desktop {

PanelSizeClasses PanelSizeClasses::For(double width, double height, double feedHostHeight) {
    // A size of 0, as before the first layout, sets no class; the limit itself is outside too, so
    // a width of 520 is not compact.
    const auto below = [](double size, double limit) { return size > 0 && size < limit; };
    return PanelSizeClasses{.Compact = below(width, 520),
                            .UltraCompact = below(width, 340),
                            .Short = below(height, 340),
                            .VeryShort = below(height, 230),
                            .FeedTooShort = below(feedHostHeight, 44)};
}

QStringList PanelSizeClasses::Names() const {
    QStringList names;
    if (Compact) names << QStringLiteral("compact");
    if (UltraCompact) names << QStringLiteral("ultraCompact");
    if (Short) names << QStringLiteral("short");
    if (VeryShort) names << QStringLiteral("veryShort");
    if (FeedTooShort) names << QStringLiteral("feedTooShort");
    return names;
}

// A view 400 wide would give 100 and gets 148; one 2000 wide would give 500 and gets 280.
double RightPaneWidth(double viewWidth) { return std::clamp(viewWidth / 4, 148.0, 280.0); }

bool AtEnd(double offset, double maxOffset) { return offset >= maxOffset - 1; }

bool WithinEndSlack(double offset, double maxOffset) { return offset >= maxOffset - kEndSlack; }

// The divider needs both parts, while the cost label appears only when the cost stands alone.
UsageBadgeParts UsageBadgeParts::For(bool hasTokens, bool hasCost) {
    return UsageBadgeParts{.Tokens = hasTokens,
                           .Divider = hasTokens && hasCost,
                           .CostLabel = hasCost && !hasTokens,
                           .Cost = hasCost};
}

}  // namespace brelk::desktop
