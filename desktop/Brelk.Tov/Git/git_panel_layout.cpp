#include "git_panel_layout.hpp"

#include <algorithm>

namespace brelk::desktop {
namespace {

constexpr qsizetype kDirtyPathHead = 8;
const QString kEllipsis = QStringLiteral("\u2026");

// Moves a cut position off the low half of a surrogate pair.
qsizetype AtCharacterStart(const QString& text, qsizetype index) {
    if (index > 0 && index < text.size() && text.at(index).isLowSurrogate()) return index + 1;
    return index;
}

}  // namespace

WorkspaceWidthClasses WorkspaceWidthClassesFor(double workspace_width) {
    const bool laid_out = workspace_width > 0;
    return {laid_out && workspace_width < kCompactWorkspaceBelow,
            laid_out && workspace_width < kNarrowWorkspaceBelow};
}

AdaptiveSplitOptions GitPanelSplitOptions() {
    AdaptiveSplitOptions options;
    options.StackBelowWidth = 760;
    options.MinPrimaryWidth = 240;
    options.DefaultBottomShare = 0.52;
    options.MinBottomHeight = 165;
    options.MinPrimaryHeight = 165;
    return options;
}

QString ShortenDirtyPath(const QString& path, double max_width, const TextWidth& width_of) {
    if (path.size() <= kDirtyPathHead || width_of(path) <= max_width) return path;
    const qsizetype head_end = AtCharacterStart(path, kDirtyPathHead);
    const QString head = path.left(head_end) + kEllipsis;
    // The longest end that fits after the head; the end only grows when it does not fit yet.
    qsizetype tail_start = path.size();
    for (qsizetype start = path.size() - 1; start >= head_end; --start) {
        if (path.at(start).isLowSurrogate()) continue;
        if (width_of(QString(head).append(QStringView(path).mid(start))) > max_width) break;
        tail_start = start;
    }
    return head + path.mid(tail_start);
}

}  // namespace brelk::desktop
