#include "shell_panel_rules.hpp"

#include <Qt>
#include <algorithm>

namespace brelk::desktop {

namespace {
constexpr double kWideRail = 288;
constexpr double kNarrowRail = 232;
constexpr double kFullWidth = 1120;
constexpr double kCompactBelow = 960;
constexpr int kAgents = 0;
constexpr int kFiles = 1;
constexpr int kGit = 2;
}  // namespace

double RailWidthFor(double width) {
    return std::clamp(kWideRail - std::max(0.0, kFullWidth - width) / 5, kNarrowRail, kWideRail);
}

bool IsCompactWidth(double width) { return width > 0 && width < kCompactBelow; }

std::optional<int> PaneAfterKey(int key, int pane) {
    switch (key) {
        case Qt::Key_Home:
            return kAgents;
        case Qt::Key_End:
            return kGit;
        case Qt::Key_Left:
            return pane == kGit ? kFiles : kAgents;
        case Qt::Key_Right:
            return pane == kAgents ? kFiles : kGit;
        default:
            return std::nullopt;
    }
}

}  // namespace brelk::desktop
