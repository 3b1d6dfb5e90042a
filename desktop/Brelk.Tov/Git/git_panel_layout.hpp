#pragma once

// The Git panel's responsive rules: the width classes that wrap its rows in a narrow
// workspace, the options of its agent-pane split and the middle-cut of long dirty paths.
//
//     auto classes = WorkspaceWidthClassesFor(workspace_pane_width);   // compact below 580
//     AdaptiveSplitLayout split(GitPanelSplitOptions());               // stacked below 760
//     label = ShortenDirtyPath(path, width, measure);                  // "desktop/…/view.qml"

#include <QString>
#include <QStringView>
#include <functional>

#include "adaptive_split_layout.hpp"

namespace brelk::desktop {

inline constexpr double kCompactWorkspaceBelow = 580;
inline constexpr double kNarrowWorkspaceBelow = 460;

// The classes the panel carries for the width of its workspace pane; a width of 0 (not laid
// out yet, or collapsed) carries neither.
struct WorkspaceWidthClasses {
    bool Compact = false;
    bool Narrow = false;

    friend bool operator==(const WorkspaceWidthClasses&, const WorkspaceWidthClasses&) = default;
};

WorkspaceWidthClasses WorkspaceWidthClassesFor(double workspace_width);

// The agent pane stands beside the workspace from 760 wide and moves below it under that.
AdaptiveSplitOptions GitPanelSplitOptions();

// The width a text takes in the font it is drawn with.
using TextWidth = std::function<double(QStringView)>;

// The path as it fits in max_width: whole when it fits, else its first 8 characters, "…" and
// as much of its end as fits, so the file name stays visible. Never cuts inside a surrogate
// pair.
QString ShortenDirtyPath(const QString& path, double max_width, const TextWidth& width_of);

}  // namespace brelk::desktop
