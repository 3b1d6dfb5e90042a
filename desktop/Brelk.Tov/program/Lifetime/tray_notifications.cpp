/*
 * Turns the waiting list into a block of rows at the top of a shared menu. Update removes the old
 * block and inserts a new one, with count_ serving both as the next insert position and as the
 * number of rows to remove next time. Other owners of the menu must therefore put their rows below
 * this block.
 */
#include "tray_notifications.hpp"

#include <QRegularExpression>
#include <QStringList>
#include <QTextBoundaryFinder>

#include "brelk/desktop/tov_text_format.hpp"
#include "rail_item.hpp"

namespace brelk::desktop {

namespace {

// The folder's last segment without trailing separators; the whole text when that is empty.
QString projectText(const std::string& folder) {
    QString text = ToQString(folder);
    QString trimmed = text;
    while (trimmed.endsWith(QLatin1Char('/'))) trimmed.chop(1);
    // Without a slash lastIndexOf gives -1, so mid starts at 0 and keeps the whole text.
    // "/work/app//" gives "app", while "/" trims to nothing and is returned as it was.
    const QString last = trimmed.mid(trimmed.lastIndexOf(QLatin1Char('/')) + 1);
    return last.isEmpty() ? text : last;
}

}  // namespace

TrayNotifications::TrayNotifications(TrayMenu& menu, std::shared_ptr<const TrayCommand> open)
    : menu_(menu), open_(std::move(open)) {}

void TrayNotifications::Update(const std::vector<tov::Attention>& items) {
    if (items == items_) return;
    // Removing index 0 repeatedly takes out exactly the rows inserted last time, provided nothing
    // was put above them.
    for (; count_ > 0; --count_) menu_.RemoveAt(0);
    items_ = items;
    if (items_.empty()) return;

    // Seven items make eight rows: the header, five entries, one submenu row holding the other
    // two, and the separator.
    menu_.Insert(count_++,
                 TrayMenuItem::Header(TovText::Format(tov_keys::WaitingForYou, items_.size())));
    for (std::size_t i = 0; i < std::min(kShown, items_.size()); ++i)
        menu_.Insert(count_++, Entry(items_[i]));
    if (items_.size() > kShown) {
        auto more = TrayMenuItem::Action(
            TovText::Format(tov_keys::TrayMoreNotifications, items_.size() - kShown), nullptr);
        for (std::size_t i = kShown; i < items_.size(); ++i)
            more->submenu.push_back(Entry(items_[i]));
        menu_.Insert(count_++, std::move(more));
    }
    menu_.Insert(count_++, TrayMenuItem::Separator());
}

TrayMenu::Item TrayNotifications::Entry(const tov::Attention& item) const {
    const RailItem rail = RailItem::ForAttention(item, std::nullopt);
    QString label = Compact(rail.Title(), kTitleLimit);
    const QString project = Compact(projectText(item.project), kProjectLimit);
    if (!project.isEmpty()) label = project + QStringLiteral(" / ") + label;
    return TrayMenuItem::Action(label + QStringLiteral(" · ") + rail.Status(), open_, item);
}

// Counts grapheme clusters rather than QChars, so a combined character is never split. With limit
// 4, "abcde" sets cut after "abc", stops at the fifth element and gives "abc…"; "abcd" is returned
// whole.
QString TrayNotifications::Compact(const QString& text, int limit) {
    const QString joined =
        text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts)
            .join(QLatin1Char(' '));
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, joined);
    qsizetype cut = -1;  // where the first limit − 1 elements end
    int elements = 0;
    for (qsizetype at = finder.toNextBoundary(); at != -1; at = finder.toNextBoundary()) {
        ++elements;
        if (elements == limit - 1) cut = at;
        if (elements > limit) break;
    }
    if (elements <= limit) return joined;
    // With limit 1 cut stays -1, and left(-1) would return the whole text, so the ellipsis stands
    // alone.
    return (limit > 1 ? joined.left(cut) : QString()) + QStringLiteral("…");
}

}  // namespace brelk::desktop
