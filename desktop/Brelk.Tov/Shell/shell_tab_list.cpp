/*
 * Keeps the tabs in a plain vector and tells attached views about each change by placing the edit
 * between Qt's begin and end calls. After an append, removal or move, and when a tab's lead, text
 * or mark changes, the whole strip is numbered again so that equal titles can be told apart. A tab
 * is watched from Append until it leaves, and then its number goes back to 0. The pointers are not
 * guarded, so a tab has to leave the list before it is deleted.
 */
#include "shell_tab_list.hpp"

#include <algorithm>
#include <utility>

namespace brelk::desktop {

// The list is flat, so a valid parent, which would be a row, has no children.
int ShellTabList::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : count();
}

QVariant ShellTabList::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= count()) return {};
    TabViewModel* tab = At(index.row());
    if (role == TabRole || role == TabViewModelRole) return QVariant::fromValue<QObject*>(tab);
    if (role == Qt::DisplayRole) return tab->title();
    return {};
}

QHash<int, QByteArray> ShellTabList::roleNames() const {
    return {{TabRole, "tab"}, {TabViewModelRole, "tabViewModel"}, {Qt::DisplayRole, "display"}};
}

int ShellTabList::IndexOf(const TabViewModel* tab) const {
    const auto found = std::ranges::find(tabs_, tab);
    return found == tabs_.end() ? -1 : static_cast<int>(found - tabs_.begin());
}

TabViewModel* ShellTabList::Find(const TabKey& key) const {
    const auto found =
        std::ranges::find_if(tabs_, [&](const TabViewModel* tab) { return tab->key() == key; });
    return found == tabs_.end() ? nullptr : *found;
}

void ShellTabList::Append(TabViewModel* tab) {
    beginInsertRows({}, count(), count());
    tabs_.push_back(tab);
    endInsertRows();
    emit countChanged();
    // Unique connections keep a tab that is appended twice from triggering the numbering twice per
    // change.
    connect(tab, &TabViewModel::titleTextChanged, this, &ShellTabList::NumberEqualTitles,
            Qt::UniqueConnection);
    connect(tab, &TabViewModel::titleLeadChanged, this, &ShellTabList::NumberEqualTitles,
            Qt::UniqueConnection);
    connect(tab, &TabViewModel::titleMarkChanged, this, &ShellTabList::NumberEqualTitles,
            Qt::UniqueConnection);
    NumberEqualTitles();
}

// The index is not checked, so it has to come from IndexOf or be below count().
void ShellTabList::RemoveAt(int index) {
    beginRemoveRows({}, index, index);
    TabViewModel* tab = tabs_[static_cast<std::size_t>(index)];
    tabs_.erase(tabs_.begin() + index);
    endRemoveRows();
    emit countChanged();
    // Disconnecting drops the links of all entries of this tab, so it waits until no other entry
    // is left.
    if (std::ranges::find(tabs_, tab) == tabs_.end()) {
        disconnect(tab, nullptr, this, nullptr);
        tab->SetTitleNumber(0);
    }
    NumberEqualTitles();
}

// Tabs reading A, B, A get the numbers 1, 0 and 2: the place among equals, or 0 for a title that
// is unique.
void ShellTabList::NumberEqualTitles() {
    // What each tab reads, built once per pass rather than once per pair of tabs. A session's
    // mark already tells it apart.
    std::vector<QString> reads;
    reads.reserve(tabs_.size());
    for (const TabViewModel* tab : tabs_)
        reads.push_back(tab->titleLead() + u'\n' + tab->titleText() + u'\n' + tab->titleMark());
    for (std::size_t i = 0; i < tabs_.size(); ++i) {
        int place = 0;
        int same = 0;
        for (std::size_t j = 0; j < tabs_.size(); ++j) {
            if (reads[j] != reads[i]) continue;
            ++same;
            if (j <= i) ++place;
        }
        tabs_[i]->SetTitleNumber(same > 1 ? place : 0);
    }
}

// Moving 0 to 2 in A B C D announces row 3 to Qt, erases A and inserts it at 2, giving B C A D.
// Both indexes have to be valid. Equal ones return early because Qt refuses such a move.
void ShellTabList::Move(int from, int to) {
    if (from == to) return;
    // Qt names the destination as the row before which the item lands.
    beginMoveRows({}, from, from, {}, to > from ? to + 1 : to);
    TabViewModel* tab = tabs_[static_cast<std::size_t>(from)];
    tabs_.erase(tabs_.begin() + from);
    tabs_.insert(tabs_.begin() + to, tab);
    endMoveRows();
    NumberEqualTitles();
}

void ShellTabList::Clear() {
    if (tabs_.empty()) return;
    beginResetModel();
    // The vector is emptied inside the reset, while the copy still reaches the old tabs for
    // disconnecting and clearing their numbers.
    const std::vector<TabViewModel*> old = std::exchange(tabs_, {});
    endResetModel();
    emit countChanged();
    for (TabViewModel* tab : old) {
        disconnect(tab, nullptr, this, nullptr);
        tab->SetTitleNumber(0);
    }
}

}  // namespace brelk::desktop
