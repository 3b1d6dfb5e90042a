#pragma once

// The shell panel's plain rules: how wide the rail is for a window width, when the tab strip
// turns compact, and where the arrow keys move among the rail's pane tabs.
//
//     RailWidthFor(1000)            // 264
//     IsCompactWidth(900)           // true
//     PaneAfterKey(Qt::Key_Right, 1) // 2 (Files -> Git)

#include <optional>

namespace brelk::desktop {

// 288 for 1120 and wider, one unit less for every 5 below, never under 232.
double RailWidthFor(double width);
// Narrower than 960 but wider than nothing.
bool IsCompactWidth(double width);
// The pane (0 Agents, 1 Files, 2 Git) a key moves to from `pane`; none for a key the pane tabs
// leave alone. Moves stop at the ends.
std::optional<int> PaneAfterKey(int key, int pane);

}  // namespace brelk::desktop
