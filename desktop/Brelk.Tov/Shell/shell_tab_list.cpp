#include "shell_tab_list.hpp"

#include <algorithm>

namespace brelk::desktop {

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
}

void ShellTabList::RemoveAt(int index) {
    beginRemoveRows({}, index, index);
    tabs_.erase(tabs_.begin() + index);
    endRemoveRows();
    emit countChanged();
}

void ShellTabList::Move(int from, int to) {
    if (from == to) return;
    // Qt names the destination as the row before which the item lands.
    beginMoveRows({}, from, from, {}, to > from ? to + 1 : to);
    TabViewModel* tab = tabs_[static_cast<std::size_t>(from)];
    tabs_.erase(tabs_.begin() + from);
    tabs_.insert(tabs_.begin() + to, tab);
    endMoveRows();
}

void ShellTabList::Clear() {
    if (tabs_.empty()) return;
    beginResetModel();
    tabs_.clear();
    endResetModel();
    emit countChanged();
}

}  // namespace brelk::desktop
