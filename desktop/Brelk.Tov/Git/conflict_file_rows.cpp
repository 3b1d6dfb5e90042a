#include "conflict_file_rows.hpp"

#include <algorithm>
#include <map>

namespace brelk::desktop {
namespace {

constexpr double kColumnGap = 16;
constexpr double kLineGap = 2;
constexpr int kMaxLines = 3;

QString FolderOf(const QString& path) {
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash < 0 ? QString() : path.left(slash + 1);
}

}  // namespace

std::vector<ConflictFileRow> GroupConflictFiles(const QStringList& paths, QStringView filter) {
    const QStringView wanted = filter.trimmed();
    // QString's ordering compares UTF-16 code units: upper case before lower case.
    std::map<QString, QStringList> groups;
    for (const QString& path : paths) {
        if (!wanted.isEmpty() && !path.contains(wanted, Qt::CaseInsensitive)) continue;
        groups[FolderOf(path)].append(path);
    }
    std::vector<ConflictFileRow> rows;
    for (auto& [folder, files] : groups) {
        if (!folder.isEmpty()) rows.push_back({folder, folder, true});
        std::sort(files.begin(), files.end());
        for (const QString& path : files) rows.push_back({path.mid(folder.size()), path, false});
    }
    return rows;
}

std::vector<ConflictFileRow> ConflictPreviewRows(const QStringList& paths) {
    if (paths.size() > kConflictPreviewMaxPaths) return {};
    return GroupConflictFiles(paths);
}

ConflictPreviewPlacement PlaceConflictPreview(qsizetype path_count,
                                              const std::vector<MeasuredConflictRow>& rows,
                                              double available_width) {
    double cell_width = 0;
    double line_height = 0;
    for (const MeasuredConflictRow& row : rows) {
        if (!row.IsFolder) cell_width = std::max(cell_width, row.Desired.Width);
        line_height = std::max(line_height, row.Desired.Height);
    }

    ConflictPreviewPlacement placed;
    if (available_width >= 3 * cell_width + 2 * kColumnGap) {
        placed.Columns = 3;
    } else if (available_width >= 2 * cell_width + kColumnGap) {
        placed.Columns = 2;
    }

    int line = 0;
    int column = 0;
    for (const MeasuredConflictRow& row : rows) {
        if (row.IsFolder && column != 0) {
            ++line;
            column = 0;
        }
        const double width = row.IsFolder ? row.Desired.Width : cell_width;
        const PreviewCell cell{column * (cell_width + kColumnGap), line * (line_height + kLineGap),
                               width, line_height};
        placed.Cells.push_back(cell);
        placed.Content.Width = std::max(placed.Content.Width, cell.X + cell.Width);
        if (row.IsFolder || ++column == placed.Columns) {
            ++line;
            column = 0;
        }
    }
    if (!placed.Cells.empty()) placed.Content.Height = placed.Cells.back().Y + line_height;

    placed.NeedsDrawer =
        path_count > kConflictPreviewMaxPaths || placed.Content.Width > available_width ||
        placed.Content.Height > kMaxLines * line_height + (kMaxLines - 1) * kLineGap;
    return placed;
}

}  // namespace brelk::desktop
