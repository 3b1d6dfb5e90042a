#include "conflict_views.hpp"

#include <QFontMetricsF>

#include "git_items.hpp"

namespace brelk::desktop {

void ConflictPreviewLayout::setPaths(const QStringList& paths) {
    if (paths == paths_) return;
    paths_ = paths;
    Place();
}

void ConflictPreviewLayout::setAvailableWidth(double width) {
    if (width == available_width_) return;
    available_width_ = width;
    Place();
}

void ConflictPreviewLayout::setFont(const QFont& font) {
    if (font == font_) return;
    font_ = font;
    Place();
}

void ConflictPreviewLayout::Place() {
    const QFontMetricsF metrics(font_);
    const auto rows = ConflictPreviewRows(paths_);
    std::vector<MeasuredConflictRow> measured;
    measured.reserve(rows.size());
    for (const auto& row : rows) {
        measured.push_back({.IsFolder = row.IsFolder,
                            .Desired = {.Width = metrics.horizontalAdvance(row.Text),
                                        .Height = metrics.height()}});
    }
    placement_ = PlaceConflictPreview(paths_.size(), measured, available_width_);
    rows_.clear();
    if (!placement_.NeedsDrawer) {
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const PreviewCell& cell = placement_.Cells.at(i);
            rows_.append(QVariant::fromValue(ConflictPreviewRow{.Text = rows[i].Text,
                                                                .FullPath = rows[i].FullPath,
                                                                .IsFolder = rows[i].IsFolder,
                                                                .X = cell.X,
                                                                .Y = cell.Y,
                                                                .Width = cell.Width,
                                                                .Height = cell.Height}));
        }
    }
    emit placementChanged();
}

void ConflictDrawerModel::setCard(QObject* card) {
    if (card_ == card) return;
    card_ = card;
    emit cardChanged();
    if (!is_open_) return;
    if (!CardPaths().isEmpty() && CardWorktree() == open_worktree_) {
        Refresh();
    } else {
        close();
    }
}

void ConflictDrawerModel::setFilter(const QString& filter) {
    if (filter == filter_) return;
    filter_ = filter;
    emit filterChanged();
    Refresh();
}

QString ConflictDrawerModel::title() const {
    const auto* card = qobject_cast<const GitWorktreeCardItem*>(card_.data());
    return card ? card->conflictsTitle() : QString();
}

void ConflictDrawerModel::open() {
    if (CardPaths().isEmpty()) return;
    open_worktree_ = CardWorktree();
    if (!is_open_) {
        is_open_ = true;
        emit isOpenChanged();
    }
    Refresh();
}

void ConflictDrawerModel::close() {
    open_worktree_.clear();
    const bool was_open = is_open_;
    is_open_ = false;
    if (!filter_.isEmpty()) {
        filter_.clear();
        emit filterChanged();
    }
    rows_.clear();
    if (was_open) emit isOpenChanged();
    emit rowsChanged();
}

QStringList ConflictDrawerModel::CardPaths() const {
    const auto* card = qobject_cast<const GitWorktreeCardItem*>(card_.data());
    return card ? card->conflictPaths() : QStringList();
}

QString ConflictDrawerModel::CardWorktree() const {
    const auto* card = qobject_cast<const GitWorktreeCardItem*>(card_.data());
    return card ? card->path() : QString();
}

void ConflictDrawerModel::Refresh() {
    if (!is_open_ || !qobject_cast<const GitWorktreeCardItem*>(card_.data())) return;
    rows_.clear();
    for (const auto& row : GroupConflictFiles(CardPaths(), filter_))
        rows_.append(QVariant::fromValue(row));
    emit rowsChanged();
}

}  // namespace brelk::desktop
