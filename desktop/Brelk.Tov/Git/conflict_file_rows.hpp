#pragma once

// The conflicted files of a worktree stuck in a merge, as a list grouped by folder, and the
// placement of the small preview that shows a handful of them in the worktree's banner.
//
//     auto rows = GroupConflictFiles({"b.txt", "src/a.cs"}, u" CS ");   // src/, a.cs
//     auto placed = PlaceConflictPreview(paths.size(), measured, banner_width);
//     if (placed.NeedsDrawer) ...                                        // offer "View files"
//
// Placement works on measured text sizes, so the view measures with its font and this decides
// the columns and cells without one.

#include <QObject>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <vector>

namespace brelk::desktop {

// One line of the grouped list: a folder line ("src/") or a file line (its name without the
// folder, with the whole path beside it).
struct ConflictFileRow {
    Q_GADGET
    // Plain stores.
    Q_PROPERTY(QString text MEMBER Text FINAL)
    Q_PROPERTY(QString fullPath MEMBER FullPath FINAL)
    Q_PROPERTY(bool isFolder MEMBER IsFolder FINAL)

  public:
    QString Text;
    QString FullPath;
    bool IsFolder = false;

    friend bool operator==(const ConflictFileRow&, const ConflictFileRow&) = default;
};

// The paths that contain the trimmed filter (ignoring case), grouped by folder: groups ordered
// by folder (root files first, no folder line for them), files ordered within their group.
// Folders and ordering compare by character code, so "Src/" and "src/" are two groups.
std::vector<ConflictFileRow> GroupConflictFiles(const QStringList& paths, QStringView filter = {});

// The banner shows at most this many paths; more always needs the drawer.
inline constexpr qsizetype kConflictPreviewMaxPaths = 9;

struct PreviewSize {
    double Width = 0;
    double Height = 0;

    friend bool operator==(const PreviewSize&, const PreviewSize&) = default;
};

struct PreviewCell {
    double X = 0;
    double Y = 0;
    double Width = 0;
    double Height = 0;

    friend bool operator==(const PreviewCell&, const PreviewCell&) = default;
};

// A row of the preview with the size its text asks for.
struct MeasuredConflictRow {
    bool IsFolder = false;
    PreviewSize Desired;
};

struct ConflictPreviewPlacement {
    int Columns = 1;
    std::vector<PreviewCell> Cells;  // one per row, in row order
    PreviewSize Content;
    bool NeedsDrawer = false;
    // What the preview asks of its parent: nothing while the drawer is needed.
    PreviewSize Desired() const { return NeedsDrawer ? PreviewSize{} : Content; }
};

// The rows the preview shows for these paths: the grouped paths, none for 10 paths or more.
std::vector<ConflictFileRow> ConflictPreviewRows(const QStringList& paths);

// Lays the measured rows out in up to three columns 16 apart, lines 2 apart, each folder on a
// line of its own; the drawer is needed for more than nine paths, content wider than the
// available width or more than three lines.
ConflictPreviewPlacement PlaceConflictPreview(qsizetype path_count,
                                              const std::vector<MeasuredConflictRow>& rows,
                                              double available_width);

}  // namespace brelk::desktop
