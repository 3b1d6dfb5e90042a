/*
 * Keeps the icon outlines as path text and turns them into filled shapes on screen. A key is
 * looked up in a constant table, its text is parsed into a painter path, and the path stays in the
 * cache of the engine's icon set. Each painter item copies the path it needs when it is completed
 * or its icon changes, so painting reads only the item's own members. Changing the colour leaves
 * the shape alone and just asks for a repaint.
 */
#include "icons.hpp"

#include <QPainter>
#include <QQmlEngine>
#include <QtDebug>
#include <array>

#include "path_geometry.hpp"

namespace brelk::desktop::theme {

namespace {

// The array size must be kept equal to the number of entries: one too many does not compile, and
// one too few leaves an entry with an empty key that keys() would list. DiamondIcon shows how a
// hole is made: its second outline runs the opposite way round from the first, so it stays
// unfilled under either fill rule.
constexpr std::array<IconEntry, 28> icon_table{{
    {u"AssistantIcon",
     u"M6,3 H18 C20.2,3 22,4.8 22,7 V14 C22,16.2 20.2,18 18,18 H10 L5,22 V18 C3.3,17.6 2,16 2,14 "
     u"V7 C2,4.8 3.8,3 6,3 Z M8.5,10.5 A1.5,1.5 0 1 0 5.5,10.5 A1.5,1.5 0 1 0 8.5,10.5 Z "
     u"M13.5,10.5 A1.5,1.5 0 1 0 10.5,10.5 A1.5,1.5 0 1 0 13.5,10.5 Z M18.5,10.5 A1.5,1.5 0 1 0 "
     u"15.5,10.5 A1.5,1.5 0 1 0 18.5,10.5 Z"},
    {u"ConversationsIcon",
     u"M4,2 H16 Q19,2 19,5 V12 Q19,15 16,15 H9 L3,20 V15 Q1,14.5 1,12 V5 Q1,2 4,2 Z\n"
     u"M4,4 Q3,4 3,5 V12 Q3,13 4,13 H5 V16 L8.3,13 H16 Q17,13 17,12 V5 Q17,4 16,4 Z\n"
     u"M21,8 Q24,8 24,11 V18 Q24,20.5 22,21 V24 L17,21 H12 Q9,21 9,18 V17 H11 V18 Q11,19 12,19 "
     u"H17.6 L20,20.5 V19 H21 Q22,19 22,18 V11 Q22,10 21,10 Z"},
    {u"HistoryIcon",
     u"M12,2 A10,10 0 1 1 2,12 H4 A8,8 0 1 0 6,6.7 L9,9 H2 V2 L4.5,5 A10,10 0 0 1 12,2 Z M11,6 H13 "
     u"V12 L17,15 16,17 11,13 Z"},
    {u"FolderIcon", u"M2,5 L9,5 11,7 22,7 22,20 2,20 Z M4,9 L4,18 20,18 20,9 10,9 8,7 4,7 Z"},
    {u"FileIcon", u"M4,1 H14 L21,8 V23 H4 Z M6,3 V21 H19 V10 H12 V3 Z M14,4 V8 H18 Z"},
    {u"GraphIcon",
     u"M10,2 L14,2 14,6 12.8,6 12.8,10 20,10 20,16 22,16 22,21 17,21 17,16 18.5,16 18.5,11.5 "
     u"5.5,11.5 5.5,16 7,16 7,21 2,21 2,16 4,16 4,10 11.2,10 11.2,6 10,6 Z"},
    {u"DiamondIcon", u"M12,1 L23,12 12,23 1,12 Z M12,6 L6,12 12,18 18,12 Z"},
    {u"PauseIcon", u"M5,3 H10 V21 H5 Z M14,3 H19 V21 H14 Z"},
    {u"DotIcon", u"M12,5 A7,7 0 1 1 11.9,5 Z"},
    {u"CancelledIcon",
     u"M12,1 A11,11 0 1 1 12,23 A11,11 0 1 1 12,1 Z M12,4 A8,8 0 1 0 12,20 A8,8 0 1 0 12,4 Z "
     u"M7,10.7 H17 V13.3 H7 Z"},
    {u"QuestionIcon",
     u"M12,1 A11,11 0 1 1 12,23 A11,11 0 1 1 12,1 Z M12,3 A9,9 0 1 0 12,21 A9,9 0 1 0 12,3 Z M8,9 "
     u"A4,4 0 0 1 16,9 C16,12 13,12.5 13,15 H11 C11,11 14,11 14,9 A2,2 0 0 0 10,9 Z M11,16.5 H13 "
     u"V18.5 H11 Z"},
    {u"CheckIcon", u"M2,12 L5,9 9,13 19,3 22,6 9,19 Z"},
    {u"ErrorIcon",
     u"M12,1 A11,11 0 1 1 12,23 A11,11 0 1 1 12,1 Z M12,4 A8,8 0 1 0 12,20 A8,8 0 1 0 12,4 Z "
     u"M10.7,6.5 H13.3 V13.8 H10.7 Z M10.7,15.6 H13.3 V18 H10.7 Z"},
    {u"UserIcon", u"M12,2 A4.5,4.5 0 1 1 11.99,2 Z M3,22 L3,20 C3,12 21,12 21,20 L21,22 Z"},
    {u"SettingsIcon",
     u"M9,2 L15,2 15.6,5 18,6.4 20.8,5.5 23,10 20.5,12 20.5,14 22.6,16 20,20 17,19.3 15,20.4 "
     u"14.5,23 9,23 8.5,20 6,19 3.5,20 1,15.8 3.5,13.8 3.5,11.4 1,9.5 3.5,5.4 6.2,6.3 8.5,5 Z "
     u"M12,7 A5.5,5.5 0 1 0 12.01,7 Z M12,9 A3.5,3.5 0 1 1 11.99,9 Z"},
    {u"PlusIcon",
     u"M10.8,3 L13.2,3 13.2,10.8 21,10.8 21,13.2 13.2,13.2 13.2,21 10.8,21 10.8,13.2 3,13.2 3,10.8 "
     u"10.8,10.8 Z"},
    {u"ArchiveIcon",
     u"M2,3 H22 V9 H20 V21 H4 V9 H2 Z M4,5 V7 H20 V5 Z M6,9 V19 H18 V9 Z M9,11 H15 V13 H9 Z"},
    {u"SendIcon", u"M2,3 L23,12 2,21 3,14 16,12 3,10 Z"},
    {u"PencilIcon",
     u"M3,16 L15,4 20,9 8,21 2,22 Z M16.5,2.5 L18,1 Q19,0 20,1 L23,4 Q24,5 23,6 L21.5,7.5 Z"},
    {u"TrashIcon",
     u"M9,2 H15 V4 H21 V6 H3 V4 H9 Z M5,8 H19 L18,22 H6 Z M7.2,10 L8,20 H16 L16.8,10 Z"},
    {u"RenameArrowIcon", u"M3,11 H16 L11,6 L13,4 L21,12 L13,20 L11,18 L16,13 H3 Z"},
    {u"CopyIcon", u"M3,2 H16 V4 H5 V17 H3 Z M8,7 H21 V22 H8 Z M10,9 V20 H19 V9 Z"},
    {u"HistoryChevronIcon", u"M5,1 L12.5,8 5,15 4,13.8 10.2,8 4,2.2 Z"},
    {u"BoardIcon",
     u"M4,3 H20 C21.1,3 22,3.9 22,5 V19 C22,20.1 21.1,21 20,21 H4 C2.9,21 2,20.1 2,19 V5 C2,3.9 "
     u"2.9,3 4,3 Z M4,7 V19 H20 V7 H4 Z M7,10 H17 V12 H7 V10 Z M7,14 H14 V16 H7 V14 Z"},
    {u"GitBranchIcon",
     u"M6,3 A3,3 0 1 1 6,9 A3,3 0 1 1 6,3 Z M6,15 A3,3 0 1 1 6,21 A3,3 0 1 1 6,15 Z M18,5 A3,3 0 1 "
     u"1 18,11 A3,3 0 1 1 18,5 Z M5,9 V15 H7 V9 Z M7,16 C12,16 17,15 17,11 H19 C19,16.5 13,18 7,18 "
     u"Z"},
    {u"TerminalIcon",
     u"M3,4 H21 C22.1,4 23,4.9 23,6 V18 C23,19.1 22.1,20 21,20 H3 C1.9,20 1,19.1 1,18 V6 C1,4.9 "
     u"1.9,4 3,4 Z M3,6 V18 H21 V6 H3 Z M6,9 L10.5,12 L6,15 L7.2,16.4 L13,12 L7.2,7.6 Z M12,15 H18 "
     u"V16.8 H12 Z"},
    {u"RepositoryIcon",
     u"F0 M10.6,1.6 Q12,0.2 13.4,1.6 L22.4,10.6 Q23.8,12 22.4,13.4 L13.4,22.4 Q12,23.8 10.6,22.4 "
     u"L1.6,13.4 Q0.2,12 1.6,10.6 Z M12,3 L21,12 12,21 3,12 Z M10.8,7.6 A1.6,1.6 0 1 1 13,9.1 "
     u"L15.1,11.2 A1.6,1.6 0 1 1 14,12.5 L12.8,11.3 V15 A1.6,1.6 0 1 1 11.2,15 V9 A1.6,1.6 0 0 1 "
     u"10.8,7.6 Z"},
    {u"ChevronIcon", u"M4,5 L13,12 4,19 6,21 18,12 6,3 Z"},
}};

}  // namespace

std::span<const IconEntry> IconTable::entries() { return icon_table; }

// The match is exact and case-sensitive. The pointer refers to the constant table, so it stays
// valid for the whole run; an unknown key gives null.
const IconEntry* IconTable::find(QStringView key) {
    for (const auto& entry : icon_table) {
        if (entry.key == key) return &entry;
    }
    return nullptr;
}

// The result is a reference into the hash, which inserting another key may invalidate, so a caller
// should copy it at once as TakeShape() does.
const QPainterPath& IconCache::path(const QString& key) {
    auto found = parsed_.constFind(key);
    if (found != parsed_.constEnd()) return *found;
    QPainterPath shape;
    if (const IconEntry* entry = IconTable::find(key)) {
        if (auto parsed = path_geometry::parse(entry->path)) {
            shape = *parsed;
        } else {
            qWarning().noquote() << "Icon" << key << ":" << parsed.error();
        }
    }
    // An empty shape is stored too, so a key that is unknown or does not parse costs one lookup
    // and at most one warning per set, not one for each item that asks.
    return *parsed_.insert(key, shape);
}

QStringList Icons::keys() const {
    QStringList out;
    for (const auto& entry : IconTable::entries()) out << entry.key.toString();
    return out;
}

PathIconPainter::PathIconPainter(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
}

void PathIconPainter::setIcon(const QString& icon) {
    if (icon == icon_) return;
    icon_ = icon;
    // While QML is still building the item only the name is kept; componentComplete() then loads
    // the shape once for the final name.
    if (isComponentComplete()) TakeShape();
    emit iconChanged();
    update();
}

void PathIconPainter::componentComplete() {
    // The base call marks the item as complete, which is what lets later setIcon() calls load
    // their shape themselves.
    QQuickPaintedItem::componentComplete();
    TakeShape();
    update();
}

void PathIconPainter::TakeShape() {
    // Clearing first means that an empty name or a missing engine leaves nothing of the previous
    // icon behind.
    shape_ = QPainterPath();
    if (icon_.isEmpty()) return;
    // An item made in C++ outside a QML context has no engine, and its shape stays empty.
    auto* engine = qmlEngine(this);
    if (!engine) return;
    // The type id is looked up once for the process, and a failed lookup (-1) would be kept as
    // well. The module must therefore be registered under this name and version before the first
    // item gets here.
    static const int icons_type = qmlTypeId("Brelk.Theme", 1, 0, "Icons");
    // The assignment copies the path, so later growth of the cache cannot affect this item.
    if (auto* icons = engine->singletonInstance<Icons*>(icons_type)) shape_ = icons->path(icon_);
}

void PathIconPainter::setColor(const QColor& color) {
    if (color == color_) return;
    color_ = color;
    emit colorChanged();
    update();
}

void PathIconPainter::paint(QPainter* painter) {
    // With no shape nothing is filled, and the item stays transparent.
    if (shape_.isEmpty()) return;
    draw(*painter, shape_, QRectF(0, 0, width(), height()), color_);
}

void PathIconPainter::draw(QPainter& painter, const QPainterPath& shape, const QRectF& box,
                           const QColor& color) {
    // The shorter side decides the scale, and the grid's centre (12, 12) is moved onto the box's
    // centre. A 48 x 24 box gives scale 1 and a shift of (12, 0), so the icon covers x 12 to 36
    // and the full height.
    const double scale = std::min(box.width(), box.height()) / 24.0;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(box.center().x() - 12 * scale, box.center().y() - 12 * scale);
    painter.scale(scale, scale);
    painter.fillPath(shape, color);
    painter.restore();
}

}  // namespace brelk::desktop::theme
