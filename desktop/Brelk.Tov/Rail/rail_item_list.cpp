#include "rail_item_list.hpp"

#include <QMetaProperty>

#include "collection_items.hpp"

namespace brelk::desktop {

namespace {

constexpr int kItemRole = Qt::UserRole + 1;
constexpr int kFirstPropertyRole = Qt::UserRole + 2;

}  // namespace

RailItemList::RailItemList(QObject* parent) : QAbstractListModel(parent) {}

int RailItemList::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : count();
}

QVariant RailItemList::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= count()) return {};
    const RailItem& item = items_[static_cast<std::size_t>(index.row())];
    if (role == kItemRole) return QVariant::fromValue(item);
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) return item.AccessibleName();
    const int property = role - kFirstPropertyRole;
    const QMetaObject& meta = RailItem::staticMetaObject;
    if (property < 0 || property >= meta.propertyCount() - meta.propertyOffset()) return {};
    return meta.property(meta.propertyOffset() + property).readOnGadget(&item);
}

QHash<int, QByteArray> RailItemList::roleNames() const {
    QHash<int, QByteArray> roles{{kItemRole, "item"}};
    const QMetaObject& meta = RailItem::staticMetaObject;
    for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i) {
        roles.insert(kFirstPropertyRole + i - meta.propertyOffset(), meta.property(i).name());
    }
    return roles;
}

QVariant RailItemList::get(int index) const {
    if (index < 0 || index >= count()) return {};
    return QVariant::fromValue(items_[static_cast<std::size_t>(index)]);
}

void RailItemList::Update(const std::vector<RailItem>& items) {
    CollectionItems::Update(*this, std::span<const RailItem>(items));
}

void RailItemList::removeLast() {
    const int row = count() - 1;
    beginRemoveRows({}, row, row);
    items_.pop_back();
    endRemoveRows();
    emit countChanged();
}

void RailItemList::Replace(std::size_t index, RailItem item) {
    items_.at(index) = std::move(item);
    const QModelIndex changed = createIndex(static_cast<int>(index), 0);
    emit dataChanged(changed, changed);
}

void RailItemList::Append(RailItem item) {
    const int row = count();
    beginInsertRows({}, row, row);
    items_.push_back(std::move(item));
    endInsertRows();
    emit countChanged();
}

void RailItemList::Clear() {
    if (items_.empty()) return;
    beginRemoveRows({}, 0, count() - 1);
    items_.clear();
    endRemoveRows();
    emit countChanged();
}

void RailItemList::HighlightItems(const std::optional<TabKey>& key) {
    for (std::size_t i = 0; i < items_.size(); ++i) {
        const bool active = key && items_[i].Tab() == *key;
        if (items_[i].IsActive() != active) Replace(i, items_[i].WithActive(active));
    }
}

}  // namespace brelk::desktop
